#pragma once

// Walking the update road against the simulated transceiver, with the fixed
// waits cut short: the modem's restart pause, the pauses that let the modules
// store settings and restart, the announcement's windows. The simulated device
// answers as fast with short waits as with the real ones, so only the waiting
// is cut, never an exchange. The road is driven through a recording view, or
// run by the program's own run without a person beside it.

#include "tests/support/roaddriver.h"
#include "tests/support/simfixture.h"
#include "tests/support/testpart.h"

#include "app/unattended.h"

#include <QtTest>

#include <chrono>

namespace wizardroad {

// Long enough for any one stretch of the road with the short waits, on a
// loaded machine under the sanitizers.
constexpr int kStretchBoundMs = 90000;

// SimFixture's short device waits, and the rest: the announcement's quieting
// and line ends, the settings' pace, the boot's port and greeting, the
// wizard's pauses. The simulated bootloader greets within 100 ms of the port's
// opening, and a port that comes back does so within about a second: the
// short values leave it seconds to spare on a loaded machine. The routines'
// own tests (devicelink) keep the device's values.
inline RoadLimits shortLimits()
{
    using namespace std::chrono_literals;
    RoadLimits limits;
    DeviceWaits &device = limits.device;
    device = SimFixture::shortWaits();
    device.announcementQuiet = 300ms;
    device.lineEndPause = 10ms;
    device.settingWritePace = 50ms;
    device.bootOpenRetryPause = 200ms;
    device.greetingPhase = 2s;
    WizardWaits &waits = limits.waits;
    waits.bootSettle = 300ms;
    waits.portRescan = 100ms;
    waits.retryPause = 200ms;
    waits.resetPage = 20ms;
    waits.resetSuccessDelay = 200ms;
    waits.resetFailDelay = 200ms;
    waits.storeSettings = 200ms;
    waits.resetAfterConfigure = 200ms;
    waits.summaryQueryPause = 200ms;
    waits.appModuleInstall = 300ms;
    waits.appModuleRestart = 300ms;
    waits.networkModuleReset = 300ms;
    waits.appModuleReset = 300ms;
    waits.nextConfigFile = 300ms;
    return limits;
}

// The page's title, once the road has come to rest on a page with a Next
// button (a busy page has none).
inline bool waitForPage(RoadDriver &wizard, const QString &title, int timeoutMs = kStretchBoundMs)
{
    return QTest::qWaitFor([&] { return wizard.access.nextVisible() && wizard.access.title() == title; }, timeoutMs);
}

// Presses Next on every page the road comes to rest on, as a user who agrees
// to everything, until a page for which `last` holds. Returns the titles of the
// pages passed, the last one included; it stops early (the last page then not
// one `last` holds for) when no page comes.
template<typename Last> QStringList pressNextUntilPage(RoadDriver &wizard, Last last, int timeoutMs = kStretchBoundMs)
{
    QStringList titles;
    for (;;) {
        if (!QTest::qWaitFor([&] { return wizard.access.nextVisible(); }, timeoutMs))
            return titles;
        titles << wizard.access.title();
        if (last())
            return titles;
        wizard.pressNext();
    }
}

// ... until a page whose title is one of lastTitles.
inline QStringList pressNextUntil(RoadDriver &wizard, const QStringList &lastTitles, int timeoutMs = kStretchBoundMs)
{
    return pressNextUntilPage(
        wizard, [&] { return lastTitles.contains(wizard.access.title()); }, timeoutMs);
}

// ... until a page whose Next ends the program: the summary, or a page that
// stops the update.
inline QStringList pressNextToTheEnd(RoadDriver &wizard, int timeoutMs = kStretchBoundMs)
{
    return pressNextUntilPage(
        wizard,
        [&] {
            const WizardState next = wizard.access.state();
            return next == StateComplete || next == StateFailedExit || next == StateNoResponse;
        },
        timeoutMs);
}

// What the road's test cases share: a simulated transceiver in a fresh working
// directory, the update files of the case, and the road on top, made with the
// limits the case chose (short ones unless it changed them before the road was
// made). A test class derives from it and calls setUp() in its init() and
// tearDown() in its cleanup(), which fails the case when the road stepped off
// its table.
class RoadTest : public QObject
{
protected:
    void setUp()
    {
        limits = shortLimits();
        bundleFolders.clear();
        sim = std::make_unique<SimFixture>();
    }

    void tearDown()
    {
        const QByteArray offTheMap = wizard && wizard->road ? wizard->offTheMap() : QByteArray();
        wizard.reset();
        run.reset();
        runLines.clear();
        sim->stop();
        sim.reset();
        QVERIFY2(offTheMap.isEmpty(), offTheMap.constData());
    }

    // Starts the device and writes the files (paths under the working directory).
    bool startDevice(const sim::Options &options, const QMap<QString, QByteArray> &files = {},
                     const QString &vendor = QStringLiteral("0483"))
    {
        if (!sim->start(options, vendor))
            return false;
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            if (!sim->writeFile(file.key(), file.value()))
                return false;
        }
        return true;
    }

    // Makes the road on its welcome page, with the case's limits and bundle
    // folders; unattended: the program's run without a person drives it too.
    void makeRoad(bool unattended = false)
    {
        RoadSetup setup;
        setup.limits = limits;
        setup.bundleFolders = bundleFolders;
        wizard = std::make_unique<RoadDriver>(std::nullopt);
        if (unattended) {
            run = std::make_unique<UnattendedRun>(wizard->log, UnattendedRun::Format::Text,
                                                  [this](const QByteArray &line) {
                                                      runLines << QString::fromUtf8(line);
                                                      return true;
                                                  });
        }
        wizard->makeRoad(setup, run.get());
        if (run)
            run->drive(*wizard->road);
    }

    bool startRoad(const sim::Options &options, const QMap<QString, QByteArray> &files = {}, bool unattended = false)
    {
        if (!startDevice(options, files))
            return false;
        makeRoad(unattended);
        return true;
    }

    // The same with no UpdateFiles folder at all in the working directory.
    bool startRoadWithoutBundle(const sim::Options &options, bool unattended = false)
    {
        if (!startDevice(options) || !QDir(sim->workDir.path()).rmdir(QStringLiteral("UpdateFiles")))
            return false;
        makeRoad(unattended);
        return true;
    }

    // Until the run without a person has ended; its titles of the pages with
    // buttons, the welcome page first.
    bool waitForRunEnd(int timeoutMs = 4 * kStretchBoundMs)
    {
        return QTest::qWaitFor([&] { return run->hasEnded(); }, timeoutMs);
    }
    QStringList pagesWithButtons() const
    {
        QStringList titles;
        for (const Page &page : wizard->view.pages) {
            if (!page.nextText.isEmpty())
                titles << page.title;
        }
        return titles;
    }

    // Walks the road from its welcome page to the first page of the wireless
    // module's stretch (a bundle without modem files leads there through the
    // modem resets).
    bool reachWirelessStretch()
    {
        const QStringList pages = pressNextUntil(*wizard,
                                                 { QStringLiteral("Wireless module firmware update file found"),
                                                   QStringLiteral("Wireless firmware update aborted") });
        return !pages.isEmpty() && pages.last().startsWith(QStringLiteral("Wireless"));
    }

    // Starts the road on a bundle (without modem files, as a rule) and walks
    // it to the first page of the wireless module's stretch.
    bool startAtWirelessStretch(const sim::Options &options, const QMap<QString, QByteArray> &files)
    {
        return startRoad(options, files) && reachWirelessStretch();
    }

    RoadLimits limits;
    QStringList bundleFolders;
    std::unique_ptr<SimFixture> sim;
    std::unique_ptr<UnattendedRun> run;
    QStringList runLines;
    std::unique_ptr<RoadDriver> wizard;
};

} // namespace wizardroad
