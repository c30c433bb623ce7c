// The closing page: what the modules report now, after their restarts, and
// what this run updated.

#include "app/marvane.h"
#include "app/pagehtml.h"
#include "wizardwaits.h"

#include "idle.h"
#include "nmea.h"

namespace {

constexpr int kModemVersionAttempts = 5;

QString updatedWord(bool updated)
{
    return updated ? QObject::tr(" updated") : QObject::tr(" not updated");
}

} // namespace

void Marvane::stateSummary()
{
    QString title;
    QString subtitle;
    QString information;
    if (noModemImage && noModemConfig && noWirelessImage && noWirelessConfig) {
        log("No files");
        ui.ProgressBar->hide();
        title = tr("No update files found");
        subtitle = tr("Contact your supplier for support.");
        information = bundleFolderText();
    } else {
        title = summaryTitle();
        subtitle = tr("Modem version: ") + pagehtml::plain(QString::fromLatin1(summaryModemVersion().c_str()))
            + (modemUpdated ? tr(" updated.") : tr(" not updated.")) + QStringLiteral("\n")
            + pagehtml::leftParagraphStart() + tr("Modem configuration") + updatedWord(modemConfigValidated)
            + QStringLiteral(".");
        information = summaryWirelessVersion();
    }
    showPage(title, subtitle, information, tr("Close"), tr("to exit"), QString(), QString());
    state = StateComplete;
}

// Complete only when no file of the bundle was left unsent: a module that
// never answered its version query was never given its files.
QString Marvane::summaryTitle()
{
    if (wirelessModuleSilent) {
        log("Wireless module did not answer: not updated");
        return tr("Update incomplete");
    }
    log("Update successful");
    return tr("Update complete");
}

std::string Marvane::summaryModemVersion()
{
    std::string version;
    for (int attempt = 0; attempt < kModemVersionAttempts && version.empty(); ++attempt) {
        version = transceiver.modemQueryText("appver");
        if (version.empty())
            idle::sleepMs(wizardWaits().summaryQueryPauseMs);
    }
    return version;
}

QString Marvane::summaryWirelessVersion()
{
    if (wirelessModuleSilent)
        return tr("Wireless module did not answer: not updated.");
    QString version;
    if (!wirelessModuleSeen
        || !transceiver.queryDevice(QLatin1String(kWirelessVersionQuery), QLatin1String(kWirelessVersionPrefix),
                                    version))
        return QString();
    return tr("Wireless module version: ") + pagehtml::plain(version) + updatedWord(wirelessAppUpdated)
        + pagehtml::paragraphBreak() + tr("Wireless configuration") + updatedWord(wirelessConfigUpdated)
        + QStringLiteral(".");
}
