// Garbage on the application port while the road is walked from end to end:
// junk lines around every answer (noise, an answer with a wrong checksum,
// another talker's sentence, a "$PQVM" line with a code to be ignored), a line
// of random bytes before every answer, 10 kB without a line end before every
// answer. The road still ends on its summary, and nothing wrong reaches the
// device: it holds the bundle's image, settings and files, byte for byte, and
// heard no command made of junk.

#include "tests/support/configfiles.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {

const QString kModemImagePath = QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img");
const QString kModemConfigPath = QStringLiteral("UpdateFiles/modem_cfg/transceiver.txt");
const QString kWirelessImagePath = QStringLiteral("UpdateFiles/wireless_firmware/180300_01_00_01.img");
const QString kNetConfigPath = QStringLiteral("UpdateFiles/wireless_cfg/net.cfg");
const QString kWifiConfigPath = QStringLiteral("UpdateFiles/wireless_cfg/wifi.cfg");
const QByteArray kModemConfig = "nvseti \"TXPOWER\",2,1,2,3\r\nnvsets \"CALLSIGN\",\"MBCD7\",1,2,3\r\n";
const QByteArray kNetConfig = "ip=192.168.1.20\nmask=255.255.255.0\n";
const QByteArray kWifiBody = "ssid=harbour\nchannel=6\n";

const QStringList kRoad = {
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
// Every page the road can end on; a run that rests on any other keeps going.
const QStringList kEndPages = { QStringLiteral("Update complete"),
                                QStringLiteral("No AIS device found"),
                                QStringLiteral("Failed to connect for update"),
                                QStringLiteral("Update failed"),
                                QStringLiteral("Update incomplete"),
                                QStringLiteral("Connection failed"),
                                QStringLiteral("Application module no response, update incomplete"),
                                QStringLiteral("Wireless module configuration failure") };

// The updater reads a line at most 79 characters at a time: noise of a
// multiple of that length ends where a read ends, so the answer after it
// starts a read of its own; other lengths put the answer across two reads.
constexpr int kLineRead = 79;
constexpr int kLongLineOnAReadEnd = 130 * kLineRead; // 10270 bytes
constexpr int kLongLineAcrossReads = 10240;
// Long enough for detection to answer twice over with the noise before it.
constexpr int kDetectionBoundMs = 30000;

QByteArray modemImage()
{
    return SimFixture::unpaddedImage("140201.01.02.04", 10 * 1024 - 100);
}

QByteArray wirelessImage()
{
    return SimFixture::unpaddedImage("180300.01.00.01", 6 * 1024 - 100);
}

struct Garbage
{
    bool junkLines = false;
    bool binaryNoise = false;
    int longLineBytes = 0;
};

} // namespace

Q_DECLARE_METATYPE(Garbage)

class TestGarbage : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roadCompletesThroughGarbage_data();
    void roadCompletesThroughGarbage();

private:
    bool start(const Garbage &garbage);
    void checkWhatTheDeviceHolds();
    void checkNothingWrongWasSent();
};

void TestGarbage::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void TestGarbage::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
}

void TestGarbage::cleanup()
{
    tearDown();
}

bool TestGarbage::start(const Garbage &garbage)
{
    sim::Options options = SimFixture::fastOptions();
    options.garbage = garbage.junkLines;
    options.binaryNoise = garbage.binaryNoise;
    options.longLineBytes = garbage.longLineBytes;
    options.resetSilenceMs = 200;
    const QMap<QString, QByteArray> files
        = { { kModemImagePath, modemImage() },
            { kModemConfigPath, kModemConfig },
            { kWirelessImagePath, wirelessImage() },
            { kNetConfigPath, kNetConfig },
            { kWifiConfigPath, ConfigFiles::protectedWirelessFile("wireless settings v3", kWifiBody) } };
    limits.device.resetSettle = std::chrono::milliseconds(400);
    return startRoad(options, files);
}

void TestGarbage::checkWhatTheDeviceHolds()
{
    const sim::Transceiver &device = *sim->device;
    QCOMPARE(QByteArray::fromStdString(device.modemImageWithoutPadding()), modemImage());
    QCOMPARE(device.appVersion(), std::string("140201.01.02.04"));
    std::string value;
    bool text = true;
    QVERIFY(device.nvValue("TXPOWER", value, &text));
    QCOMPARE(value, std::string("2"));
    QVERIFY(!text);
    QVERIFY(device.nvValue("CALLSIGN", value, &text));
    QCOMPARE(value, std::string("MBCD7"));
    QVERIFY(text);
    const std::map<std::string, std::string> expectedFiles
        = { { "/upd/180300", wirelessImage().toStdString() },
            { "/cfg/net.cfg", kNetConfig.toStdString() },
            { "/cfg/wifi.cfg", QByteArray(kWifiBody).replace("\n", "\r\n").toStdString() } };
    QVERIFY(device.files() == expectedFiles);
    QCOMPARE(device.wirelessVersion(), std::string("180300.01.00.01"));
}

// Each command went once, none carried a piece of junk, and the device found
// nothing malformed in what it heard; no junk was taken for an answer.
void TestGarbage::checkNothingWrongWasSent()
{
    const sim::Transcript &transcript = sim->device->transcript();
    QCOMPARE(transcript.countReceived("nvseti \"TXPOWER\""), 1);
    QCOMPARE(transcript.countReceived("nvsets \"CALLSIGN\""), 1);
    QCOMPARE(transcript.countReceived("$PQVM,FTS,"), 3);
    QCOMPARE(transcript.countReceived("bootcmd"), 1);
    QCOMPARE(transcript.countReceived("JUNK"), 0);
    QVERIFY2(!transcript.hasEvent("malformed") && !transcript.hasEvent("unknown command"), transcript.text().c_str());
    const QStringList answers = wizard->logLines().filter(QStringLiteral("Response: "));
    QVERIFY2(answers.filter(QStringLiteral("JUNK")).isEmpty(), qPrintable(answers.join(QLatin1Char('\n'))));
}

void TestGarbage::roadCompletesThroughGarbage_data()
{
    QTest::addColumn<Garbage>("garbage");

    QTest::newRow("junk lines around every answer") << Garbage { true, false, 0 };
    QTest::newRow("a line of random bytes before every answer") << Garbage { false, true, 0 };
    QTest::newRow("10 kB without LF before every answer, ending on a read's end")
        << Garbage { false, false, kLongLineOnAReadEnd };
    QTest::newRow("10 kB without LF before every answer, the answer across two reads")
        << Garbage { false, false, kLongLineAcrossReads };
    QTest::newRow("all of it at once") << Garbage { true, true, kLongLineOnAReadEnd };
}

void TestGarbage::roadCompletesThroughGarbage()
{
    QFETCH(Garbage, garbage);
    QVERIFY(start(garbage));
    const RoadReader &access = wizard->access;

    QElapsedTimer road;
    road.start();
    wizard->startDetection();
    const bool found = QTest::qWaitFor([&] { return access.nextVisible() && !access.busy() && !access.stepping(); },
                                       kDetectionBoundMs);
    QVERIFY2(found && access.title() == kRoad.at(2), wizard->logForFailure());
    const QStringList pages = kRoad.mid(0, 2) + wizardroad::pressNextUntil(*wizard, kEndPages);
    qInfo("The road took %lld ms", road.elapsed());

    QVERIFY2(
        pages == kRoad,
        qPrintable(pages.join(QStringLiteral(" / ")) + QLatin1Char('\n') + access.pageLines().join(QLatin1Char('\n'))));
    QCOMPARE(access.pageLines().mid(1, 4),
             QStringList({ QStringLiteral("Modem version: 140201.01.02.04 updated."),
                           QStringLiteral("Modem configuration updated."),
                           QStringLiteral("Wireless module version: 180300.01.00.01 updated."),
                           QStringLiteral("Wireless configuration updated.") }));
    checkWhatTheDeviceHolds();
    checkNothingWrongWasSent();
    QVERIFY2(!QFile::exists(QStringLiteral("wcdf.tmp")), "the prepared file outlived its transfer");
}

AIS_TEST_CLASS(TestGarbage)
#include "test_garbage.moc"
