/*
 * Turns what the run did, plus the versions read after the restarts, into the summary's log line
 * and the closing page's title, subtitle and information, without touching a device. The summary
 * state reads summaryLogLine and the two ask predicates before it queries the modules, then passes
 * what it gathered to summaryWords. A bundle with none of the four kinds of file gets a "no update
 * files" page showing the bundle folder instead of versions.
 */
#include "summarywords.h"

#include "pagehtml.h"

#include <QObject>

namespace {

QString updatedWord(bool updated)
{
    return updated ? QObject::tr(" updated") : QObject::tr(" not updated");
}

// Complete only when no file of the bundle was left unsent: a module that
// never answered its version query was never given its files.
QString title(const UpdateOutcome &outcome)
{
    return outcome.wirelessModuleSilent ? QObject::tr("Update incomplete") : QObject::tr("Update complete");
}

QString modemLines(const UpdateOutcome &outcome, const QString &version)
{
    // The modem image's line carries its own full stop, so it cannot use updatedWord; the
    // configuration line is opened as a new left-aligned paragraph.
    return QObject::tr("Modem version: ") + pagehtml::plain(version)
        + (outcome.modemUpdated ? QObject::tr(" updated.") : QObject::tr(" not updated.")) + QStringLiteral("\n")
        + pagehtml::leftParagraphStart() + QObject::tr("Modem configuration")
        + updatedWord(outcome.modemConfigValidated) + QStringLiteral(".");
}

QString wirelessLines(const UpdateOutcome &outcome, const std::optional<QString> &version)
{
    // A silent module is reported even when a version was read earlier in the run.
    if (outcome.wirelessModuleSilent)
        return QObject::tr("Wireless module did not answer: not updated.");
    // No version and not silent, for example a module that was never seen: the information text
    // stays empty.
    if (!version)
        return QString();
    return QObject::tr("Wireless module version: ") + pagehtml::plain(*version)
        + updatedWord(outcome.wirelessAppUpdated) + pagehtml::paragraphBreak() + QObject::tr("Wireless configuration")
        + updatedWord(outcome.wirelessConfigUpdated) + QStringLiteral(".");
}

} // namespace

const char *summaryLogLine(const UpdateOutcome &outcome)
{
    // Checked before silence, since a run that found no files never queried the wireless module.
    if (outcome.nothingFound())
        return "No files";
    if (outcome.wirelessModuleSilent)
        return "Wireless module did not answer: not updated";
    return "Update successful";
}

bool summaryAsksVersions(const UpdateOutcome &outcome)
{
    return !outcome.nothingFound();
}

bool summaryAsksWirelessVersion(const UpdateOutcome &outcome)
{
    return summaryAsksVersions(outcome) && outcome.wirelessModuleSeen && !outcome.wirelessModuleSilent;
}

SummaryWords summaryWords(const UpdateOutcome &outcome, const SummaryFacts &facts)
{
    // The folder text becomes the information, so the page shows where the files were looked for.
    if (outcome.nothingFound())
        return { QObject::tr("No update files found"), QObject::tr("Contact your supplier for support."),
                 facts.bundleFolder };
    return { title(outcome), modemLines(outcome, facts.modemVersion), wirelessLines(outcome, facts.wirelessVersion) };
}
