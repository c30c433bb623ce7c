// This user's own and private files, as the operator log, the prepared
// configuration and the supplier's secret key use them. The same rows run
// against the POSIX form and the Windows form; what somebody else may plant is
// made with the system's own calls, never with the code under test.

#include "platform/filesafety.h"
#include "tests/support/wine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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

// What plant() puts at a path before the call under test; the links lead to the case's victim
// file.
enum class Planted { Nothing, OwnFile, OthersMayRead, SymbolicLink, HardLink, Folder };
Q_DECLARE_METATYPE(Planted)

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A failed open gives a marker text, not an empty array, so it never matches expected
    // contents.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

#ifdef Q_OS_WIN
std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The SID of the user the process runs as, in string form, or an empty string if the token cannot
// be opened or read.
QString currentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    BYTE buffer[256] = {};
    DWORD size = 0;
    const bool read = GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size);
    CloseHandle(token);
    wchar_t *text = nullptr;
    if (!read || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text))
        return QString();
    const QString sid = QString::fromWCharArray(text);
    LocalFree(text);
    return sid;
}

// Sets the object's access list from SDDL, with nothing inherited.
bool setAccess(const QString &path, const QString &sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(reinterpret_cast<const wchar_t *>(sddl.utf16()),
                                                              SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    // list points into descriptor, so descriptor is freed only after SetNamedSecurityInfoW has
    // used it.
    GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
    std::wstring name = native(path);
    const DWORD result = SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, list, nullptr);
    LocalFree(descriptor);
    return result == ERROR_SUCCESS;
}

bool letOthersRead(const QString &path)
{
    // Full access for this user and read access for Everyone, and no other entries.
    return setAccess(path, QStringLiteral("D:P(A;;FA;;;%1)(A;;FR;;;WD)").arg(currentUserSid()));
}

bool keepForOwner(const QString &path)
{
    // Full access for this user, and no other entry.
    return setAccess(path, QStringLiteral("D:P(A;;FA;;;%1)").arg(currentUserSid()));
}

// Every entry of the access list grants this user, and there is a list.
bool onlyOwnerMayUse(const QString &path)
{
    std::wstring name = native(path);
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A file with no access list at all allows everyone, so that counts as not private.
    if (GetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                              &descriptor)
            != ERROR_SUCCESS
        || !list)
        return false;
    // An empty list is refused too: it grants this user nothing.
    bool ours = list->AceCount > 0;
    for (DWORD index = 0; ours && index < list->AceCount; ++index) {
        void *entry = nullptr;
        wchar_t *text = nullptr;
        // Each entry must be an access-allowed one for this user's SID; a deny entry or another
        // SID stops the loop with false.
        ours = GetAce(list, index, &entry) && static_cast<ACE_HEADER *>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE
            && ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE *>(entry)->SidStart, &text)
            && QString::fromWCharArray(text) == currentUserSid();
        if (text)
            LocalFree(text);
    }
    LocalFree(descriptor);
    return ours;
}

bool symbolicLink(const QString &target, const QString &path)
{
    // The folder flag is set when the target is a folder, as for the folder victim of
    // privateFolderAlreadyThere.
    const DWORD kind = QFileInfo(target).isDir() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    return CreateSymbolicLinkW(native(path).c_str(), native(target).c_str(),
                               kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
}

bool hardLink(const QString &target, const QString &path)
{
    return CreateHardLinkW(native(path).c_str(), native(target).c_str(), nullptr);
}
#else
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool letOthersRead(const QString &path)
{
    return setMode(path, 0644);
}

bool keepForOwner(const QString &path)
{
    return setMode(path, 0600);
}

// lstat, not stat, so a symbolic link is judged by its own mode and never by its target's.
bool onlyOwnerMayUse(const QString &path)
{
    struct stat status
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    // Folders need 0700 and anything else 0600; the mask 07777 keeps setuid, setgid and sticky
    // bits, so any of them also fails.
    const mode_t expected = S_ISDIR(status.st_mode) ? 0700 : 0600;
    // The file must also belong to the effective user.
    return (status.st_mode & 07777) == expected && status.st_uid == ::geteuid();
}

bool symbolicLink(const QString &target, const QString &path)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

bool hardLink(const QString &target, const QString &path)
{
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}
#endif

// Puts something at path before the code under test looks there; victim is a
// file of ours that a link leads to. Where the system (or Wine) cannot make
// such a thing, the case is skipped by the caller.
bool plant(Planted what, const QString &path, const QString &victim)
{
    switch (what) {
    case Planted::Nothing:
        return true;
    case Planted::OwnFile:
        // Written with the usual mode, then narrowed to the owner.
        return writeFile(path, "earlier\n") && keepForOwner(path);
    case Planted::OthersMayRead:
        return writeFile(path, "earlier\n") && letOthersRead(path);
    case Planted::SymbolicLink:
        return symbolicLink(victim, path);
    case Planted::HardLink:
        return hardLink(victim, path);
    case Planted::Folder:
        return QDir().mkdir(path);
    }
    // Reached only for a value outside the enum.
    return false;
}

// Whether this system keeps the access list a file is given: Windows does,
// and POSIX has modes; the Wine this was tried with reads back a list of its
// own, so there the cases about who may use a file have nothing to see.
bool accessListsKept()
{
#ifdef Q_OS_WIN
    // Probed once per process in a folder of its own; the static keeps the answer for later calls.
    static const bool kept = [] {
        QTemporaryDir probe;
        const QString path = probe.filePath(QStringLiteral("probe"));
        return writeFile(path, "probe") && keepForOwner(path) && onlyOwnerMayUse(path);
    }();
    return kept;
#else
    return true;
#endif
}

} // namespace

// QSKIP returns from the function it is expanded in, so this macro belongs directly in a test
// slot; the skip comes before the check on systems that do not keep lists.
#define VERIFY_ONLY_OWNER_MAY_USE(path)                                                                                \
    do {                                                                                                               \
        if (!accessListsKept())                                                                                        \
            QSKIP("this system does not keep the access list a file is given (Wine here does not)");                   \
        QVERIFY(onlyOwnerMayUse(path));                                                                                \
    } while (false)

class TestFileSafety : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void appendToOwnFile_data();
    void appendToOwnFile();
    void createPrivateFile_data();
    void createPrivateFile();
    void isOwnPrivateFile_data();
    void isOwnPrivateFile();
    void privateFolder();
    void privateFolderAlreadyThere_data();
    void privateFolderAlreadyThere();
    void keepToOwner();
    void sameFile_data();
    void sameFile();
    void userTag();

private:
    // False when the case is skipped: the caller returns at once.
    [[nodiscard]] bool plantOrSkip(Planted what, const QString &path);
    std::unique_ptr<QTemporaryDir> scratch;
    // A file of ours, kept to its owner, that every planted link points at; each case checks it is
    // unchanged.
    QString victim;
};

void TestFileSafety::init()
{
    // A fresh folder for each case, so nothing planted by an earlier case is still there.
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    victim = scratch->filePath(QStringLiteral("precious"));
    QVERIFY(writeFile(victim, "precious"));
    QVERIFY(keepForOwner(victim));
}

bool TestFileSafety::plantOrSkip(Planted what, const QString &path)
{
#ifdef Q_OS_WIN
    if (what == Planted::SymbolicLink && runsUnderWine()) {
        QTest::qSkip("Wine opens the file a link leads to even when asked for the link itself", __FILE__, __LINE__);
        return false;
    }
#endif
    // A failure to plant skips rather than fails: links cannot be made everywhere.
    if (!plant(what, path, victim)) {
        QTest::qSkip("this system cannot make that here", __FILE__, __LINE__);
        return false;
    }
    return true;
}

void TestFileSafety::appendToOwnFile_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QByteArray>("content");

    // The outcome column holds the enum as an int and is compared through int().
    const int written = int(filesafety::AppendOutcome::Written);
    const int notOurs = int(filesafety::AppendOutcome::NotOurs);
    // A new file starts with the note "note\n" and then gets "line\n"; an existing file gets only
    // the line at its end.
    QTest::newRow("new file: the first lines, then the bytes")
        << Planted::Nothing << written << QByteArray("note\nline\n");
    QTest::newRow("own file: the bytes at its end") << Planted::OwnFile << written << QByteArray("earlier\nline\n");
    // Others being able to read the file does not stop appending to it.
    QTest::newRow("own file that others may read: still ours")
        << Planted::OthersMayRead << written << QByteArray("earlier\nline\n");
    // For links and a folder, the content is not checked; the victim check below shows that
    // nothing was written through the link.
    QTest::newRow("symbolic link to a file of ours") << Planted::SymbolicLink << notOurs << QByteArray();
    QTest::newRow("hard link to a file of ours") << Planted::HardLink << notOurs << QByteArray();
    QTest::newRow("folder") << Planted::Folder << notOurs << QByteArray();
}

void TestFileSafety::appendToOwnFile()
{
    QFETCH(Planted, planted);
    QFETCH(int, outcome);
    QFETCH(QByteArray, content);
    const QString path = scratch->filePath(QStringLiteral("log.txt"));
    if (!plantOrSkip(planted, path))
        return;

    QCOMPARE(int(filesafety::appendToOwnFile(path, "line\n", "note\n")), outcome);

    QCOMPARE(readFile(victim), QByteArray("precious"));
    if (outcome == int(filesafety::AppendOutcome::Written))
        QCOMPARE(readFile(path), content);
    // Only a file the call made itself has to be private.
    if (planted == Planted::Nothing)
        VERIFY_ONLY_OWNER_MAY_USE(path);
}

void TestFileSafety::createPrivateFile_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<bool>("created");

    QTest::newRow("nothing there") << Planted::Nothing << true;
    // Any existing file, even one of ours, makes the call refuse.
    QTest::newRow("a file of ours") << Planted::OwnFile << false;
    QTest::newRow("symbolic link to a file of ours") << Planted::SymbolicLink << false;
    QTest::newRow("folder") << Planted::Folder << false;
}

// The bytes go in as they are: a line feed stays one byte.
void TestFileSafety::createPrivateFile()
{
    QFETCH(Planted, planted);
    QFETCH(bool, created);
    const QString path = scratch->filePath(QStringLiteral("prepared.tmp"));
    if (!plantOrSkip(planted, path))
        return;

    QFile file(path);
    QCOMPARE(filesafety::createPrivateFile(file), created);
    if (created) {
        // 9 bytes: 4 of "a=1\n" and 5 of "b=2\r\n", with no LF turned into CR LF.
        QCOMPARE(file.write("a=1\nb=2\r\n"), qint64(9));
        file.close();
        QCOMPARE(readFile(path), QByteArray("a=1\nb=2\r\n"));
        VERIFY_ONLY_OWNER_MAY_USE(path);
    }
    QCOMPARE(readFile(victim), QByteArray("precious"));
}

void TestFileSafety::isOwnPrivateFile_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<bool>("ours");

    QTest::newRow("nothing there") << Planted::Nothing << false;
    QTest::newRow("ours alone") << Planted::OwnFile << true;
    QTest::newRow("others may read it") << Planted::OthersMayRead << false;
    QTest::newRow("symbolic link to a file of ours") << Planted::SymbolicLink << false;
    QTest::newRow("folder") << Planted::Folder << false;
}

void TestFileSafety::isOwnPrivateFile()
{
    QFETCH(Planted, planted);
    QFETCH(bool, ours);
    const QString path = scratch->filePath(QStringLiteral("wcdf.tmp"));
    if (!plantOrSkip(planted, path))
        return;
    // The only row that expects true needs kept lists; the others expect false either way.
    if (ours && !accessListsKept())
        QSKIP("this system does not keep the access list a file is given (Wine here does not)");
    QCOMPARE(filesafety::isOwnPrivateFile(path), ours);
}

void TestFileSafety::privateFolder()
{
    // The "data" level does not exist yet in the fresh folder, so the call has to make both
    // levels.
    const QString folder = scratch->filePath(QStringLiteral("data/ais-updater"));
    QVERIFY(filesafety::makePrivateFolder(folder));
    QVERIFY(QFileInfo(folder).isDir());
    VERIFY_ONLY_OWNER_MAY_USE(folder);
    // What is made in it is the owner's alone too. (A file opened from its
    // descriptor forgets its name.)
    const QString path = QDir(folder).filePath(QStringLiteral("wcdf.tmp"));
    QFile file(path);
    QVERIFY(filesafety::createPrivateFile(file));
    file.close();
    // A file made inside the folder passes the private-file check.
    QVERIFY(filesafety::isOwnPrivateFile(path));
}

void TestFileSafety::privateFolderAlreadyThere_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<bool>("usable");

    QTest::newRow("folder that others may enter: made private") << Planted::Folder << true;
    QTest::newRow("a file in the way") << Planted::OwnFile << false;
    QTest::newRow("symbolic link to a folder of ours") << Planted::SymbolicLink << false;
}

void TestFileSafety::privateFolderAlreadyThere()
{
    QFETCH(Planted, planted);
    QFETCH(bool, usable);
    const QString folder = scratch->filePath(QStringLiteral("ais-updater"));
    // The victim becomes a folder, so the symbolic link row leads to a folder of ours.
    victim = scratch->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkdir(victim));
    if (!plantOrSkip(planted, folder))
        return;
    // The planted folder is widened first, to 0644 or to reading for Everyone, so the call has to
    // narrow it.
    if (planted == Planted::Folder)
        QVERIFY(letOthersRead(folder));

    // A folder is made private again, while a file or a link in the way makes the call fail.
    QCOMPARE(filesafety::makePrivateFolder(folder), usable);
    if (usable)
        VERIFY_ONLY_OWNER_MAY_USE(folder);
}

// As the bundle tool writes the supplier's secret key: a file made the usual
// way, then taken from everyone but its owner before its first byte.
void TestFileSafety::keepToOwner()
{
    const QString path = scratch->filePath(QStringLiteral("supplier.key"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Widened after opening, so keepToOwner has to take access away from a file that is already
    // open.
    QVERIFY(letOthersRead(path));
    QVERIFY(filesafety::keepToOwner(file));
    QCOMPARE(file.write("secret"), qint64(6));
    file.close();
    // The file keeps its owner-only access after the 6 bytes are written and it is closed.
    VERIFY_ONLY_OWNER_MAY_USE(path);
    QCOMPARE(readFile(path), QByteArray("secret"));
}

void TestFileSafety::sameFile_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<bool>("same");

    QTest::newRow("same name") << QStringLiteral("precious") << Planted::Nothing << true;
    // The same file reached through another spelling of its path.
    QTest::newRow("through the folder's own name") << QStringLiteral("./precious") << Planted::Nothing << true;
    QTest::newRow("hard link") << QStringLiteral("other") << Planted::HardLink << true;
    // Unlike isOwnPrivateFile, sameFile counts a symbolic link as the file it leads to.
    QTest::newRow("symbolic link") << QStringLiteral("other") << Planted::SymbolicLink << true;
    QTest::newRow("another file") << QStringLiteral("other") << Planted::OwnFile << false;
    // A second path with nothing at it is never the same file.
    QTest::newRow("nothing there") << QStringLiteral("other") << Planted::Nothing << false;
}

void TestFileSafety::sameFile()
{
    QFETCH(QString, second);
    QFETCH(Planted, planted);
    QFETCH(bool, same);
    const QString path = scratch->filePath(second);
    if (!plantOrSkip(planted, path))
        return;
    QCOMPARE(filesafety::sameFile(victim, path), same);
}

void TestFileSafety::userTag()
{
#ifdef Q_OS_WIN
    QCOMPARE(filesafety::userTag(), currentUserSid());
    // The tag also has the SID text form: S-1 followed by two or more dash-separated numbers.
    QVERIFY(QRegularExpression(QStringLiteral("^S-1-\\d+(-\\d+)+$")).match(filesafety::userTag()).hasMatch());
#else
    // On POSIX the tag is the effective user id in decimal.
    QCOMPARE(filesafety::userTag(), QString::number(::geteuid()));
#endif
}

QTEST_GUILESS_MAIN(TestFileSafety)
#include "test_filesafety.moc"
