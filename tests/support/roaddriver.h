#pragma once

// Drives the update road as a person does, through a recording view: Next and
// Retry pressed only where the page shows them, and reads back what the person
// and the supplier read: the page, and the operator log as a list of messages
// without their time stamps. The road itself is read through its snapshot.

#include "tests/support/recordingview.h"

#include "app/runlog.h"
#include "wizard/updateroad.h"

#include <QtTest>

#include <memory>
#include <optional>

// What the tests read of a road: the page as the view shows it, and the road's
// values from its snapshot, taken at each call.
class RoadReader
{
public:
    RoadReader(const RecordingView &view, const std::unique_ptr<UpdateRoad> &road)
        : view(view)
        , road(road)
    {
    }

    // The screen
    QStringList pageLines() const { return view.pageLines(); }
    QString title() const { return view.title(); }
    QString subtitle() const { return view.subtitle(); }
    bool nextVisible() const { return view.nextVisible(); }
    QString nextText() const { return view.page.nextText; }
    bool retryVisible() const { return view.retryVisible(); }
    QString retryText() const { return view.page.retryText; }
    bool busy() const { return view.busy(); }
    bool windowLocked() const { return view.locked; }
    bool progressVisible() const { return view.progressShown; }
    bool copyLogOffered() const { return view.copyLogOffered; }
    const Page &page() const { return view.page; }

    // The road
    RoadSnapshot snapshot() const { return road->snapshot(); }
    WizardState state() const { return snapshot().state; }
    WizardState retryState() const { return snapshot().retryState; }
    WizardState pendingState() const { return snapshot().pendingState; }
    bool stepping() const { return road->stepping(); }
    int detectScansLeft() const { return snapshot().budgets.detectScansLeft; }
    int bootScansLeft() const { return snapshot().budgets.bootScansLeft; }
    int retriesLeft() const { return snapshot().budgets.retriesLeft; }
    bool bootPortFound() const { return snapshot().devicePortFound; }
    bool noApplication() const { return snapshot().noApplication; }
    QString modemImagePath() const { return snapshot().modemImagePath; }
    WizardState resetSuccessState() const { return snapshot().resetSuccessState; }
    WizardState resetFailState() const { return snapshot().resetFailState; }
    int modemConfigCount() const { return snapshot().modemConfigCount; }
    const UpdateOutcome &outcome() const { return road->runOutcome(); }
    bool modemUpdated() const { return outcome().modemUpdated; }
    bool noModemImage() const { return outcome().noModemImage; }
    bool noModemConfig() const { return outcome().noModemConfig; }
    bool modemConfigValidated() const { return outcome().modemConfigValidated; }
    const Transceiver &transceiver() const { return road->device(); }
    const cXmodem1KSend *xmodemThread() const { return road->device().sender(); }

private:
    const RecordingView &view;
    const std::unique_ptr<UpdateRoad> &road;
};

class RoadDriver
{
public:
    // Makes the road at once, or later with makeRoad.
    explicit RoadDriver(std::optional<RoadSetup> setup = RoadSetup())
        : access(view, road)
    {
        if (setup)
            makeRoad(*setup);
    }

    // The road, shown to the recording view and to also, when given.
    void makeRoad(const RoadSetup &setup, RoadView *also = nullptr)
    {
        view.also = also;
        road = std::make_unique<UpdateRoad>(view, log, setup);
    }

    // A page with buttons shows them; a busy page shows none, and a press
    // there does nothing, as the window's hidden buttons take no click.
    void pressNext()
    {
        if (view.nextVisible())
            road->stepWizard();
    }
    void pressRetry()
    {
        if (view.retryVisible())
            road->retry();
    }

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
        for (const QString &line : log.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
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
    QByteArray logForFailure() const { return log.text().toLocal8Bit(); }

    // The steps the road took off its table (roadmap.h), for a failure message.
    QByteArray offTheMap() const { return road->snapshot().offTheMap.join(QLatin1Char('\n')).toLocal8Bit(); }

    RunLog log;
    RecordingView view;
    std::unique_ptr<UpdateRoad> road;
    RoadReader access;
};
