#pragma once

#include <cstdint>

// How many tries of each kind the wizard allows: every retry has a budget, so a
// device that never answers, never takes a file or never asks for it ends on a
// page, never in an endless loop.
struct AttemptLimits
{
    int32_t modemTries = 6; // boot handshakes and modem image transfers
    int32_t transferTries = 6; // time-outs of a wireless file's transfer
    int32_t configTransferTries = 10; // the same, for a configuration file's first attempt
    // The application image is announced at most this often in a run, a
    // configuration file at most this often in a row.
    int32_t announcements = 10;
    // The summary asks the modem for its version at most this often.
    int32_t summaryVersionQueries = 5;
};

// The budgets and counters the wizard's retries spend.
struct RetryBudgets
{
    int32_t retriesLeft = 0; // of the modem's or the current wireless file's transfer
    int32_t detectScansLeft = 0;
    int32_t bootScansLeft = 0; // scans for the port the device comes back on
    // The wireless configuration files: how many are listed, and which one is sent.
    int32_t wirelessConfigCount = 0;
    int32_t wirelessConfigIndex = 0;
    // The configuration file whose retry budgets are running, and how often in
    // a row its announcement was not taken.
    int32_t configAttemptIndex = -1;
    int32_t configAnnouncementsNotTaken = 0;
    // Restarts of the application image transfer after its announcement was
    // not taken, for the whole run: the limit holds across every attempt, a
    // Retry included.
    int32_t appTransferRetries = 0;
};
