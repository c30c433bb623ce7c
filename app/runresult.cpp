/*
 * Maps each run result to its exit status, its one-word name and a description through a single
 * table, so that the status, the result line's word and the help table all read the same rows.
 */
#include "runresult.h"

#include <array>

namespace {

struct ResultRow
{
    RunResult result;
    int status;
    const char *word;
    const char *meaning;
};

// The numbers are a contract with bench scripts: never renumber a row. 1 and 2
// are left to the generic errors of the shell and of Qt.
constexpr std::array<ResultRow, 9> kResults = { {
    { RunResult::Ok, 0, "ok", "updated, or already up to date" },
    { RunResult::NoFiles, 3, "no-files", "no update files" },
    { RunResult::NoDevice, 4, "no-device", "no device found" },
    { RunResult::ConnectionFailed, 5, "connection-failed",
      "connection failed (bootloader handshake, a port that cannot be opened or has gone, modem reset)" },
    { RunResult::ModemTransferFailed, 6, "modem-transfer-failed", "modem firmware transfer failed" },
    { RunResult::ModemConfigInvalid, 7, "modem-config-invalid",
      "modem configuration failed validation (or was rejected and not written)" },
    { RunResult::WirelessFailed, 8, "wireless-failed", "wireless module not answering or refusing" },
    { RunResult::BundleFault, 9, "bundle-fault", "bundle fault: a file error, or the bundle failed its trust check" },
    { RunResult::Stopped, 128, "stopped",
      "stopped: 128 + the signal's number (129 SIGHUP, 130 SIGINT, 143 SIGTERM); 141 (as by SIGPIPE) when "
      "standard output cannot be written" },
} };

const ResultRow &rowOf(RunResult result)
{
    for (const ResultRow &row : kResults) {
        if (row.result == result)
            return row;
    }
    // Never reached, since every enumerator has a row; a value without one would fall back to Ok's
    // row and status 0.
    return kResults.front();
}

} // namespace

int exitStatusOf(RunResult result, int signal)
{
    // Only Stopped adds the signal: Stopped with SIGTERM (15) gives 128 + 15 = 143, while any
    // other result ignores the signal.
    return rowOf(result).status + (result == RunResult::Stopped ? signal : 0);
}

QString resultWord(RunResult result)
{
    return QLatin1String(rowOf(result).word);
}

QString exitStatusTable()
{
    QString table;
    for (const ResultRow &row : kResults)
        table += QStringLiteral("  %1  %2  %3\n")
                     .arg(row.status, 3)
                     .arg(QLatin1String(row.word), -21)
                     .arg(QLatin1String(row.meaning));
    return table;
}
