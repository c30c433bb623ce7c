#pragma once

// How an unattended run ended, for a bench script that reads only the exit
// status and the last line. The end is worked out from where the wizard came
// to rest (the state whose routine showed the last page, what that page
// offers) and from what the run did, never from the page's or the log's words.

#include "wizard/updateoutcome.h"
#include "wizard/wizardstate.h"

#include <QString>

enum class RunResult {
    Ok, // updated, or already up to date
    NoFiles,
    NoDevice,
    ConnectionFailed,
    ModemTransferFailed,
    ModemConfigInvalid,
    WirelessFailed, // the wireless module did not answer, or refused a file
    BundleFault, // a file error, a bundle failing its trust check included
    Stopped, // by SIGINT, SIGTERM or SIGHUP, standard output lost, or the window closed
};

// How the last transfer the sender ran ended, when the page came after one.
enum class TransferEnding { None, Complete, Timeout, PortError, FileError };

// Where the wizard came to rest.
struct RoadEnd
{
    WizardState lastRun = StateConnect; // the state whose routine showed the page
    WizardState next = StateConnect; // the state the page's Next runs
    bool retryOffered = false;
    TransferEnding transfer = TransferEnding::None;
    // Detection saw the device's port but could not open it.
    bool devicePortRefused = false;
    UpdateOutcome outcome;
};

// A page with buttons where an unattended run stops: one that offers Retry,
// or one whose Next ends the program.
[[nodiscard]] bool endsTheRoad(const RoadEnd &end);

[[nodiscard]] RunResult runResultOf(const RoadEnd &end);

// 0 for Ok, a number of its own for each other end; Stopped is 128 + the
// signal's number, as a shell reports a program a signal ended (128 when the
// window was closed instead).
[[nodiscard]] int exitStatusOf(RunResult result, int signal = 0);

// One word, as the result line starts: "ok", "no-device" ...
[[nodiscard]] QString resultWord(RunResult result);

// The table of exit statuses for --help and the README.
[[nodiscard]] QString exitStatusTable();
