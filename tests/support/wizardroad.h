#pragma once

// Walking the real dialog along the update road against the simulated
// transceiver, with the fixed waits cut short: the modem's restart pause, the
// pauses that let the modules store settings and restart, and the XMODEM
// time-outs. The simulated device answers as fast with short waits as with the
// real ones, so only the waiting is cut, never an exchange.

#include "tests/support/simfixture.h"
#include "tests/support/wizarddriver.h"

#include "link/devicewaits.h"
#include "wizard/wizardwaits.h"
#include "xmodem.h"

#include <QtTest>

namespace wizardroad {

// Long enough for any one stretch of the road with the short waits, on a
// loaded machine under the sanitizers.
constexpr int kStretchBoundMs = 90000;

inline void shortenWaits()
{
    xmodemRestoreDefaults();
    restoreDeviceWaits();
    restoreWizardWaits();
    // The simulated modem is silent for a second after "reset" (SimFixture's
    // fast options): the watch starts inside that silence, as with the real pause.
    deviceWaits().resetSettleMs = 300;
    deviceWaits().queryWindowMs = 1500;
    deviceWaits().announcementQuietMs = 300;
    WizardWaits &waits = wizardWaits();
    waits.storeSettingsMs = 200;
    waits.resetAfterConfigureMs = 200;
    waits.summaryQueryPauseMs = 200;
    waits.appModuleInstallMs = 300;
    waits.appModuleRestartMs = 300;
    waits.networkModuleResetMs = 300;
    waits.appModuleResetMs = 300;
    waits.nextConfigFileMs = 300;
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
// agrees to everything, until a page whose title is one of `lastTitles`.
// Returns the titles of the pages passed, the last one included; it stops
// early (the last title then not among lastTitles) when no page comes.
inline QStringList pressNextUntil(WizardDriver &wizard, const QStringList &lastTitles,
                                  int timeoutMs = kStretchBoundMs)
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
        if (lastTitles.contains(titles.last()))
            return titles;
        wizard.pressNext();
    }
}

} // namespace wizardroad
