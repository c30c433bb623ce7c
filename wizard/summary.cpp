// The closing page: what the modules report now, after their restarts, and
// what this run updated.

#include "app/marvane.h"
#include "summarywords.h"
#include "wizardwaits.h"

#include "idle.h"
#include "nmea.h"
#include "waittrace.h"

namespace {

constexpr int kModemVersionAttempts = 5;

} // namespace

void Marvane::stateSummary()
{
    log(summaryLogLine(outcome));
    SummaryFacts facts;
    if (summaryAsksVersions(outcome)) {
        facts.modemVersion = QString::fromLatin1(summaryModemVersion().c_str());
        facts.wirelessVersion = summaryWirelessVersion();
        noteSummaryVersions(facts);
    } else {
        ui.ProgressBar->hide();
        facts.bundleFolder = bundleFolderText();
    }
    const SummaryWords words = summaryWords(outcome, facts);
    Page page;
    page.title = words.title;
    page.subtitle = words.subtitle;
    page.information = words.information;
    page.nextText = tr("Close");
    page.nextHint = tr("to exit");
    showPage(page);
    state = StateComplete;
}

// The versions after the modules' restarts replace those read before them.
void Marvane::noteSummaryVersions(const SummaryFacts &facts)
{
    if (!facts.modemVersion.isEmpty())
        outcome.modemVersion = facts.modemVersion.toStdString();
    if (facts.wirelessVersion)
        outcome.wirelessVersion = facts.wirelessVersion->toStdString();
}

std::string Marvane::summaryModemVersion()
{
    std::string version;
    for (int attempt = 0; attempt < kModemVersionAttempts && version.empty(); ++attempt) {
        version = transceiver.modemQueryText("appver");
        if (version.empty()) {
            const waittrace::Span pause(waittrace::Kind::Pause, "pause after an unanswered version query");
            idle::sleepMs(wizardWaits().summaryQueryPause);
        }
    }
    return version;
}

std::optional<QString> Marvane::summaryWirelessVersion()
{
    QString version;
    if (!summaryAsksWirelessVersion(outcome)
        || !transceiver.queryDevice(QLatin1String(kWirelessVersionQuery), QLatin1String(kWirelessVersionPrefix), version))
        return std::nullopt;
    return version;
}
