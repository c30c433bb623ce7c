// The closing page's words for each outcome of a run. The expected texts are
// written out here, paragraph markup included, as the user's page shows them.

#include "tests/support/testprogram.h"
#include "wizard/summarywords.h"

#include <QtTest>

namespace {

// Opens each summary line after the first inside a left-aligned 10pt paragraph; modemLines and
// wirelessLines put it between a version line and its configuration line.
const QString kLeftParagraph
    = QStringLiteral("<p align=\"left\" style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
                     "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:10pt;\">");

// Builds an outcome from flag names, each name setting the bool member with that name through a
// pointer to member; members left unnamed keep what a default-constructed UpdateOutcome holds.
UpdateOutcome outcomeOf(const QStringList &flags)
{
    UpdateOutcome outcome;
    const std::pair<const char *, bool UpdateOutcome::*> fields[] = {
        { "modemUpdated", &UpdateOutcome::modemUpdated },
        { "modemConfigValidated", &UpdateOutcome::modemConfigValidated },
        { "modemConfigRejected", &UpdateOutcome::modemConfigRejected },
        { "wirelessAppUpdated", &UpdateOutcome::wirelessAppUpdated },
        { "wirelessConfigUpdated", &UpdateOutcome::wirelessConfigUpdated },
        { "networkResetNeeded", &UpdateOutcome::networkResetNeeded },
        { "noModemImage", &UpdateOutcome::noModemImage },
        { "noModemConfig", &UpdateOutcome::noModemConfig },
        { "noWirelessImage", &UpdateOutcome::noWirelessImage },
        { "noWirelessConfig", &UpdateOutcome::noWirelessConfig },
        { "wirelessModuleSeen", &UpdateOutcome::wirelessModuleSeen },
        { "wirelessModuleSilent", &UpdateOutcome::wirelessModuleSilent },
    };
    for (const QString &flag : flags) {
        bool known = false;
        // The loop does not stop at a match, which is harmless because every name is listed once;
        // a name given twice only sets its field to true again.
        for (const auto &field : fields) {
            if (flag == QLatin1String(field.first)) {
                outcome.*field.second = true;
                known = true;
            }
        }
        // qFatal aborts the test on a misspelt flag, so a typo cannot silently leave a field
        // unset.
        if (!known)
            qFatal("unknown outcome flag %s", qPrintable(flag));
    }
    return outcome;
}

QString modemLines(const QString &version, const char *updated, const char *configuration)
{
    return QStringLiteral("Modem version: ") + version + QLatin1String(updated) + QStringLiteral("\n") + kLeftParagraph
        + QStringLiteral("Modem configuration") + QLatin1String(configuration);
}

// Adds the period after the version's word itself, so callers pass " updated" or " not updated"
// without one, unlike for modemLines.
QString wirelessLines(const QString &version, const char *updated, const char *configuration)
{
    return QStringLiteral("Wireless module version: ") + version + QLatin1String(updated) + QStringLiteral(".\n")
        + kLeftParagraph + QStringLiteral("Wireless configuration") + QLatin1String(configuration);
}

} // namespace

class TestSummaryWords : public QObject
{
    Q_OBJECT

private slots:
    void wordsForEachOutcome_data();
    void wordsForEachOutcome();
};

void TestSummaryWords::wordsForEachOutcome_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QString>("modemVersion");
    QTest::addColumn<bool>("wirelessAnswered");
    QTest::addColumn<QString>("wirelessVersion");
    QTest::addColumn<QByteArray>("logLine");
    QTest::addColumn<bool>("asksVersions");
    QTest::addColumn<bool>("asksWireless");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("information");

    const QString modem = QStringLiteral("150201.01.02.03");
    const QString wireless = QStringLiteral("180301.01.02.04");
    // The first row uses all four missing flags; the next uses only the first three, leaving the
    // wireless configuration present.
    const QStringList allMissing = { QStringLiteral("noModemImage"), QStringLiteral("noModemConfig"),
                                     QStringLiteral("noWirelessImage"), QStringLiteral("noWirelessConfig") };

    // Only with every kind missing: the log says "No files", no version is asked, and the
    // information repeats the bundle folder sentence.
    QTest::newRow("no file of any kind in the bundle")
        << allMissing << QString() << false << QString() << QByteArray("No files") << false << false
        << QStringLiteral("No update files found") << QStringLiteral("Contact your supplier for support.")
        << QStringLiteral("Update files were looked for in /media/stick/UpdateFiles.");
    // Three kinds missing is still an ordinary update: "Update complete", with the modem version
    // asked and shown.
    QTest::newRow("three kinds missing: the versions are asked")
        << QStringList(allMissing.mid(0, 3)) << modem << false << QString() << QByteArray("Update successful") << true
        << false << QStringLiteral("Update complete") << modemLines(modem, " not updated.", " not updated.")
        << QString();
    QTest::newRow("everything updated")
        << QStringList { QStringLiteral("modemUpdated"),       QStringLiteral("modemConfigValidated"),
                         QStringLiteral("wirelessAppUpdated"), QStringLiteral("wirelessConfigUpdated"),
                         QStringLiteral("networkResetNeeded"), QStringLiteral("wirelessModuleSeen") }
        << modem << true << wireless << QByteArray("Update successful") << true << true
        << QStringLiteral("Update complete") << modemLines(modem, " updated.", " updated.")
        << wirelessLines(wireless, " updated", " updated.");
    QTest::newRow("wireless image up to date, configuration sent")
        << QStringList { QStringLiteral("wirelessConfigUpdated"), QStringLiteral("wirelessModuleSeen") } << modem
        << true << wireless << QByteArray("Update successful") << true << true << QStringLiteral("Update complete")
        << modemLines(modem, " not updated.", " not updated.") << wirelessLines(wireless, " not updated", " updated.");
    // A rejected modem configuration leaves the title at "Update complete" and only its
    // configuration line says not updated.
    QTest::newRow("modem updated, its configuration rejected")
        << QStringList { QStringLiteral("modemUpdated"), QStringLiteral("modemConfigRejected") } << modem << false
        << QString() << QByteArray("Update successful") << true << false << QStringLiteral("Update complete")
        << modemLines(modem, " updated.", " not updated.") << QString();
    QTest::newRow("wireless module silent")
        << QStringList { QStringLiteral("wirelessModuleSilent") } << modem << false << QString()
        << QByteArray("Wireless module did not answer: not updated") << true << false
        << QStringLiteral("Update incomplete") << modemLines(modem, " not updated.", " not updated.")
        << QStringLiteral("Wireless module did not answer: not updated.");
    // Silent outweighs seen: the wireless version is not asked and the run is incomplete, as in
    // the row above.
    QTest::newRow("wireless module silent after it had answered")
        << QStringList { QStringLiteral("wirelessModuleSilent"), QStringLiteral("wirelessModuleSeen") } << modem
        << false << QString() << QByteArray("Wireless module did not answer: not updated") << true << false
        << QStringLiteral("Update incomplete") << modemLines(modem, " not updated.", " not updated.")
        << QStringLiteral("Wireless module did not answer: not updated.");
    // The wireless version is asked but no answer came, so no wireless lines appear in the
    // subtitle.
    QTest::newRow("wireless module seen, no answer at the summary")
        << QStringList { QStringLiteral("wirelessModuleSeen") } << modem << false << QString()
        << QByteArray("Update successful") << true << true << QStringLiteral("Update complete")
        << modemLines(modem, " not updated.", " not updated.") << QString();
    // An empty modem version still gives both modem lines, with nothing between "Modem version: "
    // and " not updated.".
    QTest::newRow("modem without an answer")
        << QStringList { QStringLiteral("modemConfigValidated") } << QString() << false << QString()
        << QByteArray("Update successful") << true << false << QStringLiteral("Update complete")
        << modemLines(QString(), " not updated.", " updated.") << QString();
    // Markup in a version is escaped, so '<', '>' and '&' show as entities rather than as
    // formatting.
    QTest::newRow("versions with markup shown as text")
        << QStringList { QStringLiteral("wirelessModuleSeen") } << QStringLiteral("<b>1502</b>") << true
        << QStringLiteral("1803 & co") << QByteArray("Update successful") << true << true
        << QStringLiteral("Update complete")
        << modemLines(QStringLiteral("&lt;b&gt;1502&lt;/b&gt;"), " not updated.", " not updated.")
        << wirelessLines(QStringLiteral("1803 &amp; co"), " not updated", " not updated.");
}

void TestSummaryWords::wordsForEachOutcome()
{
    QFETCH(QStringList, flags);
    QFETCH(QString, modemVersion);
    QFETCH(bool, wirelessAnswered);
    QFETCH(QString, wirelessVersion);
    QFETCH(QByteArray, logLine);
    QFETCH(bool, asksVersions);
    QFETCH(bool, asksWireless);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QString, information);

    const UpdateOutcome outcome = outcomeOf(flags);
    QCOMPARE(QByteArray(summaryLogLine(outcome)), logLine);
    QCOMPARE(summaryAsksVersions(outcome), asksVersions);
    QCOMPARE(summaryAsksWirelessVersion(outcome), asksWireless);

    SummaryFacts facts;
    // Set for every row, but only the no-files row's information shows it.
    facts.bundleFolder = QStringLiteral("Update files were looked for in /media/stick/UpdateFiles.");
    // Versions are filled in only when the outcome asks for them, and the wireless one only when
    // the module answered, as a run would supply them.
    if (asksVersions) {
        facts.modemVersion = modemVersion;
        if (wirelessAnswered)
            facts.wirelessVersion = wirelessVersion;
    }
    // Title, subtitle and information are each compared whole against the texts written out in the
    // row.
    const SummaryWords words = summaryWords(outcome, facts);
    QCOMPARE(words.title, title);
    QCOMPARE(words.subtitle, subtitle);
    QCOMPARE(words.information, information);
}

AIS_TEST_CLASS(TestSummaryWords)
#include "test_summarywords.moc"
