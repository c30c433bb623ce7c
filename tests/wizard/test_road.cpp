// The whole update road against the simulated transceiver, from "Start" to
// the summary, pressed by a person or run without one: what the user reads page by page,
// what the device holds afterwards (every file byte for byte), the sentences
// it received in order, and the summary of what was updated.

#include "tests/support/configfiles.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QtTest>

namespace {

// The four bundle folders, relative to the simulator's working directory; each image in these
// tests is named after its version with underscores for dots, so 140201_01_02_04.img holds an
// image built for "140201.01.02.04".
const QString kModemFirmwareDir = QStringLiteral("UpdateFiles/modem_firmware/");
const QString kModemConfigDir = QStringLiteral("UpdateFiles/modem_cfg/");
const QString kWirelessFirmwareDir = QStringLiteral("UpdateFiles/wireless_firmware/");
const QString kWirelessConfigDir = QStringLiteral("UpdateFiles/wireless_cfg/");

// The titles at which the attended walk stops: the summary after an update, or the page shown when
// the bundle holds nothing.
const QStringList kEndPages = { QStringLiteral("Update complete"), QStringLiteral("No update files found") };

// The modem lines end in CR LF and set TXPOWER, which the device is later asked for and must hold
// as "2".
const QByteArray kModemConfig = "nvseti \"TXPOWER\",2,1,2,3\r\nnvsets \"CALLSIGN\",\"MBCD7\",1,2,3\r\n";
// Kept with plain LF ends and stored unchanged: 16 bytes for the ip line plus 19 for the mask line
// make the 35 that the net.cfg announcement and log line carry.
const QByteArray kNetConfig = "ip=192.168.1.20\nmask=255.255.255.0\n";
// 23 bytes in clear; the device receives and stores them with CR LF ends, 25 bytes, the size its
// wifi.cfg announcement carries.
const QByteArray kProtectedBody = "ssid=harbour\nchannel=6\n";

// The argument is taken by value, so replace changes only this copy and the constants stay as they
// are; kProtectedBody's two LF ends become CR LF, 23 bytes growing to 25.
QByteArray withCrLf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// Where in the transcript's received lines the first line holding `part` is.
int receivedAt(const sim::Transcript &transcript, const std::string &part)
{
    // The index counts every entry, not just received lines, so indexes from separate calls can be
    // compared for order.
    const std::vector<sim::Entry> entries = transcript.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind == sim::EntryKind::RxLine && entries[i].text.find(part) != std::string::npos)
            return int(i);
    }
    // When no received line holds the part; in the order check this can pass only for the first
    // index, since every later one must exceed it.
    return -1;
}

} // namespace

// setUp, tearDown, sim, wizard, run, limits, makeRoad, startRoad and waitForRunEnd used below all
// come from wizardroad::RoadTest.
class TestRoad : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everythingIsUpdated_data();
    void everythingIsUpdated();
    void everythingUpToDate();
    void summaryOfWhatTheBundleHeld_data();
    void summaryOfWhatTheBundleHeld();

private:
    // Presses Next to the end, or lets an unattended run do it and checks its
    // exit status; the titles of the pages passed.
    QStringList walk(bool unattended, int exitStatus)
    {
        // Attended: Next is pressed until a title from kEndPages shows, and the titles passed are
        // returned, the end page included.
        if (!unattended)
            return wizardroad::pressNextUntil(*wizard, kEndPages);
        // Unattended: a run that never ends, or ends with another status, gives an empty list so
        // the caller's page comparison fails, and the warning prints both values for the log.
        const bool ended = waitForRunEnd();
        if (!ended || run->exitStatus() != exitStatus)
            qWarning("Unattended run: ended %d, exit status %d", ended, run->exitStatus());
        return ended && run->exitStatus() == exitStatus ? pagesWithButtons() : QStringList();
    }
    // Writes into the simulator's working directory; returning success lets each call sit inside
    // QVERIFY.
    bool write(const QString &path, const QByteArray &contents) { return sim->writeFile(path, contents); }
};

void TestRoad::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
}

void TestRoad::cleanup()
{
    tearDown();
}

void TestRoad::everythingIsUpdated_data()
{
    // realWaits chooses between the fixture's cut-short waits and a default RoadLimits; unattended
    // chooses between pressing Next and the unattended run.
    QTest::addColumn<bool>("realWaits");
    QTest::addColumn<bool>("unattended");

    QTest::newRow("waits cut short") << false << false;
    QTest::newRow("waits cut short, unattended") << false << true;
    // Once with every pause and window the device needs, as a customer waits.
    QTest::newRow("the device's own waits") << true << false;
}

void TestRoad::everythingIsUpdated()
{
    QFETCH(bool, realWaits);
    QFETCH(bool, unattended);
    sim::Options options = SimFixture::fastOptions();
    // Each version is one step behind its image in the bundle (modem .03 against .04, wireless .00
    // against .01), so both images are newer and both get sent.
    options.appVersion = "140201.01.02.03";
    options.wirelessVersion = "180300.01.00.00";
    QVERIFY(startDevice(options));
    // Only realWaits rows swap in a default RoadLimits, which is done before makeRoad builds the
    // road.
    if (realWaits)
        limits = RoadLimits();
    const QByteArray modemImage = SimFixture::modemImage("140201.01.02.04", 20000);
    // Built by the same helper as the modem image but 30000 bytes long, the size its announcement
    // for /upd/180300 and its log line carry.
    const QByteArray wirelessImage = SimFixture::modemImage("180300.01.00.01", 30000);
    QVERIFY(write(kModemFirmwareDir + QStringLiteral("140201_01_02_04.img"), modemImage));
    QVERIFY(write(kModemConfigDir + QStringLiteral("transceiver.txt"), kModemConfig));
    QVERIFY(write(kWirelessFirmwareDir + QStringLiteral("180300_01_00_01.img"), wirelessImage));
    QVERIFY(write(kWirelessConfigDir + QStringLiteral("net.cfg"), kNetConfig));
    // The bundle holds wifi.cfg in protected form; what the device must end up holding is the
    // clear body with CR LF ends.
    QVERIFY(write(kWirelessConfigDir + QStringLiteral("wifi.cfg"),
                  ConfigFiles::protectedWirelessFile("wireless settings v3", kProtectedBody)));
    // The road is made only after every file is in place.
    makeRoad(unattended);

    QElapsedTimer road;
    road.start();
    const QStringList pages = walk(unattended, 0);
    // Timing is printed only, never asserted, so the realWaits row cannot fail on its length.
    qInfo("The whole road took %lld ms", road.elapsed());
    const QStringList expectedPages = {
        QStringLiteral("Welcome"),
        QStringLiteral("Connect your AIS device"),
        QStringLiteral("AIS Class B CS Transceiver found"),
        QStringLiteral("Modem update complete"),
        QStringLiteral("Modem configuration file found"),
        QStringLiteral("Modem configuration"),
        QStringLiteral("Wireless module firmware update file found"),
        QStringLiteral("Transfer complete"),
        QStringLiteral("Configuration transfer complete"),
        QStringLiteral("Update complete"),
    };
    QVERIFY2(pages == expectedPages, qPrintable(pages.join(QStringLiteral(" / "))));
    const RoadReader &access = wizard->access;
    const QStringList summary
        = { QStringLiteral("Modem version: 140201.01.02.04 updated."), QStringLiteral("Modem configuration updated."),
            QStringLiteral("Wireless module version: 180300.01.00.01 updated."),
            QStringLiteral("Wireless configuration updated.") };
    QVERIFY2(access.pageLines().mid(1, 4) == summary, qPrintable(access.pageLines().join(QStringLiteral(" / "))));
    QCOMPARE(access.state(), StateComplete);

    QCOMPARE(QByteArray::fromStdString(sim->device->modemImageWithoutPadding()), modemImage);
    std::string value;
    QVERIFY(sim->device->nvValue("TXPOWER", value));
    QCOMPARE(value, std::string("2"));
    std::string stored;
    QVERIFY(sim->device->file("/upd/180300", stored));
    QCOMPARE(QByteArray::fromStdString(stored), wirelessImage);
    QVERIFY(sim->device->file("/cfg/net.cfg", stored));
    QCOMPARE(QByteArray::fromStdString(stored), kNetConfig);
    QVERIFY(sim->device->file("/cfg/wifi.cfg", stored));
    QCOMPARE(QByteArray::fromStdString(stored), withCrLf(kProtectedBody));
    // Exactly the three files checked above: any other stored file, or a file stored twice under
    // another name, makes this fail.
    QCOMPARE(sim->device->files().size(), size_t(3));
    // The relative path is looked up in the working directory, where the prepared copy of the
    // protected file is written before it is sent.
    QVERIFY2(!QFile::exists(QStringLiteral("wcdf.tmp")), "the prepared file outlived its transfer");

    const sim::Transcript &transcript = sim->device->transcript();
    // The configuration files go in the directory's order, which is the file system's.
    const int imageAnnounced = receivedAt(transcript, "$PQVM,FTS,30000,/upd/180300*");
    const int imageInstalled = receivedAt(transcript, "$PQVM,UPD,0,180300*4D");
    const int netAnnounced = receivedAt(transcript, "$PQVM,FTS,35,/cfg/net.cfg*");
    const int wifiAnnounced = receivedAt(transcript, "$PQVM,FTS,25,/cfg/wifi.cfg*");
    const int networkReset = receivedAt(transcript, "$PQVM,UPD,5*6E");
    const int applicationReset = receivedAt(transcript, "$PQVM,UPD,4*6F");
    // Required order: image announced, then installed, then both configuration files in either
    // order (hence min and max), then the network reset, then the application reset; the whole
    // transcript is printed if the order breaks.
    QVERIFY2(imageAnnounced >= 0 && imageAnnounced < imageInstalled
                 && imageInstalled < std::min(netAnnounced, wifiAnnounced)
                 && std::max(netAnnounced, wifiAnnounced) < networkReset && networkReset < applicationReset,
             transcript.text().c_str());
    // What the supplier reads about the run and about every file that went out.
    const QStringList lines = wizard->logLines();
    // The first four log lines sit at fixed positions and are checked one by one.
    QCOMPARE(lines.value(0), QStringLiteral("Welcome screen"));
    QVERIFY2(lines.value(1).startsWith(QStringLiteral("Run: ais-updater 200200.01.00.02, Qt ")),
             qPrintable(lines.value(1)));
    QVERIFY2(lines.value(1).endsWith(QStringLiteral(", working directory ") + QDir::currentPath()
                                     + QStringLiteral(", changed settings: none")),
             qPrintable(lines.value(1)));
    QCOMPARE(lines.value(2), QStringLiteral("Modem access value: built-in default"));
    QCOMPARE(lines.value(3), QStringLiteral("Configuration file key: built-in default"));
    // The log names each file by its bundle path, the path it takes on the device, its size and
    // its SHA-256.
    QVERIFY(wizard->logged(QStringLiteral("File to send: UpdateFiles/wireless_cfg/net.cfg as /cfg/net.cfg, 35 bytes, "
                                          "SHA-256 1a30cd2b2b041c6f90f7664b1256f7dc8ea0e71e0299b74836afc642171fc995")));
    // The modem image is logged without an " as " part, and each image exactly once, so a file
    // logged twice fails the count.
    QCOMPARE(wizard->countLoggedStartingWith(
                 QStringLiteral("File to send: UpdateFiles/modem_firmware/140201_01_02_04.img, 20000 bytes, SHA-256 ")),
             1);
    QCOMPARE(wizard->countLoggedStartingWith(QStringLiteral(
                 "File to send: UpdateFiles/wireless_firmware/180300_01_00_01.img as /upd/180300, 30000 bytes, ")),
             1);
    // The protected file is named and fingerprinted as it is in the bundle,
    // never as its clear text.
    const QByteArray wifi = ConfigFiles::protectedWirelessFile("wireless settings v3", kProtectedBody);
    QVERIFY2(wizard->logged(
                 QStringLiteral("File to send: UpdateFiles/wireless_cfg/wifi.cfg as /cfg/wifi.cfg, %1 bytes, "
                                "SHA-256 %2, sent prepared as wcdf.tmp")
                     .arg(wifi.size())
                     .arg(QString::fromLatin1(QCryptographicHash::hash(wifi, QCryptographicHash::Sha256).toHex()))),
             wizard->logForFailure());
    // The prepared copy never gets a "File to send" line of its own.
    QCOMPARE(wizard->countLoggedStartingWith(QStringLiteral("File to send: wcdf.tmp")), 0);
    // The two "Wireless config updating" entries are one per configuration file, between the
    // image's update and the resets.
    QVERIFY2(wizard->loggedInOrder(
                 { QStringLiteral("Detecting wireless"), QStringLiteral("Updating"),
                   QStringLiteral("Application module firmware transfer - complete"),
                   QStringLiteral("Application module update"), QStringLiteral("Wireless config updating"),
                   QStringLiteral("Updating configuration file transfer"), QStringLiteral("Wireless config updating"),
                   QStringLiteral("Updating configuration - transfer complete"), QStringLiteral("Network module reset"),
                   QStringLiteral("Application module reset"), QStringLiteral("Update successful") }),
             wizard->logForFailure());
}

void TestRoad::everythingUpToDate()
{
    // The images carry the versions the fast options give the device, so neither one is newer; the
    // wireless image has a .hex name.
    QVERIFY(startRoad(SimFixture::fastOptions(),
                      { { kModemFirmwareDir + QStringLiteral("140201_01_02_03.img"),
                          SimFixture::modemImage("140201.01.02.03", 3000) },
                        { kWirelessFirmwareDir + QStringLiteral("180300_01_00_00.hex"),
                          SimFixture::modemImage("180300.01.00.00", 3000) } }));

    const QStringList pages = wizardroad::pressNextUntil(*wizard, kEndPages);
    // The first two pages, Welcome and the connect page, are skipped and the rest compared in
    // full.
    QCOMPARE(
        pages.mid(2),
        QStringList({ QStringLiteral("AIS Class B CS Transceiver found"), QStringLiteral("Modem configuration"),
                      QStringLiteral("Wireless firmware not updated"),
                      QStringLiteral("Wireless configuration update aborted"), QStringLiteral("Update complete") }));
    QCOMPARE(wizard->access.pageLines().mid(1, 4),
             QStringList({ QStringLiteral("Modem version: 140201.01.02.03 not updated."),
                           QStringLiteral("Modem configuration not updated."),
                           QStringLiteral("Wireless module version: 180300.01.00.00 not updated."),
                           QStringLiteral("Wireless configuration not updated.") }));
    const sim::Transcript &transcript = sim->device->transcript();
    // Nothing was sent: no bootloader command, no announcement, no update command, and no file
    // stored.
    QVERIFY(!transcript.received("bootcmd"));
    QVERIFY(!transcript.received("FTS"));
    QVERIFY(!transcript.received("UPD"));
    QVERIFY(sim->device->files().empty());
}

// The summary's first words depend on whether the bundle held anything at all:
// a bundle with only one kind of file is an update like any other.
void TestRoad::summaryOfWhatTheBundleHeld_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("summary");
    QTest::addColumn<bool>("unattended");

    // An empty file name means nothing is written, so the bundle folders stay empty.
    QTest::newRow("nothing at all") << QString() << QByteArray() << "No update files found"
                                    << QStringList { QStringLiteral("Contact your supplier for support.") } << false;
    QTest::newRow("nothing at all, unattended")
        << QString() << QByteArray() << "No update files found"
        << QStringList { QStringLiteral("Contact your supplier for support.") } << true;
    // A bundle with only a modem configuration still reaches "Update complete", with the modem's
    // two summary lines.
    QTest::newRow("only a modem configuration")
        << kModemConfigDir + QStringLiteral("transceiver.txt") << kModemConfig << "Update complete"
        << QStringList { QStringLiteral("Modem version: 140201.01.02.03 not updated."),
                         QStringLiteral("Modem configuration updated.") }
        << false;
    QTest::newRow("only a wireless configuration")
        << kWirelessConfigDir + QStringLiteral("net.cfg") << kNetConfig << "Update complete"
        << QStringList { QStringLiteral("Modem version: 140201.01.02.03 not updated."),
                         QStringLiteral("Modem configuration not updated."),
                         QStringLiteral("Wireless module version: 180300.01.00.00 not updated."),
                         QStringLiteral("Wireless configuration updated.") }
        << false;
}

void TestRoad::summaryOfWhatTheBundleHeld()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);
    QFETCH(QString, title);
    QFETCH(QStringList, summary);
    QFETCH(bool, unattended);
    QMap<QString, QByteArray> files;
    if (!file.isEmpty())
        files.insert(file, contents);
    QVERIFY(startRoad(SimFixture::fastOptions(), files, unattended));

    // An unattended run must end with status 3 for an empty bundle and 0 for every other row.
    const QStringList pages = walk(unattended, title == QStringLiteral("No update files found") ? 3 : 0);
    QCOMPARE(pages.last(), title);
    QCOMPARE(wizard->access.pageLines().mid(1, summary.size()), summary);
    // "No files" is logged exactly when the row's title is the empty-bundle page.
    QCOMPARE(wizard->logged(QStringLiteral("No files")), title == QStringLiteral("No update files found"));
    wizard->pressNext();
    // Pressing Next on the last page records a single end result of 0 for every row, the empty
    // bundle included; the unattended exit status is checked apart from it.
    QCOMPARE(wizard->view.endResults, QVector<int> { 0 });
}

AIS_TEST_CLASS(TestRoad)
#include "test_road.moc"
