#pragma once

// Drives the real dialog as a user does, with mouse clicks on its buttons, and
// reads back what the user and the supplier read: the page, and the operator
// log as a list of messages without their time stamps.

#include "tests/support/wizardtestaccess.h"

#include <QtTest>

class WizardDriver
{
public:
    explicit WizardDriver(Marvane &dialog)
        : dialog(dialog)
        , access(dialog)
    {
    }

    void pressNext() { QTest::mouseClick(access.ui().NextStepButton, Qt::LeftButton); }
    void pressRetry() { QTest::mouseClick(access.ui().RetryButton, Qt::LeftButton); }

    // "Start" on the welcome page, then "Next..." on the connect page: the first
    // detection pass runs before this returns.
    void startDetection()
    {
        pressNext();
        pressNext();
    }

    // Every log line is "<date> - <time> : <message>".
    QStringList logLines() const
    {
        const QString separator = QStringLiteral(" : ");
        QStringList messages;
        for (const QString &line : dialog.operatorLog().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const int at = line.indexOf(separator);
            messages << (at < 0 ? line : line.mid(at + separator.size()));
        }
        return messages;
    }

    bool logged(const QString &message) const { return logLines().contains(message); }
    int countLogged(const QString &message) const { return int(logLines().count(message)); }
    int countLoggedStartingWith(const QString &prefix) const
    {
        int count = 0;
        for (const QString &line : logLines())
            count += line.startsWith(prefix) ? 1 : 0;
        return count;
    }

    // The messages appear in this order; others may come between them.
    bool loggedInOrder(const QStringList &messages) const
    {
        const QStringList lines = logLines();
        int from = 0;
        for (const QString &message : messages) {
            from = int(lines.indexOf(message, from));
            if (from < 0)
                return false;
            ++from;
        }
        return true;
    }

    // The messages logged after the last one equal to `marker` (all when absent).
    QStringList loggedAfter(const QString &marker) const
    {
        const QStringList lines = logLines();
        return lines.mid(int(lines.lastIndexOf(marker)) + 1);
    }

    // For failure messages: the log as the supplier would get it.
    QByteArray logForFailure() const { return dialog.operatorLog().toLocal8Bit(); }

    Marvane &dialog;
    WizardTestAccess access;
};
