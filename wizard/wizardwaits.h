#pragma once

// The wizard's fixed pauses: the time the transceiver's parts are given to
// store settings and restart, for which nothing is read back, and how long it
// looks for a port that has come back. Each holds the value the device needs;
// the road takes them at its construction (RoadLimits), so that a test hands
// it shorter ones: most cases then run in seconds, and one case per wait keeps
// the real value.

#include <chrono>

struct WizardWaits
{
    // Detection gives up after its scans or this long, whichever ends first.
    std::chrono::milliseconds detectLimit { 60000 };
    int detectScans = 600; // passes over the device's ports, the next one detectRescan after each
    std::chrono::milliseconds detectRescan { 50 };
    std::chrono::milliseconds bootSettle { 2000 }; // after the boot command, before the bootloader's port is looked for
    int bootScans = 100; // scans, portRescan apart, for the port the device comes back on
    std::chrono::milliseconds portRescan { 200 };
    std::chrono::milliseconds retryPause { 1000 }; // before a handshake or a transfer is tried again
    std::chrono::milliseconds transferPoll { 10 }; // how often a running transfer's progress is shown
    // Before a configuration file that was not taken is announced again.
    std::chrono::milliseconds refusedConfigRetry { 100 };
    // The busy page shown before the wizard moves on from an unreached wireless module.
    std::chrono::milliseconds silentModule { 100 };
    std::chrono::milliseconds validateDone { 50 }; // after the read-back, before its result page
    // The "Resetting modem" page shows before the reset command blocks.
    std::chrono::milliseconds resetPage { 100 };
    // After the reset, before the wizard goes on: longer when the modem came
    // back, as it is still settling.
    std::chrono::milliseconds resetSuccessDelay { 2000 };
    std::chrono::milliseconds resetFailDelay { 1000 };
    std::chrono::milliseconds storeSettings { 3000 }; // after the modem configuration was written
    std::chrono::milliseconds resetAfterConfigure { 8000 }; // then until the modem is reset
    // After each unanswered version query of the summary.
    std::chrono::milliseconds summaryQueryPause { 1000 };
    // The application module installs a new image and restarts.
    std::chrono::milliseconds appModuleInstall { 20000 };
    std::chrono::milliseconds appModuleRestart { 10000 }; // the same command with no new image
    std::chrono::milliseconds networkModuleReset { 10000 };
    std::chrono::milliseconds appModuleReset { 3000 };
    std::chrono::milliseconds nextConfigFile { 5000 }; // between two wireless configuration files
};
