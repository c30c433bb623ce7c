#pragma once

// Walking the real dialog along the update road against the simulated
// transceiver, with the fixed waits cut short: the modem's restart pause, the
// pauses that let the modules store settings and restart, the announcement's
// windows. The simulated device answers as fast with short waits as with the
// real ones, so only the waiting is cut, never an exchange.

#include "tests/support/simfixture.h"
#include "tests/support/testpart.h"
#include "tests/support/wizarddriver.h"

#include "app/unattended.h"
#include "link/devicewaits.h"
#include "wizard/wizardwaits.h"
#include "xmodem.h"

#include <QtTest>

#include <chrono>

namespace wizardroad {

// Long enough for any one stretch of the road with the short waits, on a
// loaded machine under the sanitizers.
constexpr int kStretchBoundMs = 90000;

// SimFixture::start cuts the device exchanges' waits short; these are the
// rest: the announcement's quieting and line ends, the settings' pace, the
// boot's port and greeting, the wizard's pauses, the XMODEM settings. The
// simulated bootloader greets within 100 ms of the port's opening, and a port
// that comes back does so within about a second: the short values leave it
// seconds to spare on a loaded machine. The routines' own tests (devicelink)
// keep the device's values.
inline void shortenWaits()
{
    using namespace std::chrono_literals;
    xmodemRestoreDefaults();
    restoreWizardWaits();
    DeviceWaits &device = deviceWaits();
    device.announcementQuiet = 300ms;
    device.lineEndPause = 10ms;
    device.settingWritePace = 50ms;
    device.bootOpenRetryPause = 200ms;
    device.greetingPhase = 2s;
    WizardWaits &waits = wizardWaits();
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
}

inline void restoreWaits()
{
    xmodemRestoreDefaults();
    restoreDeviceWaits();
    restoreWizardWaits();
}

// The page's title, once the wizard has come to rest on a page with a Next
// button (a busy page has none).
inline bool waitForPage(WizardDriver &wizard, const QString &title, int timeoutMs = kStretchBoundMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (wizard.access.nextVisible() && !wizard.access.busy() && wizard.access.title() == title)
            return true;
        QTest::qWait(20);
    }
    return false;
}

} // namespace wizardroad

namespace wizardroad {

// Presses Next on every page the wizard comes to rest on, as a user who
// agrees to everything, until a page for which `last` holds. Returns the
// titles of the pages passed, the last one included; it stops early (the last
// page then not one `last` holds for) when no page comes.
template<typename Last> QStringList pressNextUntilPage(WizardDriver &wizard, Last last, int timeoutMs = kStretchBoundMs)
{
    QStringList titles;
    for (;;) {
        QElapsedTimer clock;
        clock.start();
        while (!(wizard.access.nextVisible() && !wizard.access.busy())) {
            if (clock.elapsed() > timeoutMs)
                return titles;
            QTest::qWait(20);
        }
        titles << wizard.access.title();
        if (last())
            return titles;
        wizard.pressNext();
    }
}

// ... until a page whose title is one of lastTitles.
inline QStringList pressNextUntil(WizardDriver &wizard, const QStringList &lastTitles, int timeoutMs = kStretchBoundMs)
{
    return pressNextUntilPage(
        wizard, [&] { return lastTitles.contains(wizard.access.title()); }, timeoutMs);
}

// ... until a page whose Next ends the program: the summary, or a page that
// stops the update.
inline QStringList pressNextToTheEnd(WizardDriver &wizard, int timeoutMs = kStretchBoundMs)
{
    return pressNextUntilPage(
        wizard,
        [&] {
            const WizardState next = wizard.access.state();
            return next == StateComplete || next == StateFailedExit || next == StateNoResponse;
        },
        timeoutMs);
}

} // namespace wizardroad

namespace wizardroad {

// The same road run unattended instead of pressed (app/unattended.h).
struct UnattendedRoad
{
    bool ended = false;
    int exitStatus = -1;
    QStringList pages; // the titles of the pages with buttons, the welcome page first
    QStringList lines; // what the run printed
};

inline UnattendedRoad runUnattended(Marvane &dialog, int timeoutMs = 4 * kStretchBoundMs)
{
    UnattendedRoad road;
    road.pages << QStringLiteral("Welcome");
    const QMetaObject::Connection pages = QObject::connect(&dialog, &Marvane::pageShown, [&](const Page &page) {
        if (!page.nextText.isEmpty())
            road.pages << page.title;
    });
    UnattendedRun run(dialog, UnattendedRun::Format::Text, [&](const QByteArray &line) {
        road.lines << QString::fromUtf8(line);
        return true;
    });
    road.ended = QTest::qWaitFor([&] { return run.hasEnded(); }, timeoutMs);
    road.exitStatus = run.exitStatus();
    QObject::disconnect(pages);
    return road;
}

// What the road's test cases share: a simulated transceiver in a fresh working
// directory, the update files of the case, and the real dialog on top, with
// the waits cut short for the case and put back after it. A test class derives
// from it and calls setUp() in its init() and tearDown() in its cleanup().
class RoadTest : public QObject
{
protected:
    void setUp()
    {
        shortenWaits();
        sim = std::make_unique<SimFixture>();
    }

    void tearDown()
    {
        wizard.reset();
        dialog.reset();
        sim->stop();
        sim.reset();
        restoreWaits();
    }

    // Starts the device, writes the files (paths under the working directory)
    // and shows the dialog on its welcome page.
    bool startDialog(const sim::Options &options, const QMap<QString, QByteArray> &files = {})
    {
        if (!sim->start(options))
            return false;
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            if (!sim->writeFile(file.key(), file.value()))
                return false;
        }
        dialog = std::make_unique<Marvane>();
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            return false;
        wizard = std::make_unique<WizardDriver>(*dialog);
        return true;
    }

    // The same with no UpdateFiles folder at all in the working directory.
    bool startDialogWithoutBundle(const sim::Options &options)
    {
        if (!sim->start(options) || !QDir(sim->workDir.path()).rmdir(QStringLiteral("UpdateFiles")))
            return false;
        dialog = std::make_unique<Marvane>();
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            return false;
        wizard = std::make_unique<WizardDriver>(*dialog);
        return true;
    }

    // Walks the dialog from its welcome page to the first page of the wireless
    // module's stretch (a bundle without modem files leads there through the
    // modem resets).
    bool reachWirelessStretch()
    {
        const QStringList pages = pressNextUntil(*wizard,
                                                 { QStringLiteral("Wireless module firmware update file found"),
                                                   QStringLiteral("Wireless firmware update aborted") });
        return !pages.isEmpty() && pages.last().startsWith(QStringLiteral("Wireless"));
    }

    // Starts the dialog on a bundle (without modem files, as a rule) and walks
    // it to the first page of the wireless module's stretch.
    bool startAtWirelessStretch(const sim::Options &options, const QMap<QString, QByteArray> &files)
    {
        return startDialog(options, files) && reachWirelessStretch();
    }

    std::unique_ptr<SimFixture> sim;
    std::unique_ptr<Marvane> dialog;
    std::unique_ptr<WizardDriver> wizard;
};

} // namespace wizardroad
