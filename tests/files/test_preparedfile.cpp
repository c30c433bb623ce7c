// The prepared wireless configuration's places: a run's leftover is removed at
// the next start only when it is surely ours, and the private folder that
// takes it when the working folder cannot is its owner's alone.

#include "files/preparedfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Windows has no modes: an access list stands for each mode the cases use
// (mingw's mode_t holds them). 0600 and 0700 grant this user alone, 0755 and
// 0644 let everyone read too.

QString currentUserSid()
{
    // Reads the user from the process token and turns its SID into string form for use in SDDL. If
    // the token or its information cannot be had, it returns an empty string. The 256-byte buffer
    // holds the TOKEN_USER and the SID it points to.
    HANDLE token = nullptr;
    BYTE buffer[256] = {};
    DWORD size = 0;
    wchar_t *text = nullptr;
    QString sid;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)
            && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text)) {
            sid = QString::fromWCharArray(text);
            LocalFree(text);
        }
        CloseHandle(token);
    }
    return sid;
}

QString accessFor(mode_t mode)
{
    // 'D:P' makes the DACL protected, so it inherits nothing. The owner entry gives this user full
    // access and passes to files and subfolders. Everyone ('WD') gets read access only when a
    // group or other read bit (0044) is set, so 0644 and 0755 add that entry and 0600 and 0700 do
    // not.
    const QString owner = QStringLiteral("(A;OICI;FA;;;%1)").arg(currentUserSid());
    return QStringLiteral("D:P") + owner + ((mode & 0044) ? QStringLiteral("(A;OICI;FR;;;WD)") : QString());
}

// Applies the accessFor list to the path as a protected DACL, so entries inherited from the parent
// folder are dropped. It returns 0 or -1 like ::chmod, so callers compare with 0 on both systems.
int chmod(const QString &path, mode_t mode)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const QString sddl = accessFor(mode);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t *>(sddl.utf16()),
                                                              SDDL_REVISION_1, &descriptor, nullptr))
        return -1;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    // The ACL pointer points into the parsed descriptor. It stays valid until the descriptor is
    // freed, which happens only after SetNamedSecurityInfoW.
    GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const DWORD result = SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, list, nullptr);
    LocalFree(descriptor);
    return result == ERROR_SUCCESS ? 0 : -1;
}

// 0700 when only this user may enter, 0755 when everyone may read too.
mode_t modeOf(const QString &path)
{
    std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                              &descriptor)
        != ERROR_SUCCESS)
        return 07777;
    wchar_t *text = nullptr;
    QString sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        sddl = QString::fromWCharArray(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    const QString owner = currentUserSid();
    // Skips the 'D:' header and its flags, then splits the text on ')'. Each piece that is left
    // ends in ';' and the SID of the entry's trustee.
    const QStringList entries = sddl.mid(sddl.indexOf(QLatin1Char('('))).split(QLatin1Char(')'), Qt::SkipEmptyParts);
    bool othersRead = false;
    for (const QString &entry : entries) {
        // Any entry for a trustee other than this user counts as others being let in. The answer
        // is therefore only ever 0700 or 0755.
        if (!entry.endsWith(QLatin1Char(';') + owner))
            othersRead = true;
    }
    return othersRead ? 0755 : 0700;
}
#else
int chmod(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode);
}

mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    // lstat reports a link's own mode, not its target's. Only the permission bits are kept, and a
    // failed call gives 07777, which no case expects.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(07777);
}

// An account id other than the runner's, used as owner and group when a root run gives a file
// away.
constexpr uid_t kSomeoneElse = 65534;
#endif

// Writes the whole contents, closes the file, then sets its mode. It returns false if any of these
// steps fails.
bool writeFile(const QString &path, const QByteArray &contents, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return false;
    file.close();
    return chmod(path, mode) == 0;
}

// Whether this system keeps the access list a file is given: Windows does,
// and POSIX has modes; the Wine this was tried with reads back a list of its
// own, so there the cases about who may use a file have nothing to see.
bool accessListsKept()
{
#ifdef Q_OS_WIN
    // The probe runs once per process. A file set to 0600 must read back as 0700, the only
    // owner-only answer modeOf gives on Windows.
    static const bool kept = [] {
        QTemporaryDir probe;
        const QString path = probe.filePath(QStringLiteral("probe"));
        QFile file(path);
        // The comma operator closes the file before chmod, inside the same short-circuit chain.
        return file.open(QIODevice::WriteOnly) && file.write("probe") == 5 && (file.close(), chmod(path, 0600) == 0)
            && modeOf(path) == 0700;
    }();
    return kept;
#else
    return true;
#endif
}

// The do-while(false) wrapper makes the macro act as a single statement, so it works after the
// unbraced if in leftoverAtStart.
#define SKIP_WITHOUT_ACCESS_LISTS()                                                                                    \
    do {                                                                                                               \
        if (!accessListsKept())                                                                                        \
            QSKIP("this system does not keep the access list a file is given (Wine here does not)");                   \
    } while (false)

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
    // The unpinned name inside the working folder, which is what the start-up sweep looks for
    // there.
    QString working() const { return workDir->filePath(QStringLiteral("wcdf.tmp")); }
    // Windows keeps the folder in the user's local application data, which the
    // test mode of QStandardPaths moves aside ("...\\qttest").
#ifdef Q_OS_WIN
    QString privateFolderPath() const
    {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
            .filePath(QStringLiteral("ais-updater"));
    }
#else
    QString privateFolderPath() const
    {
        // On other systems the folder lies under XDG_DATA_HOME, which init points at dataDir.
        return dataDir->filePath(QStringLiteral("ais-updater"));
    }
#endif

    std::unique_ptr<QTemporaryDir> workDir;
    std::unique_ptr<QTemporaryDir> dataDir;
    // The caller's XDG_DATA_HOME, put back in cleanup so that later cases see the environment the
    // run began with.
    QByteArray dataHomeBefore;
};

void TestPreparedFile::init()
{
    // New temporary folders are made for every test function, so one case's files never reach the
    // next.
    workDir = std::make_unique<QTemporaryDir>();
    dataDir = std::make_unique<QTemporaryDir>();
    QVERIFY(workDir->isValid() && dataDir->isValid());
    dataHomeBefore = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir->path()));
#ifdef Q_OS_WIN
    // Test mode moves QStandardPaths' locations aside. The private folder there is removed so that
    // each case starts without it.
    QStandardPaths::setTestModeEnabled(true);
    QDir(privateFolderPath()).removeRecursively();
#endif
}

void TestPreparedFile::cleanup()
{
    // Clears the tag, so a case that pinned a port does not change the names the next case
    // expects.
    setPreparedConfigTag(QString());
    qputenv("XDG_DATA_HOME", dataHomeBefore);
#ifdef Q_OS_WIN
    QDir(privateFolderPath()).removeRecursively();
#endif
}

void TestPreparedFile::leftoverAtStart_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("inPrivateFolder");
    QTest::addColumn<bool>("removed");

    // Columns are the layout at the unpinned name, whether it lies in the private folder rather
    // than the working one, and whether the sweep removes it. Only an owner-only plain file is
    // removed. Other modes, a link, a folder or another owner's file are left.
    QTest::newRow("ours, in the working folder") << QStringLiteral("ours") << false << true;
    QTest::newRow("ours, in the private folder") << QStringLiteral("ours") << true << true;
    QTest::newRow("readable by others") << QStringLiteral("0644") << false << false;
#ifndef Q_OS_WIN
    // Windows files have no execute bit of their owner's alone.
    QTest::newRow("executable by its owner") << QStringLiteral("0700") << false << false;
#endif
    QTest::newRow("a link to one of ours") << QStringLiteral("link") << false << false;
    QTest::newRow("a folder of that name") << QStringLiteral("folder") << false << false;
    QTest::newRow("someone else's") << QStringLiteral("someone else's") << false << false;
}

void TestPreparedFile::leftoverAtStart()
{
    QFETCH(QString, what);
    QFETCH(bool, inPrivateFolder);
    QFETCH(bool, removed);
    // Rows that expect removal need owner-only access to be visible, so they skip where access
    // lists are not kept. Rows that expect the file to stay still run.
    if (removed)
        SKIP_WITHOUT_ACCESS_LISTS();

    if (inPrivateFolder)
        QVERIFY(QDir().mkpath(privateFolderPath()));
    const QString place = inPrivateFolder ? QDir(privateFolderPath()).filePath(QStringLiteral("wcdf.tmp")) : working();
    const QString elsewhere = workDir->filePath(QStringLiteral("elsewhere"));
    // A file outside the sweep's names that must survive every row. In the link row it is the
    // link's target.
    QVERIFY(writeFile(elsewhere, "psk=kept\r\n", 0600));
    if (what == QLatin1String("ours")) {
        QVERIFY(writeFile(place, "psk=harbour\r\n", 0600));
    } else if (what == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere, place));
    } else if (what == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(place));
    } else if (what == QLatin1String("someone else's")) {
#ifdef Q_OS_WIN
        QSKIP("giving a file to another account needs a privilege a test does not have");
#else
        if (::geteuid() != 0)
            QSKIP("only root can give a file to someone else");
        QVERIFY(writeFile(place, "psk=theirs\r\n", 0600));
        QCOMPARE(::chown(QFile::encodeName(place).constData(), kSomeoneElse, kSomeoneElse), 0);
#endif
    } else {
        // Any other value of what is an octal mode, so "0644" gives the mode 0644.
        QVERIFY(writeFile(place, "psk=harbour\r\n", mode_t(what.toUInt(nullptr, 8))));
    }

    // Only the working folder is passed in. The in-private-folder row expects removal there too,
    // so the sweep also looks in the private folder.
    const QStringList gone = removeStalePreparedConfigs(workDir->path());
    QCOMPARE(gone, removed ? QStringList { place } : QStringList());
    // exists() follows links, so isSymLink also catches a link that was kept, even when its target
    // is gone.
    QCOMPARE(QFileInfo::exists(place) || QFileInfo(place).isSymLink(), !removed);
    QVERIFY(QFileInfo::exists(elsewhere));
}

void TestPreparedFile::privateFolder()
{
    SKIP_WITHOUT_ACCESS_LISTS();
#ifdef Q_OS_WIN
    const QString path = privatePreparedConfigPath();
#else
    // A umask of 022 would leave new folders readable by others. A 0700 result therefore shows
    // that the mode is set explicitly and does not come from the mask.
    const mode_t previousMask = ::umask(022);
    const QString path = privatePreparedConfigPath();
    ::umask(previousMask);
#endif

    QCOMPARE(path, QDir(privateFolderPath()).filePath(QStringLiteral("wcdf.tmp")));
    QVERIFY(QFileInfo(privateFolderPath()).isDir());
    QCOMPARE(modeOf(privateFolderPath()), mode_t(0700));
    // A folder there already that others may enter is made the owner's alone.
    QCOMPARE(chmod(privateFolderPath(), 0755), 0);
    QCOMPARE(privatePreparedConfigPath(), path);
    QCOMPARE(modeOf(privateFolderPath()), mode_t(0700));
}

void TestPreparedFile::privateFolderTakenByAFile()
{
    QVERIFY(QDir().mkpath(QFileInfo(privateFolderPath()).path()));
    // With a plain file at the private folder's path, privatePreparedConfigPath returns an empty
    // string rather than using the file or replacing it.
    QVERIFY(writeFile(privateFolderPath(), "not a folder", 0600));
    QCOMPARE(privatePreparedConfigPath(), QString());
}

// Runs pinned to different ports in one working folder: a run starting while
// another sends its prepared file must not remove it, nor prepare into it.
void TestPreparedFile::runsSideBySideKeepTheirOwnFiles()
{
    SKIP_WITHOUT_ACCESS_LISTS();
    QVERIFY(QDir().mkpath(privateFolderPath()));
    const QString unpinned = working();
    const QString otherRun = workDir->filePath(QStringLiteral("wcdf-port-ttyUSB1.tmp"));
    const QString otherRunPrivate = QDir(privateFolderPath()).filePath(QStringLiteral("wcdf-port-ttyUSB1.tmp"));
    const QString ownLeftover = workDir->filePath(QStringLiteral("wcdf-port-ttyUSB0.tmp"));
    for (const QString &path : { unpinned, otherRun, otherRunPrivate, ownLeftover })
        QVERIFY(writeFile(path, "psk=harbour\r\n", 0600));

    // Pinned to ttyUSB0, the sweep removes only the ttyUSB0 leftover. The unpinned file and the
    // ttyUSB1 files in both folders stay.
    setPreparedConfigTag(QStringLiteral("ttyUSB0"));
    QCOMPARE(preparedConfigName(), QStringLiteral("wcdf-port-ttyUSB0.tmp"));
    QCOMPARE(privatePreparedConfigPath(), QDir(privateFolderPath()).filePath(QStringLiteral("wcdf-port-ttyUSB0.tmp")));
    QCOMPARE(removeStalePreparedConfigs(workDir->path()), QStringList { ownLeftover });
    for (const QString &path : { unpinned, otherRun, otherRunPrivate })
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));

    // Clearing the tag brings back the unpinned name.
    setPreparedConfigTag(QString());
    QCOMPARE(preparedConfigName(), QStringLiteral("wcdf.tmp"));
}

QTEST_GUILESS_MAIN(TestPreparedFile)
#include "test_preparedfile.moc"
