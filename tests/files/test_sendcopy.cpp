// The copy a file is sent from: the bytes of the bundle's file as they were
// when it was copied, with their SHA-256, owner-only in this user's folder,
// never written through a link; nothing kept of a file that cannot be copied
// whole; and the copies a killed run left behind removed by the next run, but
// never those of a run still going, nor anything not ours.

#include "files/preparedfile.h"
#include "files/sendcopy.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The SHA-256 of "abc", from the standard's own examples.
const QByteArray kAbcDigest = QByteArray::fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

enum class Source {
    Abc,
    LargerThanOnePiece, // 200 000 bytes, several pieces
    Empty,
    Missing,
    Folder,
    Fifo,
    LinkToFile,
};

enum class Destination {
    Free,
    OldCopyThere,
    LinkToAnotherFile, // the link is replaced; the file it led to is left alone
};

QByteArray largeContent()
{
    QByteArray bytes;
    for (int i = 0; i < 200000; ++i)
        bytes.append(char(i * 31 % 256));
    return bytes;
}

mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(Source)
Q_DECLARE_METATYPE(Destination)

class TestSendCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void copies_data();
    void copies();
    void largerThanAllowedIsNotKept();
    void copyOfThisRunIsNamedForIt();
    void staleCopies();

private:
    QTemporaryDir home;
};

void TestSendCopy::initTestCase()
{
    QVERIFY(home.isValid());
    // The private folder lies under the test's own data folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    QVERIFY(privateFolderPath().startsWith(home.path()));
}

void TestSendCopy::copies_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<Destination>("destination");
    QTest::addColumn<QString>("problem"); // how it starts; empty: copied

    QTest::newRow("small file") << Source::Abc << Destination::Free << QString();
    QTest::newRow("several pieces") << Source::LargerThanOnePiece << Destination::Free << QString();
    QTest::newRow("empty file: copied, the caller judges") << Source::Empty << Destination::Free << QString();
    QTest::newRow("a link to a plain file is that file") << Source::LinkToFile << Destination::Free << QString();
    QTest::newRow("replaces an earlier copy") << Source::Abc << Destination::OldCopyThere << QString();
    QTest::newRow("never written through a link") << Source::Abc << Destination::LinkToAnotherFile << QString();
    QTest::newRow("missing source") << Source::Missing << Destination::Free << QStringLiteral("cannot be opened: ");
    QTest::newRow("a folder") << Source::Folder << Destination::Free << QStringLiteral("is not a plain file");
    // Opening a FIFO for reading would wait for a writer without end.
    QTest::newRow("a FIFO") << Source::Fifo << Destination::Free << QStringLiteral("is not a plain file");
}

void TestSendCopy::copies()
{
    QFETCH(Source, source);
    QFETCH(Destination, destination);
    QFETCH(QString, problem);
    QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    const QString from = bundle.filePath(QStringLiteral("net.cfg"));
    const QString to = copyPathFor(CopyPurpose::WirelessFile);
    QVERIFY(!to.isEmpty());
    QByteArray content;
    switch (source) {
    case Source::Abc:
        content = "abc";
        break;
    case Source::LargerThanOnePiece:
        content = largeContent();
        break;
    case Source::Empty:
    case Source::Missing:
        break;
    case Source::Folder:
        QVERIFY(QDir().mkpath(from));
        break;
    case Source::Fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(from).constData(), 0600), 0);
        break;
    case Source::LinkToFile:
        content = "abc";
        QVERIFY(writeFile(bundle.filePath(QStringLiteral("real.cfg")), content));
        QVERIFY(QFile::link(bundle.filePath(QStringLiteral("real.cfg")), from));
        break;
    }
    if (source == Source::Abc || source == Source::LargerThanOnePiece || source == Source::Empty)
        QVERIFY(writeFile(from, content));
    const QString elsewhere = bundle.filePath(QStringLiteral("elsewhere.txt"));
    QFile::remove(to);
    if (destination == Destination::OldCopyThere)
        QVERIFY(writeFile(to, "an older copy, longer than this one"));
    if (destination == Destination::LinkToAnotherFile) {
        QVERIFY(writeFile(elsewhere, "not to be touched"));
        QVERIFY(QFile::link(elsewhere, to));
    }

    FileCopy copy = copyForSending(from, to);

    if (!problem.isEmpty()) {
        QVERIFY2(copy.problem.startsWith(problem), qPrintable(copy.problem));
        QVERIFY(!copy.made());
        QVERIFY(copy.digest.isEmpty());
        QVERIFY(!QFileInfo::exists(to));
        return;
    }
    QCOMPARE(copy.problem, QString());
    QCOMPARE(copy.path, to);
    QCOMPARE(copy.source, from);
    QCOMPARE(copy.size, qint64(content.size()));
    QCOMPARE(readFile(to), content);
    if (source == Source::Abc || source == Source::LinkToFile)
        QCOMPARE(copy.digest, kAbcDigest);
    QCOMPARE(modeOf(to) & 07777, mode_t(0600));
    QVERIFY(S_ISREG(modeOf(to)));
    if (destination == Destination::LinkToAnotherFile)
        QCOMPARE(readFile(elsewhere), QByteArray("not to be touched"));
    removeCopy(copy);
    QVERIFY(!QFileInfo::exists(to));
    QVERIFY(!copy.made());
}

// A modem configuration beyond what its readers take is not copied whole, and
// nothing of it is kept.
void TestSendCopy::largerThanAllowedIsNotKept()
{
    QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    const QString from = bundle.filePath(QStringLiteral("modem.txt"));
    QVERIFY(writeFile(from, largeContent()));
    const QString to = copyPathFor(CopyPurpose::ModemConfig);
    const FileCopy atTheBound = copyForSending(from, to, {}, 200000);
    QVERIFY(atTheBound.made());
    const FileCopy beyond = copyForSending(from, to, {}, 199999);
    QCOMPARE(beyond.problem, QStringLiteral("is larger than 199999 bytes"));
    QVERIFY(!beyond.made());
    QVERIFY(!QFileInfo::exists(to));
}

// Runs side by side (the tests of ctest -j, bench runs on several ports) never
// share a copy: each process has its own names, one per purpose.
void TestSendCopy::copyOfThisRunIsNamedForIt()
{
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString folder = privateFolderPath();
    QCOMPARE(copyPathFor(CopyPurpose::ModemImage), folder + QStringLiteral("/send-%1-modem-image.tmp").arg(pid));
    QCOMPARE(copyPathFor(CopyPurpose::ModemConfig), folder + QStringLiteral("/send-%1-modem-config.tmp").arg(pid));
    QCOMPARE(copyPathFor(CopyPurpose::WirelessFile), folder + QStringLiteral("/send-%1-wireless.tmp").arg(pid));
}

void TestSendCopy::staleCopies()
{
    const QDir folder(privateFolderPath());
    // A process that has ended: its id is free until the system hands it out again.
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    QVERIFY(ended.waitForStarted(30000));
    const QString endedPid = QString::number(ended.processId());
    QVERIFY(ended.waitForFinished(30000));
    const QString ownPid = QString::number(QCoreApplication::applicationPid());
    const QString leftBehind = folder.filePath(QStringLiteral("send-%1-modem-image.tmp").arg(endedPid));
    const QString running = folder.filePath(QStringLiteral("send-%1-wireless.tmp").arg(ownPid));
    const QString notOurs = folder.filePath(QStringLiteral("send-%1-modem-config.tmp").arg(endedPid));
    const QString otherName = folder.filePath(QStringLiteral("notes.tmp"));
    for (const QString &path : { leftBehind, running, notOurs, otherName })
        QVERIFY(writeFile(path, "bytes"));
    for (const QString &path : { leftBehind, running, otherName })
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    // Made by something else: readable by others, so not a copy of ours.
    QVERIFY(QFile::setPermissions(notOurs, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

    QCOMPARE(removeStaleCopies(), QStringList { leftBehind });
    QVERIFY(!QFileInfo::exists(leftBehind));
    QVERIFY(QFileInfo::exists(running));
    QVERIFY(QFileInfo::exists(notOurs));
    QVERIFY(QFileInfo::exists(otherName));
    for (const QString &path : { running, notOurs, otherName })
        QFile::remove(path);
}

QTEST_GUILESS_MAIN(TestSendCopy)
#include "test_sendcopy.moc"
