// The wire recording's writer: what it holds back and masks, how it joins and
// splits records, what it leaves out of a protected file, where it refuses to
// write, and that a file it cannot write ends the recording quietly. The
// events are fed to the hook as the serial port feeds them.
#include "wirerecord.h"
#include "wiretap.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kPort = "/dev/ttyUSB0";
const std::string kCommand = "$PQVM,0,3,0x6D31A9C4,1,reset,0*5A\r\n";
// A command long enough that a record cut can fall between its access value
// and its checksum (0x40).
const std::string kLongCommand
    = "$PQVM,0,3,0x6D31A9C4,1,nvsets \"SHIPNAME\"^2c\"SEA WOLF OF THE NORTHERN HARBOUR\"^2c1^2c0^2c0,0*40\r\n";
// A record is written in parts once it holds more than this.
constexpr int kLongestRecord = 64 * 1024;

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

void receive(const std::string &bytes)
{
    wiretap::report(wiretap::Event::Received, kPort, bytes.data(), bytes.size());
}

// Sends as the XMODEM sender's thread does for a protected file: on a thread
// of its own that says so.
void sendProtected(const std::string &bytes, size_t piece)
{
    std::thread sender([&] {
        wirerecord::setThreadSendsProtectedContents(true);
        send(bytes, piece);
    });
    sender.join();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

bool writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

mode_t modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// What may stand at the recording's path before it starts.
enum class AtPath { Nothing, OurOldRecording, SymbolicLink, HardLink, Fifo, AnotherUsersFile };

// victim is a file of ours that a link would lead to.
bool plant(AtPath what, const QString &path, const QString &victim)
{
    const QByteArray name = QFile::encodeName(path);
    switch (what) {
    case AtPath::Nothing:
        return true;
    case AtPath::OurOldRecording:
        return writeFile(path, "an old recording", 0644);
    case AtPath::SymbolicLink:
        return QFile::link(victim, path);
    case AtPath::HardLink:
        return ::link(QFile::encodeName(victim).constData(), name.constData()) == 0;
    case AtPath::Fifo:
        return ::mkfifo(name.constData(), 0666) == 0;
    case AtPath::AnotherUsersFile:
        return writeFile(path, "theirs", 0644) && ::chown(name.constData(), 65534, 65534) == 0;
    }
    return false;
}

// Starts the recording on a thread of its own. Should the open block (a FIFO
// opened for writing waits for a reader), the watchdog opens the FIFO's
// reading end after a few seconds so that it returns, and the test fails
// instead of hanging.
bool startWithWatchdog(const QString &path, QString *error, bool *blocked)
{
    std::promise<bool> result;
    std::future<bool> done = result.get_future();
    std::thread starter([&] { result.set_value(wirerecord::start(path, QStringLiteral("test"), error)); });
    *blocked = done.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    const int reader = *blocked ? ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK) : -1;
    starter.join();
    if (reader >= 0)
        ::close(reader);
    return done.get();
}

} // namespace

Q_DECLARE_METATYPE(AtPath)
Q_DECLARE_METATYPE(wirerecord::ProtectedContents)

class TestWireRecord : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { wirerecord::stop(); }
    void accessValueNeverWritten_data();
    void accessValueNeverWritten();
    void recordsJoinAndSplit();
    void protectedContents_data();
    void protectedContents();
    void fileAtThePath_data();
    void fileAtThePath();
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
            << kLongestRecord - 10 << unended + QByteArray(trailing, 'T') << 4096;
    }
    // A long command sent a byte at a time: the record is cut once it has
    // come this far, past the access value and short of the checksum.
    const QByteArray longCommand = QByteArray::fromStdString(kLongCommand);
    for (const int cameSoFar : { 40, 60, 80 }) {
        QTest::addRow("a long record cut %d bytes into a long command", cameSoFar)
            << kLongestRecord + 1 - cameSoFar << longCommand << 1;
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
    // The checksum would give away the XOR of the hidden digits.
    const int star = sent.lastIndexOf('*');
    QVERIFY2(!records.contains(sent.mid(star, 3)), records.right(300).constData());
    QByteArray sentBytes;
    for (const QByteArray &record : withoutTimes(records)) {
        if (record.startsWith("> 0 "))
            sentBytes += record.mid(4);
    }
    const QByteArray masked = sent.left(star).replace("6D31A9C4", "********") + "***";
    QVERIFY2(sentBytes.contains(masked), records.right(300).constData());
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

// The clear text of a protected file goes out as XMODEM blocks from the
// sender's thread; the line ends the GUI thread sends meanwhile, and every
// answer of the device, are recorded as ever.
void TestWireRecord::protectedContents_data()
{
    QTest::addColumn<wirerecord::ProtectedContents>("contents");

    QTest::newRow("left out") << wirerecord::ProtectedContents::LeftOut;
    QTest::newRow("recorded, as the settings may ask") << wirerecord::ProtectedContents::Recorded;
}

void TestWireRecord::protectedContents()
{
    QFETCH(wirerecord::ProtectedContents, contents);
    const std::string secret = "psk=harbour-key-7731\n";
    std::string block = "\x02\x01\xfe" + secret;
    block.resize(3 + 1024, '\x1a');
    block += "\x5c\x0d";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.rec"));
    QVERIFY(wirerecord::start(path, QStringLiteral("test"), nullptr, contents));
    wiretap::report(wiretap::Event::Opened, kPort);
    send("\r\n", 1);
    receive("C");
    sendProtected(block, 32);
    receive("\x06");
    sendProtected("\x04", 1);
    receive("\x06");
    send("$PQVM,UPD,0,180300*4D\r\n", 1);
    wiretap::report(wiretap::Event::Closed, kPort);
    wirerecord::stop();

    const QByteArray text = readFile(path);
    const QList<QByteArray> records = withoutTimes(recordsOf(path));
    if (contents == wirerecord::ProtectedContents::LeftOut) {
        QVERIFY2(text.contains("\nprotected file contents: left out"), text.constData());
        QVERIFY(!text.contains("harbour-key"));
        QCOMPARE(records,
                 QList<QByteArray>({ "open 0 /dev/ttyUSB0", "> 0 \\r\\n", "< 0 C", "withheld 0 1029", "< 0 \\x06",
                                     "withheld 0 1", "< 0 \\x06", "> 0 $PQVM,UPD,0,180300*4D\\r\\n", "close 0" }));
    } else {
        QVERIFY2(text.contains("\nprotected file contents: recorded"), text.constData());
        QVERIFY(text.contains("> 0 \\x02\\x01\\xfepsk=harbour-key-7731\\n\n"));
        QVERIFY(!text.contains(" withheld "));
        QCOMPARE(records.last(), QByteArray("close 0"));
    }
}

// The recording may be named in the shared temporary directory, where anybody
// may have put something under its name first. Nothing is written through a
// link or to a file that is not this user's own, the program never waits on
// the name, and what it makes only its owner may read.
void TestWireRecord::fileAtThePath_data()
{
    QTest::addColumn<AtPath>("atPath");
    QTest::addColumn<bool>("started");

    QTest::newRow("nothing: made readable by its owner alone") << AtPath::Nothing << true;
    QTest::newRow("an old recording others may read: replaced, owner-only") << AtPath::OurOldRecording << true;
    QTest::newRow("symbolic link to a file of ours") << AtPath::SymbolicLink << false;
    QTest::newRow("hard link to a file of ours") << AtPath::HardLink << false;
    QTest::newRow("FIFO nobody reads") << AtPath::Fifo << false;
    QTest::newRow("another user's file") << AtPath::AnotherUsersFile << false;
}

void TestWireRecord::fileAtThePath()
{
    QFETCH(AtPath, atPath);
    QFETCH(bool, started);
    if (atPath == AtPath::AnotherUsersFile && ::geteuid() != 0)
        QSKIP("needs root to give the file to another user");
    QTemporaryDir scratch;
    const QString shared = scratch.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(shared) && ::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
    const QString path = shared + QStringLiteral("/run.rec");
    const QString victim = shared + QStringLiteral("/precious");
    QVERIFY(writeFile(victim, "precious", 0644));
    QVERIFY(plant(atPath, path, victim));
    const mode_t umaskBefore = ::umask(022);

    QString error;
    bool blocked = false;
    const bool recording = startWithWatchdog(path, &error, &blocked);
    send(kCommand, 1);
    wirerecord::stop();
    ::umask(umaskBefore);

    QVERIFY2(!blocked, "the recording waited for a reader of the FIFO");
    QCOMPARE(recording, started);
    QCOMPARE(readFile(victim), QByteArray("precious"));
    QCOMPARE(modeOf(victim), mode_t(0644));
    if (started) {
        QCOMPARE(modeOf(path), mode_t(0600));
        QVERIFY(readFile(path).startsWith("ais-updater wire recording 2\n"));
        QVERIFY(!readFile(path).contains("an old recording"));
    } else {
        QVERIFY(!error.isEmpty());
    }
    if (atPath == AtPath::AnotherUsersFile)
        QCOMPARE(readFile(path), QByteArray("theirs"));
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
