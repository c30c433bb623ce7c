// An update cut off, then the program started again on the same device. The
// first run is cut by the device vanishing at a chosen point (or by the user
// closing the program); the device is then restarted, keeping what it stored,
// and a second run of the program (a new road, with the limits of a fresh
// start) must finish the job: a modem left in its
// bootloader takes the "NOAPP" road without a boot command and ends up with
// the whole image, a wireless module ends up with every file whole.

#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {

const QString kModemImagePath = QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img");
const QString kWirelessImagePath = QStringLiteral("UpdateFiles/wireless_firmware/180300_01_00_01.img");
const QString kWirelessConfigPath = QStringLiteral("UpdateFiles/wireless_cfg/net.cfg");
const QStringList kEndPages = { QStringLiteral("Update complete") };
// The pages a cut-off transfer may end its run on: the failure pages of the
// transfer states and of the retries they lead to.
const QStringList kFailurePages = { QStringLiteral("Update failed"), QStringLiteral("Update incomplete"),
                                    QStringLiteral("Failed to connect for update"),
                                    QStringLiteral("Application module no response, update incomplete"),
                                    QStringLiteral("Wireless module configuration failure") };

// Twenty whole blocks: the device's copy has no padding to tell apart.
QByteArray modemImage()
{
    return SimFixture::unpaddedImage("140201.01.02.04", 20 * 1024);
}

QByteArray wirelessImage()
{
    return SimFixture::unpaddedImage("180300.01.00.01", 10 * 1024 - 300);
}

// A plain (unprotected) configuration of five blocks, sent as it is.
QByteArray wirelessConfig()
{
    QByteArray config;
    for (int line = 0; config.size() < 5 * 1024 - 100; ++line)
        config += "route" + QByteArray::number(line) + "=10.0." + QByteArray::number(line % 250) + ".1\n";
    return config;
}

bool waitForRestOn(RoadDriver &wizard, const QStringList &titles)
{
    return QTest::qWaitFor(
        [&] { return wizard.access.nextVisible() && !wizard.access.busy() && titles.contains(wizard.access.title()); },
        wizardroad::kStretchBoundMs);
}

} // namespace

Q_DECLARE_METATYPE(sim::Vanish)

class TestRecovery : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void modemUpdateCutOffThenRunAgain_data();
    void modemUpdateCutOffThenRunAgain();
    void wirelessTransferCutOffThenRunAgain_data();
    void wirelessTransferCutOffThenRunAgain();

private:
    bool startDevice(const sim::Options &options);
    // A run of the program; the first one ends at its transfer's first failure.
    void startRun(bool firstRun);
    // The program ends (its window closed), the device is switched off and on.
    bool restartDevice();
};

void TestRecovery::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void TestRecovery::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
}

void TestRecovery::cleanup()
{
    tearDown();
}

// The updater finds the device through a link that stays the same across its
// restarts, as a serial port's name does.
bool TestRecovery::startDevice(const sim::Options &options)
{
    sim::Options linked = options;
    const QString link = sim->workDir.filePath(QStringLiteral("ttyAIS"));
    linked.linkPath = link.toStdString();
    if (!sim->start(linked))
        return false;
    qputenv("AIS_UPDATER_PORTS", QString(link + QStringLiteral("=0483")).toUtf8());
    return true;
}

// A new process starts with the sender's and the road's first settings. An
// announcement on a port that has gone waits out its whole answer window.
void TestRecovery::startRun(bool firstRun)
{
    limits = wizardroad::shortLimits();
    limits.device.announcementAnswer = std::chrono::milliseconds(1500);
    if (firstRun) {
        // One failure of the transfer ends the run, as six would.
        limits.attempts.modemTries = 1;
        limits.attempts.transferTries = 1;
    }
    makeRoad();
}

bool TestRecovery::restartDevice()
{
    if (wizard->road && !wizard->road->snapshot().offTheMap.isEmpty()) {
        qWarning("The first run stepped off the road's table: %s", wizard->offTheMap().constData());
        return false;
    }
    wizard.reset();
    sim->device->stop();
    sim->device->configure([](sim::Options &o) { o.vanishAt = sim::Vanish::Never; });
    return sim->device->start();
}

void TestRecovery::modemUpdateCutOffThenRunAgain_data()
{
    QTest::addColumn<sim::Vanish>("moment");
    QTest::addColumn<int>("blocks"); // blocks received before the cut

    QTest::newRow("device gone in the handshake") << sim::Vanish::AfterModemBlocks << 0;
    QTest::newRow("device gone after one block") << sim::Vanish::AfterModemBlocks << 1;
    QTest::newRow("device gone in the middle") << sim::Vanish::AfterModemBlocks << 10;
    QTest::newRow("device gone before EOT") << sim::Vanish::AfterModemBlocks << 20;
    QTest::newRow("program closed in the middle") << sim::Vanish::Never << 10;
}

void TestRecovery::modemUpdateCutOffThenRunAgain()
{
    QFETCH(sim::Vanish, moment);
    QFETCH(int, blocks);
    sim::Options options = SimFixture::fastOptions();
    options.vanishAt = moment;
    options.vanishCount = blocks;
    // At the device's own line speed the transfer lasts long enough to be
    // closed in the middle.
    options.lineRate = moment == sim::Vanish::Never ? 115200 : 0;
    QVERIFY(startDevice(options));
    const QByteArray image = modemImage();
    QVERIFY(sim->writeFile(kModemImagePath, image));
    const sim::Transcript &transcript = sim->device->transcript();

    // First run: the update starts and is cut off.
    startRun(true);
    QCOMPARE(wizardroad::pressNextUntil(*wizard, { QStringLiteral("AIS Class B CS Transceiver found") }).value(2),
             QStringLiteral("AIS Class B CS Transceiver found"));
    wizard->pressNext();
    if (moment == sim::Vanish::Never) {
        const std::string accepted = "block " + std::to_string(blocks) + " (1024 bytes) ACK";
        QVERIFY(QTest::qWaitFor([&] { return transcript.hasEvent(accepted); }, wizardroad::kStretchBoundMs));
        wizard->road.reset(); // the window closed during the transfer: the program ends
        QVERIFY2(transcript.waitForEvent("transfer cancelled by the sender", 10000), transcript.text().c_str());
    } else {
        QVERIFY2(waitForRestOn(*wizard, kFailurePages), wizard->logForFailure());
        QVERIFY2(transcript.hasEvent("vanished "), transcript.text().c_str());
        QVERIFY(!wizard->logged(QStringLiteral("Updating - complete")));
        QVERIFY(wizard->access.retryVisible() || wizard->access.copyLogOffered());
    }
    QVERIFY(sim->device->modemImage().empty());
    const int bootCommands = transcript.countReceived("bootcmd");
    QCOMPARE(bootCommands, 1);

    // Second run, on the device switched off and on: it is still in its bootloader.
    QVERIFY(restartDevice());
    startRun(false);
    const QStringList pages = wizardroad::pressNextUntil(*wizard, { QStringLiteral("Modem configuration") });
    QCOMPARE(pages.mid(2),
             QStringList({ QStringLiteral("AIS Class B Transceiver found"), QStringLiteral("Modem update complete"),
                           QStringLiteral("Modem configuration") }));
    QCOMPARE(transcript.countReceived("bootcmd"), bootCommands);
    QVERIFY2(wizard->loggedInOrder({ QStringLiteral("Detecting AIS - found"), QStringLiteral("NOAPP"),
                                     QStringLiteral("Connecting - connected"), QStringLiteral("Updating - complete"),
                                     QStringLiteral("Modem port available") }),
             wizard->logForFailure());
    QVERIFY(!wizard->logged(QStringLiteral("Booting")));
    QCOMPARE(QByteArray::fromStdString(sim->device->modemImageWithoutPadding()), image);
    QCOMPARE(QByteArray::fromStdString(sim->device->appVersion()), QByteArray("140201.01.02.04"));
}

void TestRecovery::wirelessTransferCutOffThenRunAgain_data()
{
    QTest::addColumn<bool>("withImage"); // the image is sent first, then the configuration
    QTest::addColumn<int>("blocks"); // blocks of the first file received before the cut

    QTest::newRow("application image cut in the middle") << true << 5;
    QTest::newRow("configuration file cut in the middle") << false << 2;
}

// The module never keeps a file it did not get whole; the second run sends
// what is missing, and the module ends up with every file whole.
void TestRecovery::wirelessTransferCutOffThenRunAgain()
{
    QFETCH(bool, withImage);
    QFETCH(int, blocks);
    sim::Options options = SimFixture::fastOptions();
    options.vanishAt = sim::Vanish::AfterFileBlocks;
    options.vanishCount = blocks;
    QVERIFY(startDevice(options));
    const QByteArray image = wirelessImage();
    const QByteArray config = wirelessConfig();
    if (withImage)
        QVERIFY(sim->writeFile(kWirelessImagePath, image));
    QVERIFY(sim->writeFile(kWirelessConfigPath, config));
    const sim::Transcript &transcript = sim->device->transcript();

    startRun(true);
    const QString transferPage = withImage ? QStringLiteral("Wireless module firmware update file found")
                                           : QStringLiteral("Wireless firmware update aborted");
    QCOMPARE(wizardroad::pressNextUntil(*wizard, { transferPage }).constLast(), transferPage);
    wizard->pressNext();
    QVERIFY2(waitForRestOn(*wizard, kFailurePages), wizard->logForFailure());
    QVERIFY2(transcript.hasEvent("vanished after " + std::to_string(blocks) + " blocks"), transcript.text().c_str());
    QVERIFY(!wizard->logged(QStringLiteral("Application module firmware transfer - complete")));
    QVERIFY(!wizard->logged(QStringLiteral("Updating configuration - transfer complete")));
    QVERIFY(sim->device->files().empty());

    QVERIFY(restartDevice());
    startRun(false);
    const QStringList pages = wizardroad::pressNextUntil(*wizard, kEndPages);
    QCOMPARE(pages.constLast(), QStringLiteral("Update complete"));
    QCOMPARE(pages.contains(QStringLiteral("Transfer complete")), withImage);
    QVERIFY(pages.contains(QStringLiteral("Configuration transfer complete")));
    std::string stored;
    if (withImage) {
        QVERIFY(sim->device->file("/upd/180300", stored));
        QCOMPARE(QByteArray::fromStdString(stored), image);
        QCOMPARE(QByteArray::fromStdString(sim->device->wirelessVersion()), QByteArray("180300.01.00.01"));
    }
    QVERIFY(sim->device->file("/cfg/net.cfg", stored));
    QCOMPARE(QByteArray::fromStdString(stored), config);
    QCOMPARE(int(sim->device->files().size()), withImage ? 2 : 1);
}

AIS_TEST_CLASS(TestRecovery)
#include "test_recovery.moc"
