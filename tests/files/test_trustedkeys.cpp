// The keys the updater trusts: a file of .pub files joined together, the
// bundle/trustedKeys setting, and bundle/requireSignature. A key that does not
// read is named with its place and left out; the others still count. A key
// file that others could have written or put in place is left out whole.

#include "files/trustedkeys.h"
#include "tests/support/isolatedsettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The public keys of the first two Ed25519 test vectors published with the
// algorithm, in base64.
const QByteArray kFirstKeyLine = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
// Rows use this line whole and also cut to its first 20 characters, so one fixture gives both a
// good and a damaged line.
const QByteArray kSecondKeyLine = "PUAXw+hDiVqStwqnTRt+vJyYLM8uxJaMwM1V8Sr0Zgw=";
// The raw key bytes each line above must yield. Rows compare TrustedKeys::keys against these, not
// against the base64 text.
const QByteArray kFirstKey = QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const QByteArray kSecondKey = QByteArray::fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
// A secret key line (64 bytes), pasted where a public one belongs.
const QByteArray kSecretLine = QByteArray(64, '\x11').toBase64();

using Keys = QList<QByteArray>;

// Writes one setting and syncs it, so the value is stored before trustedKeysFromSettings or
// signatureRequiredBySettings reads it in the same test function.
void setSetting(const char *name, const QVariant &value)
{
    // initTestCase has already called testsettings::isolateIn on settingsDir, and init clears the
    // store before each row.
    QSettings settings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater"));
    settings.setValue(QLatin1String(name), value);
    settings.sync();
}

} // namespace

// Covers parsing of joined .pub text, reading a key file from disk with its owner and mode checks,
// and the two trust settings, with settings kept in a temporary folder.
class TestTrustedKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void keysText_data();
    void keysText();
    void keysFile();
    void keysFileOthersCouldChange_data();
    void keysFileOthersCouldChange();
    void settingsKeys_data();
    void settingsKeys();
    void requireSignature_data();
    void requireSignature();

private:
    // Lives as long as the test object, so the isolated settings folder lasts through every test
    // function and row.
    QTemporaryDir settingsDir;
};

// Runs once before any test function. The QVERIFY stops the run before isolation if no temporary
// folder could be made.
void TestTrustedKeys::initTestCase()
{
    QVERIFY(settingsDir.isValid());
    testsettings::isolateIn(settingsDir.path());
}

// Runs before each row of each function, so a value set by one row cannot show up in the next,
// such as a "not set" row.
void TestTrustedKeys::init()
{
    testsettings::clear();
}

void TestTrustedKeys::keysText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QStringList>("sources"); // where each key was read, for the log
    QTest::addColumn<QStringList>("ignored");

    QTest::newRow("one .pub file") << "# ais-bundle public key\n" + kFirstKeyLine + '\n'
                                   << Keys { kFirstKey } << QStringList { QStringLiteral("keys.pub line 2") }
                                   << QStringList();
    QTest::newRow("two .pub files joined, CR LF")
        << "# first\r\n" + kFirstKeyLine + "\r\n\r\n# second\r\n" + kSecondKeyLine + "\r\n"
        << Keys { kFirstKey, kSecondKey }
        << QStringList { QStringLiteral("keys.pub line 2"), QStringLiteral("keys.pub line 5") } << QStringList();
    QTest::newRow("a line cut short among good ones")
        << kFirstKeyLine + '\n' + kSecondKeyLine.left(20) + '\n' + kSecondKeyLine + '\n'
        << Keys { kFirstKey, kSecondKey }
        << QStringList { QStringLiteral("keys.pub line 1"), QStringLiteral("keys.pub line 3") }
        << QStringList { QStringLiteral("keys.pub line 2 holds 15 bytes, not 32") };
    // A 64-byte line is taken for a secret key. The complaint names only its place, so the line
    // itself never reaches the log.
    QTest::newRow("a secret key, never shown")
        << kSecretLine + '\n'
        << Keys {} << QStringList()
        << QStringList { QStringLiteral("keys.pub line 1 is a secret key, not a public key: trust the .pub file") };
    QTest::newRow("comments only") << QByteArray("# nothing yet\n") << Keys {} << QStringList() << QStringList();
}

void TestTrustedKeys::keysText()
{
    QFETCH(QByteArray, text);
    QFETCH(Keys, keys);
    QFETCH(QStringList, sources);
    QFETCH(QStringList, ignored);
    // The second argument only names the source in sources and ignored; nothing is read from disk.
    const TrustedKeys trusted = parseTrustedKeysText(text, QStringLiteral("keys.pub"));
    QCOMPARE(trusted.keys, keys);
    QCOMPARE(trusted.sources, sources);
    QCOMPARE(trusted.ignored, ignored);
}

// Absent is no key and no complaint; a folder in its place is named.
void TestTrustedKeys::keysFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("trusted-keys.pub"));
    // The file does not exist yet, so this first read covers the absent case: both keys and
    // ignored must be empty.
    TrustedKeys trusted = trustedKeysFromFile(path);
    QVERIFY(trusted.keys.isEmpty() && trusted.ignored.isEmpty());

    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(kSecondKeyLine + '\n') > 0);
    file.close();
    // Whatever the umask: a key file its group could write would be left out.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QCOMPARE(trustedKeysFromFile(path).keys, Keys { kSecondKey });

    QVERIFY(QFile::remove(path));
    // With a folder standing at the key file's path, the read gives no key and one complaint
    // naming the path.
    QVERIFY(QDir().mkpath(path));
    trusted = trustedKeysFromFile(path);
    QVERIFY(trusted.keys.isEmpty());
    QCOMPARE(trusted.ignored, QStringList { path + QStringLiteral(" is not a plain file") });
}

namespace {

// Who may change the key file, and the folder it lies in, in a row's terms.
enum class Stand {
    OwnerOnly, // 0644 in a 0755 folder: the key is read
    // Each value after OwnerOnly changes one owner or mode from the baseline, as the switch in
    // keysFileOthersCouldChange shows.
    FileGroupWritable,
    FileWorldWritable,
    FolderGroupWritable,
    FolderWorldWritable, // /tmp-like, sticky bit and all
    LinkIntoAWorldWritableFolder, // the link's own folder is sound
    FileOfAnotherUser,
    FolderOfAnotherUser,
};

#ifdef Q_OS_UNIX
// nobody, on Debian and most systems.
constexpr uid_t kAnotherUser = 65534;
#endif

} // namespace

// Lets Stand serve as a QTest column and be read back with QFETCH.
Q_DECLARE_METATYPE(Stand)

void TestTrustedKeys::keysFileOthersCouldChange_data()
{
    QTest::addColumn<Stand>("stand");
    QTest::addColumn<QString>("why"); // how the reason starts after "<path> is not trusted: "; empty: the key is read

    // Modes appear in the reasons as four octal digits, so the sticky world-writable folder shows
    // as 1777.
    QTest::newRow("owner alone writes file and folder") << Stand::OwnerOnly << QString();
    QTest::newRow("the file's group may write it")
        << Stand::FileGroupWritable << QStringLiteral("it can be written by others than its owner (mode 0664)");
    QTest::newRow("anyone may write the file")
        << Stand::FileWorldWritable << QStringLiteral("it can be written by others than its owner (mode 0646)");
    QTest::newRow("the folder's group may write it")
        << Stand::FolderGroupWritable
        << QStringLiteral("its folder <folder> can be written by others than its owner (mode 0775)");
    QTest::newRow("anyone may write the folder, sticky or not")
        << Stand::FolderWorldWritable
        << QStringLiteral("its folder <folder> can be written by others than its owner (mode 1777)");
    // The link itself lies in a 0755 folder, so the complaint has to come from following it into
    // the 0777 target folder.
    QTest::newRow("a link to a file in a folder anyone may write")
        << Stand::LinkIntoAWorldWritableFolder
        << QStringLiteral("the folder <target> of the file it leads to can be written");
    // This row and the next need root; without it they are skipped.
    QTest::newRow("the file belongs to another user")
        << Stand::FileOfAnotherUser << QStringLiteral("it belongs to another user (uid 65534)");
    QTest::newRow("the folder belongs to another user")
        << Stand::FolderOfAnotherUser << QStringLiteral("its folder <folder> belongs to another user (uid 65534)");
}

// The key another user could have planted is not trusted, and the log says why.
void TestTrustedKeys::keysFileOthersCouldChange()
{
#ifndef Q_OS_UNIX
    QSKIP("the cases set POSIX owners and modes; Windows' form reads access lists");
#else
    QFETCH(Stand, stand);
    QFETCH(QString, why);
    const bool otherOwner = stand == Stand::FileOfAnotherUser || stand == Stand::FolderOfAnotherUser;
    // Changing a file's owner fails for an ordinary user, so these rows are skipped rather than
    // failed unless the effective uid is 0.
    if (otherOwner && ::geteuid() != 0)
        QSKIP("giving a file to another user takes root");
    // folder holds the key file. target matters only in the link case, as the place where the real
    // file lies.
    QTemporaryDir top;
    QVERIFY(top.isValid());
    const QString folder = top.filePath(QStringLiteral("program"));
    const QString target = top.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(target));
    const QString path = QDir(folder).filePath(QStringLiteral("trusted-keys.pub"));
    // In the link case the key is written in target and path later becomes a symbolic link to it;
    // every other case writes the key at path.
    const QString written
        = stand == Stand::LinkIntoAWorldWritableFolder ? QDir(target).filePath(QStringLiteral("keys.pub")) : path;
    QFile file(written);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kFirstKeyLine + '\n') > 0);
    file.close();
    // The POSIX calls take names in the file system's encoding.
    const QByteArray name = QFile::encodeName(path);
    const QByteArray folderName = QFile::encodeName(folder);
    // Known baselines whatever the umask: the file 0644 and both folders 0755, so each case below
    // changes only one thing.
    QCOMPARE(::chmod(QFile::encodeName(written).constData(), 0644), 0);
    QCOMPARE(::chmod(folderName.constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    switch (stand) {
    case Stand::OwnerOnly:
        break;
    case Stand::FileGroupWritable:
        QCOMPARE(::chmod(name.constData(), 0664), 0);
        break;
    case Stand::FileWorldWritable:
        QCOMPARE(::chmod(name.constData(), 0646), 0);
        break;
    case Stand::FolderGroupWritable:
        QCOMPARE(::chmod(folderName.constData(), 0775), 0);
        break;
    case Stand::FolderWorldWritable:
        QCOMPARE(::chmod(folderName.constData(), 01777), 0);
        break;
    case Stand::LinkIntoAWorldWritableFolder:
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0777), 0);
        // QFile::link(written, path) puts a symbolic link at path that leads to written, whose
        // folder was opened to all on the line above.
        QVERIFY(QFile::link(written, path));
        break;
    case Stand::FileOfAnotherUser:
        // Owner and group both become 65534.
        QCOMPARE(::chown(name.constData(), kAnotherUser, kAnotherUser), 0);
        break;
    case Stand::FolderOfAnotherUser:
        QCOMPARE(::chown(folderName.constData(), kAnotherUser, kAnotherUser), 0);
        break;
    }

    // The path is given as is, so in the link case the reader itself has to follow the link to
    // find the unsound folder.
    const TrustedKeys trusted = trustedKeysFromFile(path);
    if (why.isEmpty()) {
        QCOMPARE(trusted.keys, Keys { kFirstKey });
        QCOMPARE(trusted.sources, QStringList { path + QStringLiteral(" line 1") });
        QCOMPARE(trusted.ignored, QStringList());
        return;
    }
    QCOMPARE(trusted.keys, Keys {});
    // Untrusted: the file is left out whole, with one complaint and no key, even though its line
    // is valid.
    QCOMPARE(trusted.ignored.size(), 1);
    // The <folder> and <target> placeholders in why stand for this run's temporary folders and are
    // filled in before comparing.
    const QString expected = path + QStringLiteral(" is not trusted: ")
        + QString(why).replace(QStringLiteral("<folder>"), folder).replace(QStringLiteral("<target>"), target);
    // Only the start is compared, since the reason may go on. On failure the actual complaint is
    // printed.
    QVERIFY2(trusted.ignored.first().startsWith(expected), qPrintable(trusted.ignored.first()));
#endif
}

void TestTrustedKeys::settingsKeys_data()
{
    QTest::addColumn<QVariant>("value"); // invalid: not set
    QTest::addColumn<Keys>("keys");
    QTest::addColumn<QStringList>("ignored");
    // changed lists the trust settings the code reports as set. bundle/trustedKeys appears in
    // every row that writes it.
    QTest::addColumn<QStringList>("changed");

    const QStringList named { QStringLiteral("bundle/trustedKeys") };
    QTest::newRow("not set") << QVariant() << Keys {} << QStringList() << QStringList();
    // A single string is read like a one-entry list.
    QTest::newRow("one key, no list around it")
        << QVariant(QString::fromLatin1(kFirstKeyLine)) << Keys { kFirstKey } << QStringList() << named;
    // Blanks and tabs around an entry are trimmed before decoding.
    QTest::newRow("a list with blanks around the keys")
        << QVariant(QStringList { QStringLiteral(" ") + QString::fromLatin1(kFirstKeyLine),
                                  QString::fromLatin1(kSecondKeyLine) + QStringLiteral("\t") })
        << Keys { kFirstKey, kSecondKey } << QStringList() << named;
    // Entries are numbered from 1. The bad first entry is named and dropped, while the second key
    // still counts.
    QTest::newRow("a mistyped key costs only itself")
        << QVariant(QStringList { QStringLiteral("not-a-key"), QString::fromLatin1(kSecondKeyLine) })
        << Keys { kSecondKey } << QStringList { QStringLiteral("bundle/trustedKeys entry 1 its line is not base64") }
        << named;
    // As with .pub text, a secret entry is named by its place only.
    QTest::newRow("a secret key is not echoed")
        << QVariant(QString::fromLatin1(kSecretLine)) << Keys {}
        << QStringList { QStringLiteral(
               "bundle/trustedKeys entry 1 is a secret key, not a public key: trust the .pub file") }
        << named;
}

void TestTrustedKeys::settingsKeys()
{
    QFETCH(QVariant, value);
    QFETCH(Keys, keys);
    QFETCH(QStringList, ignored);
    QFETCH(QStringList, changed);
    // "Not set" rows write nothing and leave the store as init cleared it.
    if (value.isValid())
        setSetting(TrustedKeysSetting, value);
    const TrustedKeys trusted = trustedKeysFromSettings();
    QCOMPARE(trusted.keys, keys);
    QCOMPARE(trusted.ignored, ignored);
    // Only this row's own write may show here, which also proves init cleared earlier rows.
    QCOMPARE(changedTrustSettings(), changed);
}

void TestTrustedKeys::requireSignature_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("required");

    QTest::newRow("not set: off") << QVariant() << false;
    QTest::newRow("true") << QVariant(true) << true;
    // The string "true", the form an ini file holds, turns signing on just as a bool does.
    QTest::newRow("\"true\" in an ini file") << QVariant(QStringLiteral("true")) << true;
    // An explicit false reads as off and, as requireSignature checks, is not reported as a changed
    // setting.
    QTest::newRow("false") << QVariant(false) << false;
}

void TestTrustedKeys::requireSignature()
{
    QFETCH(QVariant, value);
    QFETCH(bool, required);
    if (value.isValid())
        setSetting(RequireSignatureSetting, value);
    QCOMPARE(signatureRequiredBySettings(), required);
    // bundle/requireSignature is reported as changed exactly when it turns signing on.
    QCOMPARE(changedTrustSettings().contains(QStringLiteral("bundle/requireSignature")), required);
}

// Builds main with a core application only; nothing here needs a window.
QTEST_GUILESS_MAIN(TestTrustedKeys)
#include "test_trustedkeys.moc"
