// The modem configuration stretch along the road against the simulated
// transceiver: the file is found, its settings written as console commands, the
// modem reset, the settings read back and compared. What the modem stores is
// read from the simulator, what was sent from its transcript.

#include "tests/support/configfiles.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QtTest>

namespace {

// Drives the wizard's modem-configuration stretch against the simulated transceiver, with the
// settings file built in the test from kSettings through textConfig or cfgRows.
// startAtConfigSearch places files under kConfigDir, starts the road and calls reachConfigSearch;
// runConfigurationToItsPage then presses Next once and waits for the reporting page. Cases that
// need special folders call startDevice and makeRoad themselves, set bundleFolders between the
// two, and then call reachConfigSearch. After that, each case checks the page, the simulator's
// stored settings, the transcript's command counts and the order of the log lines, with a fresh
// setUp and tearDown around every case.
const QString kConfigDir = QStringLiteral("UpdateFiles/modem_cfg/");

// One modem setting. The text flag chooses between an nvsets line with a quoted value and an
// nvseti line with a bare one, gives the cfg kind column ("1" or "0"), and is the kind the
// simulator must report back after the write.
struct NvRow
{
    QByteArray name;
    QByteArray value;
    bool text;
};
using NvRows = QList<NvRow>;

// Console lines of a ".txt" configuration, with remarks and blank lines among
// them as suppliers write them.
QByteArray textConfig(const NvRows &rows)
{
    // The remark and the blank line open the file, and a closing line that is not a setting ends
    // it, so the reader has to skip lines that are not settings.
    QByteArray file = "# settings of the demo transceiver\r\n\r\n";
    for (const NvRow &row : rows) {
        // For example, { "TXPOWER", "2", false } becomes: nvseti "TXPOWER",2,1,2,3. A text row
        // puts its value in quotes as well. The trailing 1,2,3 is the same on every line.
        file += row.text ? "nvsets \"" + row.name + "\",\"" + row.value + "\",1,2,3\r\n"
                         : "nvseti \"" + row.name + "\"," + row.value + ",1,2,3\r\n";
    }
    return file + "end of settings\r\n";
}

// The same settings as ".cfg" rows: NAME, KIND, PARAM1, PARAM2, FLAG, VALUE.
QList<QByteArrayList> cfgRows(const NvRows &rows)
{
    QList<QByteArrayList> cfg;
    for (const NvRow &row : rows)
        cfg.append({ row.name, row.text ? "1" : "0", "48", "128", "1", row.value });
    return cfg;
}

// Two integer settings and two text settings. The size, 4, is also the expected number of nvset
// and nvget commands after one pass, and 2 * 4 = 8 nvset commands after two passes.
const NvRows kSettings = {
    { "MMSI", "235009802", false },
    { "VESSEL NAME", "Sea Breeze II", true },
    { "TXPOWER", "2", false },
    { "CALLSIGN", "MBCD7", true },
};

} // namespace

// Registering both types lets NvRow and NvRows be data-table columns read back with QFETCH.
Q_DECLARE_METATYPE(NvRow)
Q_DECLARE_METATYPE(NvRows)

class TestModemConfig : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void settingsAreWrittenAndReadBack_data();
    void settingsAreWrittenAndReadBack();
    void settingLostByTheModemFailsTheValidation_data();
    void settingLostByTheModemFailsTheValidation();
    void rejectedFileWritesNothing_data();
    void rejectedFileWritesNothing();
    void noConfigurationFileGoesOnAfterAReset();
    void severalConfigurationFilesEndTheProgram();
    void secondPassIsJudgedOnItsOwnWrites();
    void configurationFromTheProgramFolder();
    void endPageNamesWhereFilesWereLookedFor_data();
    void endPageNamesWhereFilesWereLookedFor();

private:
    bool startAtConfigSearch(const QMap<QString, QByteArray> &files);
    bool reachConfigSearch();
    bool runConfigurationToItsPage(const QString &expectedTitle);
};

void TestModemConfig::init()
{
    // Cases that belong to another part are skipped before any fixture is built.
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
}

void TestModemConfig::cleanup()
{
    tearDown();
}

// With no modem image in the bundle, detection leads through one modem reset
// straight to the configuration search.
bool TestModemConfig::startAtConfigSearch(const QMap<QString, QByteArray> &files)
{
    // Rows name bare file names. For example, "transceiver.txt" is stored as
    // "UpdateFiles/modem_cfg/transceiver.txt". An empty map leaves the configuration folder
    // without a file.
    QMap<QString, QByteArray> inConfigDir;
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        inConfigDir.insert(kConfigDir + file.key(), file.value());
    // The && stops at a failed start, so the search is never attempted without a road.
    return startRoad(SimFixture::fastOptions(), inConfigDir) && reachConfigSearch();
}

bool TestModemConfig::reachConfigSearch()
{
    wizard->startDetection();
    // With no modem image in the bundle, detection must end on this abort page. Any other page
    // means the road went elsewhere, and the helper reports failure.
    if (wizard->access.title() != QStringLiteral("Modem firmware update aborted"))
        return false;
    wizard->pressNext();
    // Both waits are bounded: first until the reset is logged as done, then until the wizard is no
    // longer busy, which is when the search has settled on its page.
    return QTest::qWaitFor([this] { return wizard->logged(QStringLiteral("Modem port available")); },
                           wizardroad::kStretchBoundMs)
        && QTest::qWaitFor([this] { return !wizard->access.busy(); }, wizardroad::kStretchBoundMs);
}

// Next on the "Modem configuration file found" page, then the writes, the reset
// and the read-back, up to the page that reports them.
bool TestModemConfig::runConfigurationToItsPage(const QString &expectedTitle)
{
    // Exactly one Next. Returns false if the expected page does not appear within the bound that
    // waitForPage applies.
    wizard->pressNext();
    return wizardroad::waitForPage(*wizard, expectedTitle);
}

void TestModemConfig::settingsAreWrittenAndReadBack_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contents");

    // The four rows cover both file formats, the suffix in either case, and two part numbers, both
    // of which must be accepted.
    QTest::newRow("console lines") << "transceiver.txt" << textConfig(kSettings);
    QTest::newRow("console lines, suffix in capitals") << "TRANSCEIVER.TXT" << textConfig(kSettings);
    QTest::newRow("scrambled settings list")
        << "transceiver.cfg" << ConfigFiles::cfgFile("KX7730215548", cfgRows(kSettings));
    QTest::newRow("scrambled, suffix in capitals, second part number")
        << "TRANSCEIVER.CFG" << ConfigFiles::cfgFile("KX7730215549", cfgRows(kSettings));
}

void TestModemConfig::settingsAreWrittenAndReadBack()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);
    QVERIFY(startAtConfigSearch({ { fileName, contents } }));
    const RoadReader &access = wizard->access;

    // Before Next, the page names the file it found and the state is already the one that writes
    // the settings.
    QCOMPARE(access.title(), QStringLiteral("Modem configuration file found"));
    QCOMPARE(access.subtitle(), QStringLiteral("Configuration file: ") + fileName);
    QCOMPARE(access.nextText(), QStringLiteral("Next"));
    QCOMPARE(access.state(), StateModemConfigure);

    QVERIFY2(runConfigurationToItsPage(QStringLiteral("Modem configuration")), wizard->logForFailure());
    QCOMPARE(access.subtitle(), QStringLiteral("Validation successfull"));
    QCOMPARE(access.state(), StateModemResetAfterValidate);
    QVERIFY(access.modemConfigValidated());

    // Reads the simulator's own store: for each setting, the value and the text or integer kind
    // must both match what the file said.
    for (const NvRow &row : kSettings) {
        std::string stored;
        bool text = false;
        QVERIFY2(sim->device->nvValue(row.name.toStdString(), stored, &text), row.name.constData());
        QCOMPARE(QByteArray::fromStdString(stored), row.value);
        QCOMPARE(text, row.text);
    }
    const sim::Transcript &transcript = sim->device->transcript();
    QVERIFY2(transcript.received("nvsets \"VESSEL NAME\"^2c\"Sea Breeze II\"^2c"), transcript.text().c_str());
    // Four nvset and four nvget commands mean one write and one read per setting, with none
    // repeated.
    QCOMPARE(transcript.countReceived(",nvset"), kSettings.size());
    QCOMPARE(transcript.countReceived(",nvget"), kSettings.size());
    QVERIFY2(
        wizard->loggedInOrder({ QStringLiteral("Modem configuration file found"), QStringLiteral("modem configuration"),
                                QStringLiteral("Modem reset"), QStringLiteral("validate modem configuration"),
                                QStringLiteral("verify modem configuration passed") }),
        wizard->logForFailure());
}

void TestModemConfig::settingLostByTheModemFailsTheValidation_data()
{
    QTest::addColumn<NvRows>("settings");
    QTest::addColumn<NvRow>("afterReset"); // what the modem holds under that name after its restart

    QTest::newRow("integer changed") << kSettings << NvRow { "TXPOWER", "3", false };
    // The modem gives up on reading a text that is now an integer: no answer
    // is not an empty text.
    QTest::newRow("empty text not answered")
        << (kSettings + NvRows { { "REMARK", "", true } }) << NvRow { "REMARK", "0", false };
}

void TestModemConfig::settingLostByTheModemFailsTheValidation()
{
    QFETCH(NvRows, settings);
    QFETCH(NvRow, afterReset);
    QVERIFY(startAtConfigSearch({ { QStringLiteral("transceiver.txt"), textConfig(settings) } }));
    // Presses Next directly rather than through runConfigurationToItsPage, so the test can act
    // between the writes and the read-back.
    wizard->pressNext();
    // Between the writes and the read-back the modem restarts; it comes back
    // with one setting changed.
    QVERIFY(sim->device->transcript().waitForReceived(",reset,", wizardroad::kStretchBoundMs));
    sim->device->setNv(afterReset.name.toStdString(), afterReset.value.toStdString(), afterReset.text);
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Modem configuration")), wizard->logForFailure());
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Validation failed"));
    QVERIFY(!wizard->access.modemConfigValidated());
    QVERIFY(wizard->logged(QStringLiteral("verify modem configuration failed")));
}

void TestModemConfig::rejectedFileWritesNothing_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("logLine");

    const QByteArray plain = ConfigFiles::cfgText("KX7730215548", cfgRows(kSettings));
    // XOR with 1 flips the lowest bit, so the checksum misses the right one by exactly one: 100
    // becomes 101, and 101 becomes 100.
    const QByteArray wrongChecksum = QByteArray::number(ConfigFiles::checksumThroughHash(plain) ^ 1);
    QTest::newRow("checksum off by one") << "transceiver.cfg"
                                         << ConfigFiles::cfgFile("KX7730215548", cfgRows(kSettings), wrongChecksum)
                                         << "Modem configuration file rejected: checksum";
    QTest::newRow("empty") << "transceiver.cfg" << QByteArray() << "Modem configuration file rejected: empty";
    // The plain text loses its last byte and is scrambled directly rather than through cfgFile, so
    // no checksum follows it.
    QTest::newRow("cut before its checksum")
        << "transceiver.cfg" << ConfigFiles::scrambled(plain.left(plain.size() - 1))
        << "Modem configuration file rejected: no checksum";
    // A part number other than the two accepted ones. The log line must name it.
    QTest::newRow("made for another modem")
        << "transceiver.cfg" << ConfigFiles::cfgFile("KX9999000001", cfgRows(kSettings))
        << "Modem configuration file rejected: part number: KX9999000001";
    // A validation of nothing would pass and the summary would call the
    // configuration updated.
    QTest::newRow("console lines without a settings line")
        << "transceiver.txt" << QByteArray("# settings of the demo transceiver\r\n\r\nend of settings\r\n")
        << "Modem configuration file rejected: no settings";
    QTest::newRow("empty console lines file")
        << "transceiver.txt" << QByteArray() << "Modem configuration file rejected: no settings";
    QTest::newRow("scrambled list without a setting") << "transceiver.cfg" << ConfigFiles::cfgFile("KX7730215548", {})
                                                      << "Modem configuration file rejected: no settings";
    // The kind "2" is neither text nor integer, so the single row yields nothing to send and the
    // file counts as having no settings.
    QTest::newRow("scrambled list of settings that are never sent")
        << "transceiver.cfg" << ConfigFiles::cfgFile("KX7730215548", { { "MMSI", "2", "48", "128", "1", "1" } })
        << "Modem configuration file rejected: no settings";
}

void TestModemConfig::rejectedFileWritesNothing()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, contents);
    QFETCH(QString, logLine);
    QVERIFY(startAtConfigSearch({ { fileName, contents } }));

    // A rejected file still reaches the configuration page, but with a failed validation.
    QVERIFY2(runConfigurationToItsPage(QStringLiteral("Modem configuration")), wizard->logForFailure());
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Validation failed"));
    QVERIFY2(wizard->logged(logLine), wizard->logForFailure());
    const sim::Transcript &transcript = sim->device->transcript();
    // Nothing was written: no nvset at all, and MMSI is absent from the store, not merely
    // unchanged.
    QCOMPARE(transcript.countReceived(",nvset"), 0);
    std::string stored;
    QVERIFY(!sim->device->nvValue("MMSI", stored));
}

void TestModemConfig::noConfigurationFileGoesOnAfterAReset()
{
    // Without a file, the search ends on a page that already has the state for the reset after
    // validation.
    QVERIFY(startAtConfigSearch({}));
    const RoadReader &access = wizard->access;
    QCOMPARE(access.title(), QStringLiteral("Modem configuration"));
    QCOMPARE(access.subtitle(), QStringLiteral("No modem configuration file found."));
    QCOMPARE(access.nextText(), QStringLiteral("Next"));
    QVERIFY(access.noModemConfig());
    QCOMPARE(access.state(), StateModemResetAfterValidate);
    QVERIFY(wizard->logged(QStringLiteral("no modem configuration file")));

    wizard->pressNext();
    // Next starts that reset, and its success leads on to wireless detection.
    QCOMPARE(access.title(), QStringLiteral("Resetting modem"));
    QCOMPARE(access.resetSuccessState(), StateDetectWireless);
}

void TestModemConfig::severalConfigurationFilesEndTheProgram()
{
    // Two files end the stretch even though the second one holds no settings, because the count is
    // judged before any file is read.
    QVERIFY(startAtConfigSearch({ { QStringLiteral("a.txt"), textConfig(kSettings) },
                                  { QStringLiteral("b.cfg"), ConfigFiles::cfgFile("KX7730215548", {}) } }));
    QCOMPARE(wizard->access.title(), QStringLiteral("Modem configuration aborted"));
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Multiple modem configuration files found."));
    QVERIFY(wizard->logged(QStringLiteral("too many configuration files")));
    wizard->pressNext();
    // The end page records a single result of 0, and no setting was written.
    QCOMPARE(wizard->view.endResults, QVector<int> { 0 });
    QCOMPARE(sim->device->transcript().countReceived(",nvset"), 0);
}

// The stretch runs again in one process when the wireless module's update port
// cannot be found; the second validation compares against its own writes only.
void TestModemConfig::secondPassIsJudgedOnItsOwnWrites()
{
    limits.waits.bootScans = 1; // one look for the update port
    // The bundle holds a configuration and a wireless image, so the road passes the configuration
    // and goes on to the wireless stretch.
    QVERIFY(startRoad(SimFixture::fastOptions(),
                      { { kConfigDir + QStringLiteral("transceiver.txt"), textConfig(kSettings) },
                        { QStringLiteral("UpdateFiles/wireless_firmware/180300_01_00_01.img"),
                          SimFixture::modemImage("180300.01.00.01", 3000) } }));
    QVERIFY(reachConfigSearch());
    QVERIFY(runConfigurationToItsPage(QStringLiteral("Modem configuration")));
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Validation successfull"));
    QVERIFY(reachWirelessStretch());
    QCOMPARE(wizard->access.title(), QStringLiteral("Wireless module firmware update file found"));

    // The update port is no longer listed: the modem is reset, and its
    // configuration found again.
    qputenv("AIS_UPDATER_PORTS", QByteArray());
    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Modem configuration file found")),
             wizard->logForFailure());
    QVERIFY(
        wizard->loggedInOrder({ QStringLiteral("Reason: no update port found"), QStringLiteral("Connecting - retry"),
                                QStringLiteral("Modem configuration file found") }));
    QVERIFY(runConfigurationToItsPage(QStringLiteral("Modem configuration")));
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Validation successfull"));
    // The validation counts only the four settings of the second pass, while the transcript keeps
    // both passes and shows 8 nvset commands.
    QCOMPARE(wizard->access.modemConfigCount(), kSettings.size());
    QCOMPARE(sim->device->transcript().countReceived(",nvset"), 2 * kSettings.size());
}

// Started from a desktop menu, the working folder is the home folder: the
// bundle beside the program is read instead.
void TestModemConfig::configurationFromTheProgramFolder()
{
    // The program folder is filled before the device starts. The QTemporaryDir removes it when the
    // case ends.
    QTemporaryDir programFolder;
    QVERIFY(programFolder.isValid());
    const QDir program(programFolder.path());
    QVERIFY(program.mkpath(kConfigDir));
    QFile config(program.filePath(kConfigDir + QStringLiteral("transceiver.txt")));
    QVERIFY(config.open(QIODevice::WriteOnly) && config.write(textConfig(kSettings)) > 0);
    config.close();
    QVERIFY(startDevice(SimFixture::fastOptions()));
    // The fixture's UpdateFiles in the working folder must go, so the search falls through to the
    // program folder. rmdir only succeeds on an empty folder.
    QVERIFY(QDir::current().rmdir(QStringLiteral("UpdateFiles"))); // the fixture's
    // Set before makeRoad so the road is built with both folders, working folder first.
    bundleFolders = QStringList { QDir::currentPath(), programFolder.path() };
    makeRoad();
    QVERIFY(reachConfigSearch());

    QCOMPARE(wizard->access.title(), QStringLiteral("Modem configuration file found"));
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Configuration file: transceiver.txt"));
    QVERIFY2(runConfigurationToItsPage(QStringLiteral("Modem configuration")), wizard->logForFailure());
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Validation successfull"));
    std::string stored;
    QVERIFY(sim->device->nvValue("CALLSIGN", stored));
    QCOMPARE(stored, std::string("MBCD7"));
    // The log names the folder in which the file was actually found.
    QVERIFY(wizard->logged(QStringLiteral("Update files folder: ") + program.filePath(QStringLiteral("UpdateFiles"))));
}

void TestModemConfig::endPageNamesWhereFilesWereLookedFor_data()
{
    QTest::addColumn<QString>("bundleIn"); // "working", "program" or empty: neither holds UpdateFiles/

    QTest::newRow("working folder") << QStringLiteral("working");
    QTest::newRow("program folder") << QStringLiteral("program");
    QTest::newRow("neither folder") << QString();
}

// An UpdateFiles folder with nothing in it, or none at all: the last page says
// where the program looked, and so does the log.
void TestModemConfig::endPageNamesWhereFilesWereLookedFor()
{
    QFETCH(QString, bundleIn);
    QTemporaryDir programFolder;
    QVERIFY(programFolder.isValid());
    QVERIFY(startDevice(SimFixture::fastOptions()));
    const QString working = QDir::currentPath();
    const QString program = programFolder.path();
    // Without a bundle, root is the program folder, but only the branches for a non-empty bundleIn
    // use it.
    const QString root = bundleIn == QStringLiteral("working") ? working : program;
    // Removes the fixture's folder so that only the folder this row creates, if any, exists.
    QVERIFY(QDir(working).rmdir(QStringLiteral("UpdateFiles"))); // the fixture's
    if (!bundleIn.isEmpty())
        QVERIFY(QDir(root).mkpath(QStringLiteral("UpdateFiles")));
    bundleFolders = QStringList { working, program };
    makeRoad();

    const QStringList pages = wizardroad::pressNextUntil(*wizard, { QStringLiteral("No update files found") });
    // value() on an empty list gives an empty string, so a road that never reached this page fails
    // the comparison instead of indexing out of range.
    QCOMPARE(pages.value(pages.size() - 1), QStringLiteral("No update files found"));
    const QString updateFiles = QDir(root).filePath(QStringLiteral("UpdateFiles"));
    const QString pageLine = bundleIn.isEmpty()
        ? QStringLiteral("There is no UpdateFiles folder in %1 or %2.").arg(working, program)
        : QStringLiteral("Update files were looked for in %1.").arg(updateFiles);
    const QString logLine = bundleIn.isEmpty()
        ? QStringLiteral("No UpdateFiles folder in: %1, %2").arg(working, program)
        : QStringLiteral("Update files folder: ") + updateFiles;
    QCOMPARE(wizard->access.pageLines().mid(1, 2),
             QStringList({ QStringLiteral("Contact your supplier for support."), pageLine }));
    QVERIFY2(wizard->logged(logLine), wizard->logForFailure());
}

AIS_TEST_CLASS(TestModemConfig)
#include "test_modemconfig.moc"
