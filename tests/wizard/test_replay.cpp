// A field run recorded and played back as the device: the road is walked
// against the simulated transceiver with a wire recording on, then walks
// it again against the recording alone (sim::Replay), and must read the same
// pages, write the same log lines (but for time stamps, port names and the
// working directory) and end the same way, with the replay finding every byte
// the updater sent in the recording and nothing else. A protected wireless
// configuration's clear text stays out of the recording, which still plays.

#include "tests/support/configfiles.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include "sim/replay.h"
#include "wirerecord.h"

#include <QtTest>

namespace {

const QString kModemFirmware = QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img");
const QString kModemConfig = QStringLiteral("UpdateFiles/modem_cfg/transceiver.txt");
const QString kWirelessFirmware = QStringLiteral("UpdateFiles/wireless_firmware/180300_01_00_01.img");
const QString kWirelessConfig = QStringLiteral("UpdateFiles/wireless_cfg/net.cfg");
const QString kProtectedConfig = QStringLiteral("UpdateFiles/wireless_cfg/wifi.cfg");
// The network's key that a protected configuration carries.
const QByteArray kNetworkKey = "harbour-key-7731";

// The road of a customer's bundle: a modem image of 192 KiB, as large as they come.
constexpr int kFieldImageBytes = 192 * 1024;
// What such a road's recording may take on the customer's disk.
constexpr qint64 kMostRecordingBytes = 3 * 1024 * 1024;
constexpr std::chrono::milliseconds kAnnouncementAnswer { 3000 };

enum class Road { Whole, DeadReset, RefusedAnnouncement, ProtectedConfiguration };

struct RoadRun
{
    QStringList pages;
    QStringList log;
    QStringList lastPage;
    int state = 0;
};

QMap<QString, QByteArray> bundleOf(Road road)
{
    switch (road) {
    case Road::Whole:
        return { { kModemFirmware, SimFixture::modemImage("140201.01.02.04", kFieldImageBytes) },
                 { kModemConfig, "nvseti \"TXPOWER\",2,1,2,3\r\nnvsets \"CALLSIGN\",\"MBCD7\",1,2,3\r\n" },
                 { kWirelessFirmware, SimFixture::modemImage("180300.01.00.01", 6000) },
                 { kWirelessConfig, "ip=192.168.1.20\n" } };
    case Road::DeadReset:
        return { { kModemConfig, "nvseti \"TXPOWER\",2,1,2,3\r\n" } };
    case Road::RefusedAnnouncement:
        return { { kWirelessFirmware, SimFixture::modemImage("180300.01.00.01", 5000) } };
    case Road::ProtectedConfiguration:
        return { { kProtectedConfig,
                   ConfigFiles::protectedWirelessFile("quay settings v1", "ssid=quay\npsk=" + kNetworkKey + "\n") } };
    }
    return {};
}

sim::Options deviceOf(Road road)
{
    sim::Options options = SimFixture::fastOptions();
    options.resetNeverEnds = road == Road::DeadReset;
    options.refuseFiles = road == Road::RefusedAnnouncement;
    return options;
}

QString normalised(QString line, const QString &portPath, const QString &workDir)
{
    return line.replace(portPath, QStringLiteral("<port>")).replace(workDir, QStringLiteral("<working directory>"));
}

} // namespace

Q_DECLARE_METATYPE(Road)

class TestReplay : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replayedRoadEndsAlike_data();
    void replayedRoadEndsAlike();

private:
    void prepare(Road road);
    RoadRun walk(const QString &portPath);
    void endRoad();
    QTemporaryDir recordingDir;
};

void TestReplay::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
}

void TestReplay::cleanup()
{
    wirerecord::stop();
    tearDown();
}

// Both walks of a road have the same limits: a refused image fails after two
// tries, and a refused announcement waits out the whole answer window, which
// is cut short; not below what a replayed answer needs on a loaded machine (it
// comes after its recorded pause, and a window ends on time).
void TestReplay::prepare(Road road)
{
    limits.device.announcementAnswer = kAnnouncementAnswer;
    if (road == Road::RefusedAnnouncement)
        limits.attempts.announcements = 1;
}

RoadRun TestReplay::walk(const QString &portPath)
{
    RoadRun run;
    run.pages = wizardroad::pressNextToTheEnd(*wizard);
    run.lastPage = wizard->access.pageLines();
    run.state = wizard->access.state();
    const QString workDir = QDir::currentPath();
    for (const QString &line : wizard->logLines())
        run.log << normalised(line, portPath, workDir);
    return run;
}

// The road closes its port as it goes, as the program's end does.
void TestReplay::endRoad()
{
    QVERIFY2(wizard->road->snapshot().offTheMap.isEmpty(), wizard->offTheMap().constData());
    wizard.reset();
}

void TestReplay::replayedRoadEndsAlike_data()
{
    QTest::addColumn<Road>("road");
    QTest::addColumn<QString>("lastTitle");

    QTest::newRow("whole road") << Road::Whole << "Update complete";
    // Without a modem image, detection resets the modem: it dies there.
    QTest::newRow("dead reset: the modem never talks again") << Road::DeadReset << "Connection failed";
    QTest::newRow("refused announcement") << Road::RefusedAnnouncement
                                          << "Application module no response, update incomplete";
    QTest::newRow("protected configuration, its contents left out")
        << Road::ProtectedConfiguration << "Update complete";
}

void TestReplay::replayedRoadEndsAlike()
{
    QFETCH(Road, road);
    QFETCH(QString, lastTitle);
    QVERIFY(recordingDir.isValid());
    const QString recording = recordingDir.filePath(QStringLiteral("road.rec"));

    QElapsedTimer clock;
    clock.start();
    prepare(road);
    QVERIFY(wirerecord::start(recording, QStringLiteral("test")));
    QVERIFY(startRoad(deviceOf(road), bundleOf(road)));
    const RoadRun recorded = walk(sim->path());
    endRoad();
    wirerecord::stop();
    QVERIFY2(recorded.pages.last() == lastTitle, qPrintable(recorded.pages.join(QStringLiteral(" / "))));
    qInfo("recorded in %lld ms", clock.elapsed());

    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray recordedBytes = file.readAll();
    qInfo("the recording holds %lld bytes", file.size());
    QVERIFY2(file.size() < kMostRecordingBytes, QByteArray::number(file.size()));
    QVERIFY(recordedBytes.contains("access value: masked"));
    QVERIFY(!recordedBytes.contains("6D31A9C4"));
    // Nor the checksum of a sentence that carried it.
    const QRegularExpressionMatch checksum = QRegularExpression(QStringLiteral("0x\\*{8}[^*\\\\]*\\*[0-9A-Fa-f]{2}"))
                                                 .match(QString::fromLatin1(recordedBytes));
    QVERIFY2(!checksum.hasMatch(), qPrintable(checksum.captured()));
    QVERIFY(!recordedBytes.contains(kNetworkKey));
    QCOMPARE(recordedBytes.contains(" withheld "), road == Road::ProtectedConfiguration);

    std::vector<sim::ReplayRecord> records;
    std::string error;
    QVERIFY2(sim::loadRecording(recording.toStdString(), records, error), error.c_str());
    tearDown();
    setUp();
    clock.restart();
    prepare(road);
    sim::Replay replay(records);
    QVERIFY2(replay.start(), replay.lastError().c_str());
    QCOMPARE(replay.devicePaths().size(), size_t(1));
    const QString replayPath = QString::fromStdString(replay.devicePaths().front());
    QVERIFY(startRoad(deviceOf(road), bundleOf(road)));
    qputenv("AIS_UPDATER_PORTS", (replayPath + QStringLiteral("=0483")).toUtf8());
    const RoadRun replayed = walk(replayPath);
    endRoad();
    replay.stop();
    qInfo("replayed in %lld ms", clock.elapsed());

    QCOMPARE(replayed.pages, recorded.pages);
    QCOMPARE(replayed.lastPage, recorded.lastPage);
    QCOMPARE(replayed.state, recorded.state);
    QCOMPARE(replayed.log, recorded.log);
    QVERIFY2(replay.outcome() == sim::Replay::Outcome::Finished, replay.report().c_str());
    // The replay answered, not the simulated device beside it.
    QVERIFY(!sim->device->transcript().received("$PQVM"));
}

AIS_TEST_CLASS(TestReplay)
#include "test_replay.moc"
