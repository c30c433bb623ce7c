#pragma once

// A view of the road that only records what a person would see: the page,
// its buttons, the progress bar, the window's lock, the copy-log offer and the
// program's end. Its lines of a page are worked out here from the page's
// texts, as the window's text pane shows them, not by the code under test.

#include "wizard/roadview.h"

#include <QRegularExpression>
#include <QStringList>
#include <QVector>

class RecordingView : public RoadView
{
public:
    void showPage(const Page &shown) override
    {
        page = shown;
        pages << shown;
        if (also)
            also->showPage(shown);
    }
    void showBusyProgress() override
    {
        progressShown = true;
        progressMoving = true;
        if (also)
            also->showBusyProgress();
    }
    void showProgress(int percent) override
    {
        progressShown = true;
        progressMoving = false;
        progressValues << qMakePair(percent, locked);
        if (also)
            also->showProgress(percent);
    }
    void hideProgress() override
    {
        progressShown = false;
        if (also)
            also->hideProgress();
    }
    void lockWindow(bool lock) override
    {
        locked = lock;
        if (also)
            also->lockWindow(lock);
    }
    void offerCopyLog(bool offered) override
    {
        copyLogOffered = offered;
        if (also)
            also->offerCopyLog(offered);
    }
    void endRun(int result) override
    {
        endResults << result;
        if (also)
            also->endRun(result);
    }
    void userMessage(const std::string &message) override
    {
        userMessages << QString::fromStdString(message);
        if (also)
            also->userMessage(message);
    }

    bool busy() const { return page.nextText.isEmpty(); }
    bool nextVisible() const { return !busy(); }
    bool retryVisible() const { return !busy() && !page.retryText.isEmpty(); }
    bool ended() const { return !endResults.isEmpty(); }

    // The page as a user reads it: its lines without the layout's blanks.
    QStringList pageLines() const
    {
        QStringList lines = linesOf(page.title) + linesOf(page.subtitle) + linesOf(page.information);
        if (!page.nextText.isEmpty()) {
            lines << QString(34, QLatin1Char('_'));
            lines << (QStringLiteral("Click  ") + page.nextText + QLatin1Char(' ') + page.nextHint + page.retryText
                      + (page.retryText.isEmpty() ? QString() : QLatin1Char(' ') + page.retryHint))
                         .trimmed();
        }
        return lines;
    }
    QString title() const { return pageLines().value(0); }
    QString subtitle() const { return pageLines().value(1); }

    // The text of a piece of a page: each paragraph and each line feed starts
    // a line, markup goes, the five escaped characters come back.
    static QStringList linesOf(QString html)
    {
        html.replace(QRegularExpression(QStringLiteral("<p[ >]")), QStringLiteral("\n<p "));
        html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        html.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&#39;"), QStringLiteral("'"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        QStringList lines;
        for (const QString &line : html.split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty())
                lines << line.trimmed();
        }
        return lines;
    }

    Page page;
    QVector<Page> pages;
    bool progressShown = false;
    bool progressMoving = false;
    // Every percentage shown, with whether the window was locked then.
    QVector<QPair<int, bool>> progressValues;
    bool locked = false;
    bool copyLogOffered = false;
    QVector<int> endResults;
    QStringList userMessages; // for whoever started the program, apart from the log
    // Another view shown the same, such as a run without a person.
    RoadView *also = nullptr;
};
