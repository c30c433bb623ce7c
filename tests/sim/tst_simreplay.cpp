// The simulator playing a wire recording as the device, driven byte by byte
// through its terminal: it answers what the recording answered once the
// updater's recorded bytes have come (the access value's digits masked), and
// names the first byte the updater says that the recording did not.
#include "simtestport.h"

#include "sim/replay.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Written here, not by the updater's recorder, so that the replay's reader is
// checked against the format as documented.
const QByteArray kRecording = "ais-updater wire recording 1\n"
                              "program: ais-updater test\n"
                              "access value: masked\n"
                              "end of header\n"
                              "0 open 0 /dev/ttyUSB0\n"
                              "10 > 0 $PQVM,0,3,0x********,2,appver,0*2C\\r\\n\n"
                              "12 < 0 $PQVM,255,0,0,140201.01.02.03,0*1C\\r\\n\n"
                              "20 > 0 \\x02\\x01\\xfeA \\\\C\\r\\n\n"
                              "30 < 0 \\x06\n"
                              "40 close 0\n";
const QByteArray kQuery = "$PQVM,0,3,0x6D31A9C4,2,appver,0*2C\r\n";
const QByteArray kAnswer = "$PQVM,255,0,0,140201.01.02.03,0*1C\r\n";
const QByteArray kBlock = QByteArray("\x02\x01\xfe" "A \\C\r\n", 9);

QByteArray changed(QByteArray bytes, int at, char to)
{
    bytes[at] = to;
    return bytes;
}

} // namespace

class TestSimReplay : public QObject
{
    Q_OBJECT

private slots:
    void firstDifferenceIsReported_data();
    void firstDifferenceIsReported();
    void recordingThatIsNoneIsRefused();
};

void TestSimReplay::firstDifferenceIsReported_data()
{
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("report");

    QTest::newRow("the recorded bytes, another access value")
        << QList<QByteArray> { changed(kQuery, 13, '9'), kBlock } << 0 << QString();
    QTest::newRow("one byte of a command different")
        << QList<QByteArray> { changed(kQuery, 28, 'x'), kBlock } << 3
        << "record 2 (line 6), byte 28: expected 0x72 'r' of \"r,0*2C\\x0d\\x0a\", got 0x78 'x'";
    QTest::newRow("an access value digit that is no hex digit")
        << QList<QByteArray> { changed(kQuery, 19, 'G'), kBlock } << 3
        << "record 2 (line 6), byte 19: expected 0x2A '*'";
    QTest::newRow("one byte of a block different")
        << QList<QByteArray> { kQuery, changed(kBlock, 1, '\x02') } << 3
        << "record 4 (line 8), byte 1: expected 0x01 of \"\\x01\\xfeA \\x5cC\\x0d\\x0a\", got 0x02";
    QTest::newRow("a byte after the end of the recording")
        << QList<QByteArray> { kQuery, kBlock + "Z" } << 3 << "after the last record (6), on port 0: got \"Z\"";
    QTest::newRow("the updater stops early") << QList<QByteArray> { kQuery } << 4
                                             << "stopped before record 4 (line 8), byte 0";
}

void TestSimReplay::firstDifferenceIsReported()
{
    QFETCH(QList<QByteArray>, sent);
    QFETCH(int, exitStatus);
    QFETCH(QString, report);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("run.rec")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kRecording) == kRecording.size());
    file.close();
    std::vector<sim::ReplayRecord> records;
    std::string error;
    QVERIFY2(sim::loadRecording(file.fileName().toStdString(), records, error), error.c_str());
    QCOMPARE(records.size(), size_t(6));

    sim::Replay replay(records);
    QVERIFY2(replay.start(), replay.lastError().c_str());
    simtest::TestPort port;
    QVERIFY(port.open(replay.devicePaths().at(0)));
    for (const QByteArray &bytes : sent) {
        QVERIFY(port.write(bytes));
        if (bytes == sent.first() && exitStatus != 3)
            QCOMPARE(port.readUntil("\r\n", 5000), kAnswer);
    }
    if (exitStatus == 0)
        QCOMPARE(port.readByte(5000), 0x06);
    if (exitStatus == 3)
        QTRY_VERIFY_WITH_TIMEOUT(replay.outcome() == sim::Replay::Outcome::Mismatch, 5000);
    port.close();
    replay.stop();
    QCOMPARE(replay.exitStatus(), exitStatus);
    QVERIFY2(QString::fromStdString(replay.report()).contains(report), replay.report().c_str());
    QCOMPARE(replay.report().empty(), report.isEmpty());
}

void TestSimReplay::recordingThatIsNoneIsRefused()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("run.rec")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("ais-updater wire recording 1\nend of header\n0 open 0 /dev/ttyUSB0\n5 ? 0 x\n");
    file.close();
    std::vector<sim::ReplayRecord> records;
    std::string error;
    QVERIFY(!sim::loadRecording(file.fileName().toStdString(), records, error));
    QVERIFY2(QString::fromStdString(error).endsWith(QStringLiteral(":4: not a record")), error.c_str());
}

QTEST_MAIN(TestSimReplay)
#include "tst_simreplay.moc"
