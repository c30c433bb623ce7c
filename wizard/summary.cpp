// The closing page: what the modules report now, after their restarts, and
// what this run updated.

#include "updateroad.h"

#include "pages.h"
#include "summarywords.h"

#include "idle.h"
#include "nmea.h"
#include "waittrace.h"

void UpdateRoad::stateSummary()
{
    log(summaryLogLine(outcome));
    SummaryFacts facts;
    if (summaryAsksVersions(outcome)) {
        facts.modemVersion = QString::fromLatin1(summaryModemVersion().c_str());
        facts.wirelessVersion = summaryWirelessVersion();
        noteSummaryVersions(facts);
    } else {
        hideProgress();
        facts.bundleFolder = bundleFolderText();
    }
    const SummaryWords words = summaryWords(outcome, facts);
    showPage(pages::endingRun(
        pages::withNext(words.title, words.subtitle, words.information, tr("Close"), tr("to exit")), summaryResult()));
    goNextTo(StateComplete);
}

// What the summary means for a run without a person: complete only when
// nothing the bundle held was left unapplied.
RunResult UpdateRoad::summaryResult() const
{
    if (outcome.nothingFound())
        return RunResult::NoFiles;
    if (!outcome.noModemConfig && !outcome.modemConfigValidated)
        return RunResult::ModemConfigInvalid;
    if (outcome.wirelessModuleSilent)
        return RunResult::WirelessFailed;
    return RunResult::Ok;
}

// The versions after the modules' restarts replace those read before them.
void UpdateRoad::noteSummaryVersions(const SummaryFacts &facts)
{
    if (!facts.modemVersion.isEmpty())
        outcome.modemVersion = facts.modemVersion.toStdString();
    if (facts.wirelessVersion)
        outcome.wirelessVersion = facts.wirelessVersion->toStdString();
}

std::string UpdateRoad::summaryModemVersion()
{
    std::string version;
    for (int attempt = 0; attempt < limits.attempts.summaryVersionQueries && version.empty(); ++attempt) {
        version = transceiver.modemQueryText("appver").answer;
        if (version.empty()) {
            const waittrace::Span pause(waittrace::Kind::Pause, "pause after an unanswered version query");
            idle::sleepMs(limits.waits.summaryQueryPause);
        }
    }
    return version;
}

std::optional<QString> UpdateRoad::summaryWirelessVersion()
{
    if (!summaryAsksWirelessVersion(outcome))
        return std::nullopt;
    const ExchangeResult reply
        = transceiver.queryDevice(QLatin1String(kWirelessVersionQuery), QLatin1String(kWirelessVersionPrefix));
    if (!reply.ok)
        return std::nullopt;
    return QString::fromStdString(reply.answer);
}
