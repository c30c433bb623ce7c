#pragma once

#include "updateoutcome.h"

#include <QString>

#include <optional>

// What the closing page says about this run, worked out from what the run did
// and what the modules answered after their restarts; no device, no window.

struct SummaryFacts
{
    QString modemVersion; // the modem's answer to "appver", empty when none came
    // The wireless module's version, when it was asked and answered.
    std::optional<QString> wirelessVersion;
    QString bundleFolder; // where the update files were looked for (HTML)
};

struct SummaryWords
{
    QString title;
    QString subtitle; // the modem's version and configuration lines
    QString information; // the wireless module's lines
};

// The log line the summary starts with, written before the modules are asked
// for their versions.
const char *summaryLogLine(const UpdateOutcome &outcome);

// Whether the summary asks the modules for their versions at all, and the
// wireless module in particular: only one that answered before and was sent
// its files.
bool summaryAsksVersions(const UpdateOutcome &outcome);
bool summaryAsksWirelessVersion(const UpdateOutcome &outcome);

SummaryWords summaryWords(const UpdateOutcome &outcome, const SummaryFacts &facts);
