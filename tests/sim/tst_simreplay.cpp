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
// Version 2: the query's checksum masked too, and a protected file's bytes
// left out.
const QByteArray kRecording2 = "ais-updater wire recording 2\n"
                               "program: ais-updater test\n"
                               "access value: masked\n"
                               "protected file contents: left out\n"
                               "end of header\n"
                               "0 open 0 /dev/ttyUSB0\n"
                               "10 > 0 $PQVM,0,3,0x********,2,appver,0***\\r\\n\n"
                               "12 < 0 $PQVM,255,0,0,140201.01.02.03,0*1C\\r\\n\n"
                               "20 > 0 \\r\\n\n"
                               "25 < 0 C\n"
                               "30 withheld 0 6\n"
                               "35 < 0 \\x06\n"
                               "40 close 0\n";
const QByteArray kQuery = "$PQVM,0,3,0x6D31A9C4,2,appver,0*2C\r\n";
constexpr int kQueryChecksum = 32; // the first checksum digit's offset
const QByteArray kAnswer = "$PQVM,255,0,0,140201.01.02.03,0*1C\r\n";
const QByteArray kBlock = QByteArray("\x02\x01\xfe"
                                     "A \\C\r\n",
                                     9);

QByteArray changed(QByteArray bytes, int at, char to)
{
    bytes[at] = to;
    return bytes;
}

size_t totalSize(const QList<QByteArray> &pieces)
{
    size_t total = 0;
    for (const QByteArray &piece : pieces)
        total += size_t(piece.size());
    return total;
}

// The updater's side of a replay: what it sends, and how the replay ends.
struct UpdaterSide
{
    QList<QByteArray> sent;
    int exitStatus; // the replay's: 0 finished, 3 a difference, 4 the updater sent less
    QString report; // a part of the replay's report; empty when there is none
    QByteArray answer; // the device's answer to the first piece sent
    QByteArray lastFromDevice; // what the device sends last when the replay finishes
};

void playAgainst(const std::vector<sim::ReplayRecord> &records, const UpdaterSide &updater)
{
    sim::Replay replay(records);
    QVERIFY2(replay.start(), replay.lastError().c_str());
    simtest::TestPort port;
    QVERIFY(port.open(replay.devicePaths().at(0)));
    for (const QByteArray &bytes : updater.sent) {
        QVERIFY(port.write(bytes));
        if (bytes == updater.sent.first() && updater.exitStatus != 3)
            QCOMPARE(port.readUntil("\r\n", 5000), updater.answer);
    }
    if (updater.exitStatus == 0)
        QCOMPARE(port.readUntil("\x06", 5000), updater.lastFromDevice);
    if (updater.exitStatus == 3)
        QTRY_VERIFY_WITH_TIMEOUT(replay.outcome() == sim::Replay::Outcome::Mismatch, 5000);
    // Written bytes reach the replay a moment later: it must have seen them all.
    QTRY_COMPARE_WITH_TIMEOUT(replay.bytesReceived(), totalSize(updater.sent), 10000);
    port.close();
    replay.stop();
    QCOMPARE(replay.exitStatus(), updater.exitStatus);
    QVERIFY2(QString::fromStdString(replay.report()).contains(updater.report), replay.report().c_str());
    QCOMPARE(replay.report().empty(), updater.report.isEmpty());
}

bool recordingFrom(const QByteArray &text, std::vector<sim::ReplayRecord> &records, std::string &error)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("run.rec")));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return sim::loadRecording(file.fileName().toStdString(), records, error);
}

} // namespace

class TestSimReplay : public QObject
{
    Q_OBJECT

private slots:
    void firstDifferenceIsReported_data();
    void firstDifferenceIsReported();
    void maskedAndWithheldBytes_data();
    void maskedAndWithheldBytes();
    void recordingThatIsNoneIsRefused_data();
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
    QTest::newRow("the updater stops early")
        << QList<QByteArray> { kQuery } << 4 << "stopped before record 4 (line 8), byte 0";
}

void TestSimReplay::firstDifferenceIsReported()
{
    QFETCH(QList<QByteArray>, sent);
    QFETCH(int, exitStatus);
    QFETCH(QString, report);
    std::vector<sim::ReplayRecord> records;
    std::string error;
    QVERIFY2(recordingFrom(kRecording, records, error), error.c_str());
    QCOMPARE(records.size(), size_t(6));
    playAgainst(records, { sent, exitStatus, report, kAnswer, "\x06" });
}

// What a version 2 recording leaves to the updater: the access value's
// digits and its sentence's checksum, and the bytes of a protected file,
// which may be anything but must be as many.
void TestSimReplay::maskedAndWithheldBytes_data()
{
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("report");

    const QByteArray otherKey
        = changed(changed(changed(kQuery, 13, '9'), kQueryChecksum, '7'), kQueryChecksum + 1, 'F');
    QTest::newRow("another access value, another checksum, any bytes left out")
        << QList<QByteArray> { otherKey, "\r\n", QByteArray("\x02\x00\xff\n*$", 6) } << 0 << QString();
    QTest::newRow("a checksum digit that is no hex digit")
        << QList<QByteArray> { changed(kQuery, kQueryChecksum + 1, 'Z') } << 3
        << "record 2 (line 7), byte 33: expected 0x2A '*'";
    // Whether the replay read the three bytes before it was stopped is not
    // known: the report names the record, and how many of its bytes are owed.
    QTest::newRow("fewer bytes than were left out")
        << QList<QByteArray> { kQuery, "\r\n", "abc" } << 4 << "bytes left out of the recording";
    QTest::newRow("more bytes than were left out")
        << QList<QByteArray> { kQuery, "\r\n", "abcdefg" } << 3 << "after the last record (8), on port 0: got \"g\"";
}

void TestSimReplay::maskedAndWithheldBytes()
{
    QFETCH(QList<QByteArray>, sent);
    QFETCH(int, exitStatus);
    QFETCH(QString, report);
    std::vector<sim::ReplayRecord> records;
    std::string error;
    QVERIFY2(recordingFrom(kRecording2, records, error), error.c_str());
    QCOMPARE(records.size(), size_t(8));
    playAgainst(records, { sent, exitStatus, report, kAnswer, "C\x06" });
}

void TestSimReplay::recordingThatIsNoneIsRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("fault");

    QTest::newRow("a record of no known kind")
        << QByteArray("ais-updater wire recording 1\nend of header\n0 open 0 /dev/ttyUSB0\n5 ? 0 x\n")
        << ":4: not a record";
    // Version 1 had no such record: a file that says 1 and holds one is no recording of ours.
    QTest::newRow("bytes left out in version 1")
        << QByteArray("ais-updater wire recording 1\nend of header\n0 open 0 /dev/ttyUSB0\n5 withheld 0 6\n")
        << ":4: not a record";
    QTest::newRow("bytes left out without their count")
        << QByteArray("ais-updater wire recording 2\nend of header\n0 open 0 /dev/ttyUSB0\n5 withheld 0 six\n")
        << ":4: not a record";
    // Whatever a later version changes, this reader must not play it half understood.
    QTest::newRow("a version newer than this reader")
        << QByteArray("ais-updater wire recording 3\nend of header\n0 open 0 /dev/ttyUSB0\n")
        << ":1: not a wire recording";
    QTest::newRow("no recording at all") << QByteArray("hello\n") << ":1: not a wire recording";
}

void TestSimReplay::recordingThatIsNoneIsRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, fault);
    std::vector<sim::ReplayRecord> records;
    std::string error;
    QVERIFY(!recordingFrom(text, records, error));
    QVERIFY2(QString::fromStdString(error).contains(fault), error.c_str());
}

QTEST_MAIN(TestSimReplay)
#include "tst_simreplay.moc"
