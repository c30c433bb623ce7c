// The prepared wireless configuration's places: a run's leftover is removed at
// the next start only when it is surely ours, and the private folder that
// takes it when the working folder cannot is its owner's alone.

#include "files/preparedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeFile(const QString &path, const QByteArray &contents, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(07777);
}

constexpr uid_t kSomeoneElse = 65534;

} // namespace

class TestPreparedFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void leftoverAtStart_data();
    void leftoverAtStart();
    void privateFolder();
    void privateFolderTakenByAFile();
    void runsSideBySideKeepTheirOwnFiles();

private:
    QString working() const { return workDir->filePath(QStringLiteral("wcdf.tmp")); }
    QString privateFolderPath() const { return dataDir->filePath(QStringLiteral("ais-updater")); }

    std::unique_ptr<QTemporaryDir> workDir;
    std::unique_ptr<QTemporaryDir> dataDir;
    QByteArray dataHomeBefore;
};

void TestPreparedFile::init()
{
    workDir = std::make_unique<QTemporaryDir>();
    dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(workDir->isValid() && dataDir->isValid());
    dataHomeBefore = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir->path()));
}

void TestPreparedFile::cleanup()
{
    setPreparedConfigTag(QString());
    qputenv("XDG_DATA_HOME", dataHomeBefore);
}

void TestPreparedFile::leftoverAtStart_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("inPrivateFolder");
    QTest::addColumn<bool>("removed");

    QTest::newRow("ours, in the working folder") << QStringLiteral("ours") << false << true;
    QTest::newRow("ours, in the private folder") << QStringLiteral("ours") << true << true;
    QTest::newRow("readable by others") << QStringLiteral("0644") << false << false;
    QTest::newRow("executable by its owner") << QStringLiteral("0700") << false << false;
    QTest::newRow("a link to one of ours") << QStringLiteral("link") << false << false;
    QTest::newRow("a folder of that name") << QStringLiteral("folder") << false << false;
    QTest::newRow("someone else's") << QStringLiteral("someone else's") << false << false;
}

void TestPreparedFile::leftoverAtStart()
{
    QFETCH(QString, what);
    QFETCH(bool, inPrivateFolder);
    QFETCH(bool, removed);

    if (inPrivateFolder)
        QVERIFY(QDir().mkpath(privateFolderPath()));
    const QString place = inPrivateFolder ? QDir(privateFolderPath()).filePath(QStringLiteral("wcdf.tmp")) : working();
    const QString elsewhere = workDir->filePath(QStringLiteral("elsewhere"));
    QVERIFY(writeFile(elsewhere, "psk=kept\r\n", 0600));
    if (what == QLatin1String("ours")) {
        QVERIFY(writeFile(place, "psk=harbour\r\n", 0600));
    } else if (what == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, place));
    } else if (what == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(place));
    } else if (what == QLatin1String("someone else's")) {
        if (::geteuid() != 0)
            QSKIP("only root can give a file to someone else");
        QVERIFY(writeFile(place, "psk=theirs\r\n", 0600));
        QCOMPARE(::chown(QFile::encodeName(place).constData(), kSomeoneElse, kSomeoneElse), 0);
    } else {
        QVERIFY(writeFile(place, "psk=harbour\r\n", mode_t(what.toUInt(nullptr, 8))));
    }

    const QStringList gone = removeStalePreparedConfigs(workDir->path());
    QCOMPARE(gone, removed ? QStringList { place } : QStringList());
    QCOMPARE(QFileInfo::exists(place) || QFileInfo(place).isSymLink(), !removed);
    QVERIFY(QFileInfo::exists(elsewhere));
}

void TestPreparedFile::privateFolder()
{
    const mode_t previousMask = ::umask(022);
    const QString path = privatePreparedConfigPath();
    ::umask(previousMask);

    QCOMPARE(path, QDir(privateFolderPath()).filePath(QStringLiteral("wcdf.tmp")));
    QVERIFY(QFileInfo(privateFolderPath()).isDir());
    QCOMPARE(modeOf(privateFolderPath()), mode_t(0700));
    // A folder there already that others may enter is made the owner's alone.
    QCOMPARE(::chmod(QFile::encodeName(privateFolderPath()).constData(), 0755), 0);
    QCOMPARE(privatePreparedConfigPath(), path);
    QCOMPARE(modeOf(privateFolderPath()), mode_t(0700));
}

void TestPreparedFile::privateFolderTakenByAFile()
{
    QVERIFY(writeFile(privateFolderPath(), "not a folder", 0600));
    QCOMPARE(privatePreparedConfigPath(), QString());
}


// Runs pinned to different ports in one working folder: a run starting while
// another sends its prepared file must not remove it, nor prepare into it.
void TestPreparedFile::runsSideBySideKeepTheirOwnFiles()
{
    QVERIFY(QDir().mkpath(privateFolderPath()));
    const QString unpinned = working();
    const QString otherRun = workDir->filePath(QStringLiteral("wcdf-port-ttyUSB1.tmp"));
    const QString otherRunPrivate = QDir(privateFolderPath()).filePath(QStringLiteral("wcdf-port-ttyUSB1.tmp"));
    const QString ownLeftover = workDir->filePath(QStringLiteral("wcdf-port-ttyUSB0.tmp"));
    for (const QString &path : { unpinned, otherRun, otherRunPrivate, ownLeftover })
        QVERIFY(writeFile(path, "psk=harbour\r\n", 0600));

    setPreparedConfigTag(QStringLiteral("ttyUSB0"));
    QCOMPARE(preparedConfigName(), QStringLiteral("wcdf-port-ttyUSB0.tmp"));
    QCOMPARE(privatePreparedConfigPath(), QDir(privateFolderPath()).filePath(QStringLiteral("wcdf-port-ttyUSB0.tmp")));
    QCOMPARE(removeStalePreparedConfigs(workDir->path()), QStringList { ownLeftover });
    for (const QString &path : { unpinned, otherRun, otherRunPrivate })
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));

    setPreparedConfigTag(QString());
    QCOMPARE(preparedConfigName(), QStringLiteral("wcdf.tmp"));
}

QTEST_GUILESS_MAIN(TestPreparedFile)
#include "test_preparedfile.moc"
