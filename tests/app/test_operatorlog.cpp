/*
 * Tests the operator log: how a byte and a time are turned into log text, which file name a run
 * logs to, and how appending behaves. File checks run in private temporary folders. The
 * planted-path rows build a world-writable sticky folder and put a link, FIFO, directory or
 * foreign-owned file under the log's name before the first append. Each such append runs on a
 * thread of its own under a five-second watchdog, so a write that blocks fails the test instead of
 * hanging it. The port of the run is process-wide state, so the test that sets it clears it again.
 */
#include "app/operatorlog.h"
#include "tests/support/testprogram.h"
#include "wizard/logchar.h"

#include <QtTest>

#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What somebody else may have put under the log's name.
enum class Planted { SymbolicLink, HardLink, Fifo, Directory, AnotherUsersFile };
// Lets QTest::addColumn<Planted> and QFETCH carry the enum in a data table.
Q_DECLARE_METATYPE(Planted)

class TestOperatorLog : public QObject
{
    Q_OBJECT

private slots:
    // Each _data slot fills the table that its same-named slot reads with QFETCH, and the slot
    // runs once per row.
    void charText_data();
    void charText();
    void timestampLayout();
    void filePathJoinsTempDirAndName();
    void pinnedRunLogsBesideTheSharedFile_data();
    void pinnedRunLogsBesideTheSharedFile();
    void appendsAcrossCalls();
    void plantedAtTheLogPath_data();
    void plantedAtTheLogPath();
    void ownFileGoesOnWithoutASecondNote();
    void ownFileRefusedToo();
    void writesWhileAnotherReaderHoldsTheFile();
};

void TestOperatorLog::charText_data()
{
    // Printable ASCII, from space to tilde, stands as itself. Every other byte becomes "0x" and
    // its lowercase hex digits with no padding, so 6 gives "0x6" and 0x7F gives "0x7f".
    QTest::addColumn<char>("byte");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("letter") << 'A' << QByteArray("A");
    QTest::newRow("control character 6") << char(6) << QByteArray("0x6");
    QTest::newRow("space") << ' ' << QByteArray(" ");
    QTest::newRow("tilde") << '~' << QByteArray("~");
    QTest::newRow("delete") << char(0x7F) << QByteArray("0x7f");
    QTest::newRow("NUL") << char(0) << QByteArray("0x0");
    // Bytes of 0x80 and above come out as their unsigned value, whether or not char is signed.
    QTest::newRow("byte 0x80") << char(0x80) << QByteArray("0x80");
    QTest::newRow("byte 0xff") << char(0xFF) << QByteArray("0xff");
}

void TestOperatorLog::charText()
{
    QFETCH(char, byte);
    QFETCH(QByteArray, shown);
    QCOMPARE(operatorlog::charText(byte), shown);
}

void TestOperatorLog::timestampLayout()
{
    // 7 March 2026 at 09:05:02.041 lays out as day, month, year, " - ", time with milliseconds,
    // and " : ".
    const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 2, 41));
    const QByteArray stamp = operatorlog::timestamp(when);
    // The month's abbreviation comes from the system locale, so the expectation builds it the same
    // way instead of fixing English.
    const QByteArray month = QLocale::system().toString(when, QStringLiteral("MMM")).toUtf8();
    QCOMPARE(stamp, QByteArray("07 ") + month + QByteArray(" 2026 - 09:05:02.041 : "));
}

void TestOperatorLog::filePathJoinsTempDirAndName()
{
    const QString path = QDir::fromNativeSeparators(operatorlog::filePath());
    QCOMPARE(path, QDir::tempPath() + QStringLiteral("/marvanelog.txt"));
}

void TestOperatorLog::pinnedRunLogsBesideTheSharedFile_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("name");

    // With no port pinned, the shared name is used unchanged.
    QTest::newRow("unpinned") << QString() << QStringLiteral("marvanelog.txt");
    // A leading "/dev/" is dropped, so "/dev/ttyUSB0" gives the tag "ttyUSB0".
    QTest::newRow("USB serial") << QStringLiteral("/dev/ttyUSB0") << QStringLiteral("marvanelog-port-ttyUSB0.txt");
    // A slash left after "/dev/" is written as "_" and its byte in hex: "pts/3" becomes "pts_2f3".
    QTest::newRow("pseudo-terminal") << QStringLiteral("/dev/pts/3") << QStringLiteral("marvanelog-port-pts_2f3.txt");
    QTest::newRow("Windows port") << QStringLiteral("COM3") << QStringLiteral("marvanelog-port-COM3.txt");
    // The "\\.\" device prefix of a Windows path is dropped like "/dev/".
    QTest::newRow("Windows device path") << QStringLiteral("\\\\.\\COM12") << QStringLiteral("marvanelog-port-COM12.txt");
    QTest::newRow("link in another folder")
        << QStringLiteral("/tmp/rack/dev1-app") << QStringLiteral("marvanelog-port-_2ftmp_2frack_2fdev1-app.txt");
    // ".." does not keep its dots, so the tag can never name a parent folder.
    QTest::newRow("dots alone") << QStringLiteral("..") << QStringLiteral("marvanelog-port-_2e_2e.txt");
    // Names that differ only where the old tag put "_" each get a file of their own.
    QTest::newRow("blank") << QStringLiteral("a b") << QStringLiteral("marvanelog-port-a_20b.txt");
    QTest::newRow("line feed") << QStringLiteral("a\nb") << QStringLiteral("marvanelog-port-a_0ab.txt");
    // "_" is escaped too, which keeps the mapping one-to-one: "a_20b" becomes "a_5f20b" and cannot
    // meet "a b", which becomes "a_20b".
    QTest::newRow("underscore") << QStringLiteral("a_b") << QStringLiteral("marvanelog-port-a_5fb.txt");
    QTest::newRow("an escape's own spelling")
        << QStringLiteral("a_20b") << QStringLiteral("marvanelog-port-a_5f20b.txt");
    // Each UTF-8 byte is escaped on its own: é is the two bytes c3 and a9.
    QTest::newRow("letter beyond ASCII") << QStringLiteral("/dev/tty\u00e9")
                                         << QStringLiteral("marvanelog-port-tty_c3_a9.txt");
}

void TestOperatorLog::pinnedRunLogsBesideTheSharedFile()
{
    QFETCH(QString, port);
    QFETCH(QString, name);

    operatorlog::setPortOfRun(port);
    const QString path = QDir::fromNativeSeparators(operatorlog::filePath());
    // The port is cleared before QCOMPARE, since a failing QCOMPARE returns at once and would
    // leave later tests logging under the pinned name.
    operatorlog::setPortOfRun(QString());
    QCOMPARE(path, QDir::tempPath() + QLatin1Char('/') + name);
}

void TestOperatorLog::appendsAcrossCalls()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("marvanelog.txt"));
    QVERIFY(operatorlog::appendToFile(path, "first\r\n"));
    // A second call adds to the file and does not truncate what the first wrote.
    QVERIFY(operatorlog::appendToFile(path, "second\r\n"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("first\r\nsecond\r\n"));
}

namespace {

// A folder like the shared temporary directory: world-writable and sticky.
bool makeSharedFolder(const QString &path)
{
    // Mode 01777 makes the folder world-writable with the sticky bit, as the shared temporary
    // folder is.
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 01777) == 0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

// What somebody else put at path before the updater's first line. victim is a
// file of ours that a link would lead to.
bool plant(Planted what, const QString &path, const QString &victim)
{
    const QByteArray name = QFile::encodeName(path);
    switch (what) {
    case Planted::SymbolicLink:
        // On Unix QFile::link makes a symbolic link at path that points to victim.
        return QFile::link(victim, path);
    case Planted::HardLink:
        // A hard link shares victim's inode, so anything written through path would change victim.
        return ::link(QFile::encodeName(victim).constData(), name.constData()) == 0;
    case Planted::Fifo:
        // A FIFO with no reader makes a plain blocking open for writing wait.
        return ::mkfifo(name.constData(), 0666) == 0;
    case Planted::Directory:
        return QDir().mkdir(path);
    case Planted::AnotherUsersFile:
        // Chowning needs root; user and group 65534 differ from root's 0, the only id under which
        // this row runs.
        return writeFile(path, QByteArray()) && ::chown(name.constData(), 65534, 65534) == 0;
    }
    // Reached only for a value outside the enum.
    return false;
}

// Runs the append on a thread of its own. Should it block (a FIFO opened for
// writing waits for a reader), the watchdog opens the FIFO's reading end after
// a few seconds so that it returns, and the test fails instead of hanging.
bool appendWithWatchdog(const QString &path, const QByteArray &bytes, bool *blocked)
{
    // The writer thread fulfils the promise, and the future lets this thread wait for it with a
    // time limit.
    std::promise<bool> result;
    std::future<bool> done = result.get_future();
    std::thread writer([&] { result.set_value(operatorlog::appendToFile(path, bytes)); });
    *blocked = done.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    int reader = -1;
    if (*blocked)
        reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    // The lambda holds references to this frame's locals, so the thread is joined before they go
    // out of scope.
    writer.join();
    if (reader >= 0)
        ::close(reader);
    // get returns the writer's own result once it has finished.
    return done.get();
}

} // namespace

// Anybody can put something under the log's name in the shared temporary
// directory. Nothing is written through it, the program never waits on it, and
// the lines go to this user's own file beside it, which says why.
void TestOperatorLog::plantedAtTheLogPath_data()
{
    QTest::addColumn<Planted>("planted");

    QTest::newRow("symbolic link to a file of ours") << Planted::SymbolicLink;
    QTest::newRow("hard link to a file of ours") << Planted::HardLink;
    QTest::newRow("FIFO nobody reads") << Planted::Fifo;
    QTest::newRow("directory") << Planted::Directory;
    QTest::newRow("another user's log") << Planted::AnotherUsersFile;
}

void TestOperatorLog::plantedAtTheLogPath()
{
    QFETCH(Planted, planted);
    // Giving a file to another user needs root, so this row is skipped otherwise.
    if (planted == Planted::AnotherUsersFile && geteuid() != 0)
        QSKIP("needs root to give the file to another user");
    QTemporaryDir scratch;
    const QString shared = scratch.filePath(QStringLiteral("shared"));
    QVERIFY(makeSharedFolder(shared));
    const QString path = shared + QStringLiteral("/marvanelog.txt");
    const QString victim = shared + QStringLiteral("/precious");
    QVERIFY(writeFile(victim, "precious"));
    // Planting happens before any append, as it would before the program's first line.
    QVERIFY(plant(planted, path, victim));

    bool blocked = false;
    const bool written = appendWithWatchdog(path, "line\r\n", &blocked);

    // Checked first, because after a block the other results only reflect the watchdog's rescue.
    QVERIFY2(!blocked, "the first log line waited for a reader of the FIFO");
    QVERIFY(written);
    // Victim keeps its text, so nothing was written through a symbolic or hard link.
    QCOMPARE(readFile(victim), QByteArray("precious"));
    const QFileInfo left(path);
    // What was planted is left in place; only the planted directory is still a directory.
    QCOMPARE(left.isDir(), planted == Planted::Directory);
    if (planted == Planted::AnotherUsersFile)
        QCOMPARE(left.size(), 0);
    // This user's own file sits beside the usual name, tagged with the effective user id, as in
    // marvanelog-1000.txt.
    const QString own = shared + QStringLiteral("/marvanelog-") + QString::number(geteuid()) + QStringLiteral(".txt");
    // Splitting on '\n' gives the note, the logged line, and an empty tail after the final line
    // feed, hence three parts, each line keeping its '\r'.
    const QList<QByteArray> lines = readFile(own).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).endsWith(" : Log file " + QFile::encodeName(path)
                                  + " is not a plain file of this user's; logging here instead\r"),
             lines.at(0).constData());
    QCOMPARE(lines.at(1), QByteArray("line\r"));
    // The fallback file belongs to the effective user, so nobody else's file was reused.
    QCOMPARE(QFileInfo(own).ownerId(), uint(geteuid()));
}

// The note comes once, when this user's own file is begun.
void TestOperatorLog::ownFileGoesOnWithoutASecondNote()
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("marvanelog.txt"));
    // A directory makes the usual name unusable; plant ignores victim for this case.
    QVERIFY(plant(Planted::Directory, path, QString()));
    const QString own
        = scratch.filePath(QStringLiteral("marvanelog-") + QString::number(geteuid()) + QStringLiteral(".txt"));
    // The own file already exists, so it is carried on and no new note is written at its start.
    QVERIFY(writeFile(own, "earlier run\r\n"));

    QVERIFY(operatorlog::appendToFile(path, "one\r\n"));
    QVERIFY(operatorlog::appendToFile(path, "two\r\n"));

    // Both lines follow the earlier content directly, with no note between.
    QCOMPARE(readFile(own), QByteArray("earlier run\r\none\r\ntwo\r\n"));
}

// This user's own name is checked like the usual one: a link planted there
// leads nowhere, and the line is only kept in memory.
void TestOperatorLog::ownFileRefusedToo()
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("marvanelog.txt"));
    const QString victim = scratch.filePath(QStringLiteral("precious"));
    QVERIFY(writeFile(victim, "precious"));
    QVERIFY(plant(Planted::Directory, path, victim));
    const QString own
        = scratch.filePath(QStringLiteral("marvanelog-") + QString::number(geteuid()) + QStringLiteral(".txt"));
    // A symbolic link at the own name as well leaves no place to write to.
    QVERIFY(plant(Planted::SymbolicLink, own, victim));

    // With both names refused, appendToFile reports false.
    QVERIFY(!operatorlog::appendToFile(path, "line\r\n"));

    QCOMPARE(readFile(victim), QByteArray("precious"));
}

void TestOperatorLog::writesWhileAnotherReaderHoldsTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("marvanelog.txt"));
    QVERIFY(operatorlog::appendToFile(path, "one\r\n"));
    QFile reader(path);
    // The reader is opened after the first line and still holds the file during the second append.
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QVERIFY(operatorlog::appendToFile(path, "two\r\n"));
    // Reading from the start through the held handle sees both lines, so the second append went to
    // the same file instead of being refused or sent elsewhere.
    QCOMPARE(reader.readAll(), QByteArray("one\r\ntwo\r\n"));
}

AIS_TEST_CLASS(TestOperatorLog)
#include "test_operatorlog.moc"
