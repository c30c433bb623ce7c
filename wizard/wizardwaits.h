#pragma once

// The wizard's fixed pauses: the time the transceiver's parts are given to
// store settings and restart, for which nothing is read back, and how long it
// looks for a port that has come back. Each holds the value the device needs; tests shorten them (as the device waits
// of link/devicewaits.h and the XMODEM settings) so that most cases run in seconds, and one case per wait keeps the
// real value. GUI thread only.
struct WizardWaits
{
    int detectLimitMs = 60000; // detection gives up after its scans or this long, whichever ends first
    int detectScans = 600; // passes over the device's ports, the next one detectRescanMs after each
    int detectRescanMs = 50;
    int bootSettleMs = 2000; // after the boot command, before the bootloader's port is looked for
    int bootScans = 100; // scans, portRescanMs apart, for the port the device comes back on
    int portRescanMs = 200;
    int retryPauseMs = 1000; // before a handshake or a transfer is tried again
    int transferPollMs = 10; // how often a running transfer's progress is shown
    int refusedConfigRetryMs = 100; // before a configuration file that was not taken is announced again
    int silentModuleMs = 100; // the busy page shown before the wizard moves on from an unreached wireless module
    int validateDoneMs = 50; // after the read-back, before its result page
    int resetPageMs = 100; // the "Resetting modem" page shows before the reset command blocks
    int storeSettingsMs = 3000; // after the modem configuration was written
    int resetAfterConfigureMs = 8000; // then until the modem is reset
    int summaryQueryPauseMs = 1000; // after each unanswered version query of the summary
    int appModuleInstallMs = 20000; // the application module installs a new image and restarts
    int appModuleRestartMs = 10000; // the same command with no new image
    int networkModuleResetMs = 10000;
    int appModuleResetMs = 3000;
    int nextConfigFileMs = 5000; // between two wireless configuration files
};

WizardWaits &wizardWaits();

// Puts every pause back to the device's value (for tests).
void restoreWizardWaits();
