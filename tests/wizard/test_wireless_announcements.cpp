// The wireless module's stretch when an announcement is not taken, along the
// road against the simulated transceiver: a module that refuses every
// file, a file name that cannot be announced, a file that cannot be sent as it
// is. Each ends on its page, with a bounded number of attempts and the reason
// in the log.

#include "files/preparedfile.h"
#include "tests/support/configfiles.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QtTest>

namespace {

const QString kWirelessFirmwareDir = QStringLiteral("UpdateFiles/wireless_firmware/");
const QString kWirelessConfigDir = QStringLiteral("UpdateFiles/wireless_cfg/");

} // namespace

class TestWirelessAnnouncements : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusedImageEndsOnNoResponse();
    void configFileNeverTakenEndsOnConfigurationFailure_data();
    void configFileNeverTakenEndsOnConfigurationFailure();
    void refusalIsFinalForItsAnnouncement();
    void acceptedAnnouncementEndsTheRunOfRefusals();
    void portThatCannotBeOpenedKeepsTheAnnouncementPace();
    void announcementIsLoggedWithItsAnswer_data();
    void announcementIsLoggedWithItsAnswer();
    void protectedFileThatCannotBePreparedIsNeverSent_data();
    void protectedFileThatCannotBePreparedIsNeverSent();
};

void TestWirelessAnnouncements::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
    // A refused announcement waits out the whole answer window.
    limits.device.announcementAnswer = std::chrono::milliseconds(1500);
}

void TestWirelessAnnouncements::cleanup()
{
    tearDown();
}

// The application image is announced at most eleven times in a run; with a
// limit of one restart instead of ten, the road shows the same end in two.
void TestWirelessAnnouncements::refusedImageEndsOnNoResponse()
{
    sim::Options options = SimFixture::fastOptions();
    options.refuseFiles = true;
    limits.attempts.announcements = 1;
    QVERIFY(startAtWirelessStretch(options,
                                   { { kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img"),
                                       SimFixture::modemImage("180300.01.00.01", 5000) } }));

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Application module no response, update incomplete")),
             wizard->logForFailure());
    const RoadReader &access = wizard->access;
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
    wizard->pressNext();
    QCOMPARE(wizard->view.endResults, QVector<int> { 27 });
}

void TestWirelessAnnouncements::configFileNeverTakenEndsOnConfigurationFailure_data()
{
    QTest::addColumn<bool>("moduleRefuses");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("announcements");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("reason");

    QTest::newRow("module refuses every announcement") << true << "net.cfg" << 10 << "No response from device"
                                                       << "Reason: the module refused /cfg/net.cfg";
    // A name with a field separator would change the sentence: it is never sent.
    QTest::newRow("name with a comma") << false << "a,b.cfg" << 0
                                       << "File name cannot be sent to the module: /cfg/a,b.cfg"
                                       << "Reason: the file name cannot be sent: /cfg/a,b.cfg";
    QTest::newRow("name with a checksum mark")
        << false << "a*b.cfg" << 0 << "File name cannot be sent to the module: /cfg/a*b.cfg"
        << "Reason: the file name cannot be sent: /cfg/a*b.cfg";
}

void TestWirelessAnnouncements::configFileNeverTakenEndsOnConfigurationFailure()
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

// A module that refuses and then accepts within one answer window: the refusal
// stands, so no sender is started behind the wizard's back.
void TestWirelessAnnouncements::refusalIsFinalForItsAnnouncement()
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

// Refusals count in a row: a file the module took (and then never asked for)
// ends the run, so the file has ten refusals again before it is given up.
void TestWirelessAnnouncements::acceptedAnnouncementEndsTheRunOfRefusals()
{
    sim::Options options = SimFixture::fastOptions();
    options.acceptOnlyAnnouncement = 5;
    options.fileStartNever = true;
    limits.transfers.startTimeoutMs = 1000;
    limits.device.announcementAnswer = std::chrono::milliseconds(1000);
    QVERIFY(startAtWirelessStretch(options, { { kWirelessConfigDir + QStringLiteral("net.cfg"), "mode=1\n" } }));

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Wireless module configuration failure")),
             wizard->logForFailure());
    QCOMPARE(wizard->countLogged(QStringLiteral("Updating - retry")), 1);
    QCOMPARE(wizard->countLogged(QStringLiteral("Wireless config updating failure")), 4 + 10);
    QCOMPARE(sim->device->transcript().countReceived("$PQVM,FTS,"), 15);
}

// A port that cannot be opened (the device gone with its link) is no quicker
// than a module that does not answer: each attempt takes the announcement's
// windows and says "No response from device", so the ten attempts of a file
// last as long as ten unanswered announcements.
void TestWirelessAnnouncements::portThatCannotBeOpenedKeepsTheAnnouncementPace()
{
    const QString link = sim->workDir.filePath(QStringLiteral("ttyAIS"));
    sim::Options options = SimFixture::fastOptions();
    options.linkPath = link.toStdString();
    options.vanishAt = sim::Vanish::OnAnnouncement;
    const int announcementMs = 300 + 700; // the quieting and the answer window
    limits.device.announcementAnswer = std::chrono::milliseconds(700);
    QVERIFY(startDevice(options, { { kWirelessConfigDir + QStringLiteral("net.cfg"), "mode=1\n" } }));
    qputenv("AIS_UPDATER_PORTS", QString(link + QStringLiteral("=0483")).toUtf8());
    makeRoad();
    QVERIFY2(reachWirelessStretch(), wizard->logForFailure());

    QElapsedTimer clock;
    clock.start();
    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Wireless module configuration failure")),
             wizard->logForFailure());
    QVERIFY2(clock.elapsed() >= 10 * announcementMs, QByteArray::number(clock.elapsed()).constData());
    QCOMPARE(wizard->countLogged(QStringLiteral("No response from device")), 10);
    QCOMPARE(wizard->countLoggedStartingWith(QStringLiteral("Reason: the port ") + link
                                             + QStringLiteral(" cannot be opened")),
             9);
    QCOMPARE(sim->device->transcript().countReceived("$PQVM,FTS,"), 1);
}

void TestWirelessAnnouncements::announcementIsLoggedWithItsAnswer_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("moduleRefuses");
    QTest::addColumn<int>("answerDelayMs");
    QTest::addColumn<QString>("announced");
    QTest::addColumn<QString>("answer");

    const QByteArray image = SimFixture::modemImage("180300.01.00.01", 3000);
    QTest::newRow("image, accepted")
        << kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img") << image << false << 100
        << "File announced: /upd/180300, 3000 bytes, from UpdateFiles/wireless_firmware/180300_01_00_01.img"
        << "Announcement answer: accepted";
    QTest::newRow("configuration file, refused")
        << kWirelessConfigDir + QStringLiteral("net.cfg") << QByteArray("mode=1\n") << true << 100
        << "File announced: /cfg/net.cfg, 7 bytes, from UpdateFiles/wireless_cfg/net.cfg"
        << "Announcement answer: refused";
    // The answer comes after the window has closed.
    QTest::newRow("configuration file, no answer")
        << kWirelessConfigDir + QStringLiteral("net.cfg") << QByteArray("mode=1\n") << false << 3000
        << "File announced: /cfg/net.cfg, 7 bytes, from UpdateFiles/wireless_cfg/net.cfg"
        << "Announcement answer: none within 1500 ms";
    // The prepared copy is sent: the line names the bundle's file it was made
    // from (its body, each LF sent as CR LF), wherever the copy is kept.
    QTest::newRow("protected configuration file, accepted")
        << kWirelessConfigDir + QStringLiteral("wifi.cfg")
        << ConfigFiles::protectedWirelessFile("header", "ssid=harbour\n") << false << 100
        << "File announced: /cfg/wifi.cfg, 14 bytes, prepared from UpdateFiles/wireless_cfg/wifi.cfg as "
        << "Announcement answer: accepted";
}

// The supplier reads each announcement and what the module made of it.
void TestWirelessAnnouncements::announcementIsLoggedWithItsAnswer()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(bool, moduleRefuses);
    QFETCH(int, answerDelayMs);
    QFETCH(QString, announced);
    QFETCH(QString, answer);
    sim::Options options = SimFixture::fastOptions();
    options.refuseFiles = moduleRefuses;
    options.fileAnswerDelayMs = answerDelayMs;
    QVERIFY(startAtWirelessStretch(options, { { file, content } }));

    wizard->pressNext();
    QVERIFY2(QTest::qWaitFor([&] { return wizard->logged(answer); }, wizardroad::kStretchBoundMs),
             wizard->logForFailure());
    const QStringList lines = wizard->logLines();
    const int answerAt = int(lines.indexOf(answer));
    QVERIFY2(answerAt > 0 && lines.at(answerAt - 1).startsWith(announced), wizard->logForFailure());
}

void TestWirelessAnnouncements::protectedFileThatCannotBePreparedIsNeverSent_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("directoryInTheWay");
    QTest::addColumn<QString>("reason");

    // The scrambled file must not be sent in place of its prepared copy, or
    // the module would keep the scrambled bytes as its configuration.
    QTest::newRow("a directory stands wherever the prepared copy could go")
        << QByteArray("ssid=harbour\n") << true
        << QStringLiteral("Wireless configuration file cannot be prepared: wifi.cfg");
    // Nothing to send: an empty file ended on the sender's port error, with
    // the module left waiting for the file it had been told of.
    QTest::newRow("nothing between the header and the checksum")
        << QByteArray() << false << QStringLiteral("Wireless configuration file prepares to nothing: wifi.cfg");
}

void TestWirelessAnnouncements::protectedFileThatCannotBePreparedIsNeverSent()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, directoryInTheWay);
    QFETCH(QString, reason);
    QVERIFY(startAtWirelessStretch(
        SimFixture::fastOptions(),
        { { kWirelessConfigDir + QStringLiteral("wifi.cfg"), ConfigFiles::protectedWirelessFile("header", body) } }));
    // A directory where the prepared copy goes, in the working folder and in
    // this user's private folder: the copy can be written nowhere.
    const QString privatePath = directoryInTheWay ? privatePreparedConfigPath() : QString();
    const auto removePrivateDirectory = qScopeGuard([&] {
        if (!privatePath.isEmpty())
            QDir().rmdir(privatePath);
    });
    if (directoryInTheWay) {
        QVERIFY(QDir().mkdir(QStringLiteral("wcdf.tmp")));
        QVERIFY(!privatePath.isEmpty());
        QVERIFY(QDir().mkdir(privatePath));
    }

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update incomplete")), wizard->logForFailure());
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Unable to access update file."));
    QVERIFY2(wizard->loggedInOrder({ reason, QStringLiteral("Updating - file error") }), wizard->logForFailure());
    QCOMPARE(wizard->access.state(), StateComplete);
    QVERIFY(!sim->device->transcript().received("$PQVM,FTS,"));
    QVERIFY(!QFileInfo(QStringLiteral("wcdf.tmp")).isFile());
}

AIS_TEST_CLASS(TestWirelessAnnouncements)
#include "test_wireless_announcements.moc"
