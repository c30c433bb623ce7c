// The wire recording's writer: what it holds back and masks, how it joins and
// splits records, and that a file it cannot write ends the recording quietly.
// The events are fed to the hook as the serial port feeds them.
#include "wirerecord.h"
#include "wiretap.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const std::string kPort = "/dev/ttyUSB0";
const std::string kCommand = "$PQVM,0,3,0x6D31A9C4,1,reset,0*5A\r\n";

QByteArray recordsOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray text = file.readAll();
    const int body = text.indexOf("end of header\n");
    return body < 0 ? QByteArray() : text.mid(body + 14);
}

// Each record without its time: "> 0 bytes".
QList<QByteArray> withoutTimes(const QByteArray &records)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : records.split('\n')) {
        if (!line.isEmpty())
            lines << line.mid(line.indexOf(' ') + 1);
    }
    return lines;
}

void send(const std::string &bytes, size_t piece)
{
    for (size_t at = 0; at < bytes.size(); at += piece)
        wiretap::report(wiretap::Event::Sent, kPort, bytes.data() + at, std::min(piece, bytes.size() - at));
}

} // namespace

class TestWireRecord : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { wirerecord::stop(); }
    void accessValueNeverWritten_data();
    void accessValueNeverWritten();
    void recordsJoinAndSplit();
    void unwritableFileEndsTheRecording();
};

void TestWireRecord::accessValueNeverWritten_data()
{
    QTest::addColumn<int>("filler");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("piece");

    const QByteArray command = QByteArray::fromStdString(kCommand);
    QTest::newRow("one byte per write, as the console gets it") << 0 << command << 1;
    QTest::newRow("the whole sentence in one write") << 0 << command << command.size();
    // A record without a line end that outgrows 64 KiB is written in parts:
    // each cut below falls at another place in the sentence.
    const QByteArray unended = command.left(command.size() - 2);
    for (int trailing = 0; trailing <= 28; trailing += 4) {
        QTest::addRow("a long record cut %d bytes into the sentence", trailing + 2)
            << 64 * 1024 - 10 << unended + QByteArray(trailing, 'T') << 4096;
    }
}

void TestWireRecord::accessValueNeverWritten()
{
    QFETCH(int, filler);
    QFETCH(QByteArray, sent);
    QFETCH(int, piece);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.rec"));
    QVERIFY(wirerecord::start(path, QStringLiteral("test")));
    wiretap::report(wiretap::Event::Opened, kPort);
    send(std::string(size_t(filler), 'F'), 4096);
    send(sent.toStdString(), size_t(piece));
    wiretap::report(wiretap::Event::Received, kPort, "ok", 2);
    wirerecord::stop();

    const QByteArray records = recordsOf(path);
    QVERIFY2(!records.contains("6D31A9C4") && !records.contains("6D31") && !records.contains("A9C4"),
             records.right(300).constData());
    QByteArray sentBytes;
    for (const QByteArray &record : withoutTimes(records)) {
        if (record.startsWith("> 0 "))
            sentBytes += record.mid(4);
    }
    QVERIFY2(sentBytes.contains(QByteArray("$PQVM,0,3,0x********,1,reset,0*5A")), records.right(300).constData());
}

void TestWireRecord::recordsJoinAndSplit()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.rec"));
    QVERIFY(wirerecord::start(path, QStringLiteral("test")));
    wiretap::report(wiretap::Event::OpenFailed, "COM 9", "busy", 4);
    wiretap::report(wiretap::Event::Opened, kPort);
    send("$A*00\r\n$B*00\r\n", 1);
    wiretap::report(wiretap::Event::Received, kPort, "U", 1);
    wiretap::report(wiretap::Event::Received, kPort, "\\\x01", 2);
    QTest::qWait(1100); // far past the join
    wiretap::report(wiretap::Event::Received, kPort, "U", 1);
    send(std::string("\x02\x01\xfe", 3), 1);
    wiretap::report(wiretap::Event::Closed, kPort);
    wirerecord::stop();

    QCOMPARE(withoutTimes(recordsOf(path)),
             QList<QByteArray>({ "fail 0 COM\\x209 busy", "open 1 /dev/ttyUSB0", "> 1 $A*00\\r\\n", "> 1 $B*00\\r\\n",
                                 "< 1 U\\\\\\x01", "< 1 U", "> 1 \\x02\\x01\\xfe", "close 1" }));
}

// A disk that is full ends the recording at the first write that fails; the
// port's callers see nothing of it.
void TestWireRecord::unwritableFileEndsTheRecording()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full on this system");
    QVERIFY(!wirerecord::start(QStringLiteral("/dev/full"), QStringLiteral("test")));
    QVERIFY(!wirerecord::isRecording());
    QTemporaryDir dir;
    QVERIFY(!wirerecord::start(dir.filePath(QStringLiteral("no/such/dir/run.rec")), QStringLiteral("test")));
    QVERIFY(!wirerecord::isRecording());
    send(kCommand, 1); // no hook: nothing happens
}

QTEST_MAIN(TestWireRecord)
#include "test_wirerecord.moc"
