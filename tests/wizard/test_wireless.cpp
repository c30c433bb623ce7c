// The wireless module's stretch when things go wrong, through the real dialog
// against the simulated transceiver: a module that refuses every file, a file
// name that cannot be announced, a protected file that cannot be prepared. Each
// ends on its page, with a bounded number of attempts and a log line that says
// why.

#include "tests/support/configfiles.h"
#include "tests/support/wizardroad.h"

#include <QtTest>

namespace {

const QString kWirelessFirmwareDir = QStringLiteral("UpdateFiles/wireless_firmware/");
const QString kWirelessConfigDir = QStringLiteral("UpdateFiles/wireless_cfg/");

} // namespace

class TestWireless : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusedImageEndsOnNoResponse();
    void configFileNeverTakenEndsOnConfigurationFailure_data();
    void configFileNeverTakenEndsOnConfigurationFailure();
    void protectedFileThatCannotBePreparedIsNeverSent();
    void emptyFileIsAFileError_data();
    void emptyFileIsAFileError();
    void noUpdatePortResetsTheModemAndRunsItsStretchAgain_data();
    void moduleThatNeverAsksForTheFileEndsOnUpdateFailed_data();
    void moduleThatNeverAsksForTheFileEndsOnUpdateFailed();
    void silentModuleSkipsToTheSummary();
    void refusalIsFinalForItsAnnouncement();
    void noUpdatePortResetsTheModemAndRunsItsStretchAgain();

private:
    // Starts the dialog on a bundle without modem files and walks it to the
    // first page of the wireless stretch.
    bool startAtWirelessStretch(const sim::Options &options, const QMap<QString, QByteArray> &files);

};

void TestWireless::init()
{
    setUp();
    // A refused announcement waits out the whole answer window.
    deviceWaits().announcementAnswerMs = 1500;
}

void TestWireless::cleanup()
{
    tearDown();
}

bool TestWireless::startAtWirelessStretch(const sim::Options &options, const QMap<QString, QByteArray> &files)
{
    if (!startDialog(options, files))
        return false;
    const QStringList pages = wizardroad::pressNextUntil(
        *wizard, { QStringLiteral("Wireless module firmware update file found"),
                   QStringLiteral("Wireless firmware update aborted") });
    return !pages.isEmpty() && pages.last().startsWith(QStringLiteral("Wireless"));
}

// The application image is announced at most eleven times in a run; the
// counter lives for the whole process, so the test starts it near its end.
void TestWireless::refusedImageEndsOnNoResponse()
{
    sim::Options options = SimFixture::fastOptions();
    options.refuseFiles = true;
    QVERIFY(startAtWirelessStretch(options, { { kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img"),
                                                SimFixture::modemImage("180300.01.00.01", 5000) } }));
    appTransferRetries = 9;

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Application module no response, update incomplete")),
             wizard->logForFailure());
    WizardTestAccess &access = wizard->access;
    QCOMPARE(access.subtitle(), QStringLiteral("Disonnect USB and power cycle before retrying"));
    QCOMPARE(access.nextText(), QStringLiteral("Close"));
    QCOMPARE(access.state(), StateNoResponse);
    QCOMPARE(wizard->countLogged(QStringLiteral("Updating - retry")), 1);
    QCOMPARE(wizard->countLogged(QStringLiteral("No response from device")), 2);
    // The reason comes on the line before each retry or failure.
    const QStringList lines = wizard->logLines();
    const int failure = int(lines.indexOf(QStringLiteral("Updating - application module no response")));
    QCOMPARE(lines.value(failure - 1), QStringLiteral("Reason: the module refused /upd/180300"));
    QVERIFY(wizard->logged(QStringLiteral("Updating - application module no response")));
    QCOMPARE(sim->device->transcript().countReceived("$PQVM,FTS,"), 2);
    QVERIFY(sim->device->files().empty());

    wizard->pressNext();
    QCOMPARE(access.title(), QStringLiteral("No response"));
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    wizard->pressNext();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 27);
}

void TestWireless::configFileNeverTakenEndsOnConfigurationFailure_data()
{
    QTest::addColumn<bool>("moduleRefuses");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("announcements");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("reason");

    QTest::newRow("module refuses every announcement")
        << true << "net.cfg" << 10 << "No response from device" << "Reason: the module refused /cfg/net.cfg";
    // A name with a field separator would change the sentence: it is never sent.
    QTest::newRow("name with a comma") << false << "a,b.cfg" << 0
                                       << "File name cannot be sent to the module: /cfg/a,b.cfg"
                                       << "Reason: the file name cannot be sent: /cfg/a,b.cfg";
    QTest::newRow("name with a checksum mark") << false << "a*b.cfg" << 0
                                               << "File name cannot be sent to the module: /cfg/a*b.cfg"
                                               << "Reason: the file name cannot be sent: /cfg/a*b.cfg";
}

void TestWireless::configFileNeverTakenEndsOnConfigurationFailure()
{
    QFETCH(bool, moduleRefuses);
    QFETCH(QString, fileName);
    QFETCH(int, announcements);
    QFETCH(QString, logLine);
    QFETCH(QString, reason);
    sim::Options options = SimFixture::fastOptions();
    options.refuseFiles = moduleRefuses;
    QVERIFY(startAtWirelessStretch(options, { { kWirelessConfigDir + fileName, "mode=1\n" } }));

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Wireless module configuration failure")),
             wizard->logForFailure());
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Please check configuration files and retry"));
    QCOMPARE(wizard->countLogged(QStringLiteral("Wireless config updating failure")), 10);
    QCOMPARE(wizard->countLogged(logLine), 10);
    QCOMPARE(wizard->countLogged(reason), 10);
    QVERIFY(wizard->logged(QStringLiteral("Wireless configuration failure")));
    QCOMPARE(sim->device->transcript().countReceived("$PQVM,FTS,"), announcements);
    QVERIFY(sim->device->files().empty());
}

// The prepared copy cannot be made (a directory stands where it goes): the
// scrambled file must not be sent in its place, or the module would keep the
// scrambled bytes as its configuration.
void TestWireless::protectedFileThatCannotBePreparedIsNeverSent()
{
    QVERIFY(startAtWirelessStretch(SimFixture::fastOptions(),
                                   { { kWirelessConfigDir + QStringLiteral("wifi.cfg"),
                                       ConfigFiles::protectedWirelessFile("header", "ssid=harbour\n") } }));
    QVERIFY(QDir().mkdir(QStringLiteral("wcdf.tmp")));

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update incomplete")), wizard->logForFailure());
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Unable to access update file."));
    QVERIFY(wizard->logged(QStringLiteral("Wireless configuration file cannot be prepared: wifi.cfg")));
    QVERIFY(wizard->logged(QStringLiteral("Updating - file error")));
    QCOMPARE(wizard->access.state(), StateComplete);
    QVERIFY(!sim->device->transcript().received("$PQVM,FTS,"));
}

void TestWireless::emptyFileIsAFileError_data()
{
    QTest::addColumn<QString>("file");

    QTest::newRow("application image") << kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img");
    QTest::newRow("configuration file") << kWirelessConfigDir + QStringLiteral("net.cfg");
}

// Sent, an empty file would end on "Unable to access update port.": the
// bundle's fault is named as what it is, and nothing is announced.
void TestWireless::emptyFileIsAFileError()
{
    QFETCH(QString, file);
    QVERIFY(startAtWirelessStretch(SimFixture::fastOptions(), { { file, QByteArray() } }));

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update incomplete")), wizard->logForFailure());
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Unable to access update file."));
    QVERIFY(wizard->loggedInOrder({ QStringLiteral("Wireless file unusable: ") + file + QStringLiteral(" is empty"),
                                    QStringLiteral("Updating - file error") }));
    QVERIFY(!sim->device->transcript().received("$PQVM,FTS,"));
}

void TestWireless::noUpdatePortResetsTheModemAndRunsItsStretchAgain_data()
{
    QTest::addColumn<QString>("file");

    QTest::newRow("application image") << kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img");
    QTest::newRow("configuration file") << kWirelessConfigDir + QStringLiteral("net.cfg");
}

// The device's port has gone from the list (a replugged cable that has not come
// back yet): the wizard rescans while its budget lasts, then resets the modem
// through the port it still holds and runs the modem's stretch again.
void TestWireless::noUpdatePortResetsTheModemAndRunsItsStretchAgain()
{
    QFETCH(QString, file);
    QVERIFY(startAtWirelessStretch(SimFixture::fastOptions(),
                                   { { file, SimFixture::modemImage("180300.01.00.01", 3000) } }));
    WizardTestAccess &access = wizard->access;
    QVERIFY(!access.bootPortFound());
    const QByteArray ports = qgetenv("AIS_UPDATER_PORTS");
    qputenv("AIS_UPDATER_PORTS", QByteArray());
    access.setBootScansLeft(3);

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Modem configuration")), wizard->logForFailure());
    qputenv("AIS_UPDATER_PORTS", ports);
    QCOMPARE(access.subtitle(), QStringLiteral("No modem configuration file found."));
    QVERIFY2(wizard->loggedInOrder({ QStringLiteral("Connecting - retry"), QStringLiteral("Modem reset"),
                                     QStringLiteral("Modem port available"),
                                     QStringLiteral("no modem configuration file") }),
             wizard->logForFailure());
    QVERIFY(!sim->device->transcript().received("$PQVM,FTS,"));
}

void TestWireless::moduleThatNeverAsksForTheFileEndsOnUpdateFailed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("chatterMs");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("retryState");

    // The image gets six tries, whatever the modem's own tries left behind.
    QTest::newRow("application image") << kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img") << 0 << 5
                                       << int(StateWirelessAppTransfer);
    QTest::newRow("application image, module chattering meanwhile")
        << kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img") << 300 << 5 << int(StateWirelessAppTransfer);
    QTest::newRow("configuration file") << kWirelessConfigDir + QStringLiteral("net.cfg") << 0 << 9
                                        << int(StateWirelessConfigTransfer);
}

// A module that takes the file and then never asks for it with "C": each try
// ends when the sender stops waiting, and the budget ends the tries.
void TestWireless::moduleThatNeverAsksForTheFileEndsOnUpdateFailed()
{
    QFETCH(QString, file);
    QFETCH(int, chatterMs);
    QFETCH(int, retries);
    QFETCH(int, retryState);
    sim::Options options = SimFixture::fastOptions();
    options.fileStartNever = true;
    options.fileChatterMs = chatterMs;
    QVERIFY(startAtWirelessStretch(options, { { file, SimFixture::modemImage("180300.01.00.01", 3000) } }));
    xmodemStartTimeoutMs = 1000;

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update failed")), wizard->logForFailure());
    WizardTestAccess &access = wizard->access;
    QCOMPARE(access.subtitle(), QStringLiteral("It has not been possible to update your AIS."));
    QCOMPARE(access.nextText(), QStringLiteral("Cancel"));
    QVERIFY(access.retryVisible());
    QCOMPARE(int(access.retryState()), retryState);
    QCOMPARE(access.state(), StateComplete);
    QCOMPARE(wizard->countLogged(QStringLiteral("Updating - retry")), retries);
    QVERIFY(wizard->loggedInOrder({ QStringLiteral("Reason: no start (\"C\") from the receiver within 1000 ms"),
                                    QStringLiteral("Updating - failed") }));
    QCOMPARE(sim->device->transcript().countReceived("$PQVM,FTS,"), retries + 1);
    QVERIFY(!QFile::exists(QStringLiteral("wcdf.tmp")));
}

void TestWireless::silentModuleSkipsToTheSummary()
{
    sim::Options options = SimFixture::fastOptions();
    options.wirelessSilent = true;
    QVERIFY(startDialog(options, { { kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img"),
                                     SimFixture::modemImage("180300.01.00.01", 3000) } }));
    const QStringList pages = wizardroad::pressNextUntil(*wizard, { QStringLiteral("Update complete") });
    // No page of the wireless stretch: its silence leads on to the summary by itself.
    QCOMPARE(pages.mid(2), QStringList({ QStringLiteral("Modem firmware update aborted"),
                                         QStringLiteral("Modem configuration"), QStringLiteral("Update complete") }));
    QCOMPARE(wizard->access.pageLines().value(1), QStringLiteral("Modem version: 140201.01.02.03 not updated."));
    QCOMPARE(wizard->access.pageLines().value(2), QStringLiteral("Modem configuration not updated."));
    QVERIFY2(wizard->access.pageLines().filter(QStringLiteral("Wireless")).isEmpty(),
             qPrintable(wizard->access.plainText()));
    QVERIFY(!wizard->logged(QStringLiteral("wireless firmware up to date")));
    QCOMPARE(sim->device->transcript().countReceived("$PQVM,EPV,Q"), 5);
    QVERIFY(!sim->device->transcript().received("$PQVM,FTS,"));
}

// A module that refuses and then accepts within one answer window: the refusal
// stands, so no sender is started behind the wizard's back.
void TestWireless::refusalIsFinalForItsAnnouncement()
{
    sim::Options options = SimFixture::fastOptions();
    options.refuseThenAcceptMs = 300;
    QVERIFY(startAtWirelessStretch(options, { { kWirelessConfigDir + QStringLiteral("net.cfg"), "mode=1\n" } }));

    wizard->pressNext();
    QVERIFY2(QTest::qWaitFor([this] { return wizard->logged(QStringLiteral("Wireless config updating failure")); },
                             wizardroad::kStretchBoundMs),
             wizard->logForFailure());
    QVERIFY2(sim->device->transcript().sent("$PQVM,FTA,1"), sim->device->transcript().text().c_str());
    QVERIFY(!wizard->access.xmodemThread());
    QVERIFY(wizard->loggedInOrder(
        { QStringLiteral("No response from device"), QStringLiteral("Wireless config updating failure") }));
}

QTEST_MAIN(TestWireless)
#include "test_wireless.moc"
