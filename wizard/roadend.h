#pragma once

// How a run ended, as the page where the road rests for good says it: the
// state that shows such a page knows why the run ended. The exit status and the
// result line of a run without a person come from it (app/runresult.h).
enum class RunResult {
    Ok, // updated, or already up to date
    NoFiles,
    NoDevice,
    ConnectionFailed,
    ModemTransferFailed,
    ModemConfigInvalid,
    WirelessFailed, // the wireless module did not answer, or refused a file
    BundleFault, // a file error, a bundle failing its trust check included
    Stopped, // by SIGINT or SIGTERM, or the window closed
};
