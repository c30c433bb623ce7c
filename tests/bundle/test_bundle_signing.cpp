/*
 * Drives the bundle tool through its signing commands (manifest, keygen, sign and check) with
 * runTool, each test in a fresh temporary folder that init() creates. Settings are isolated once
 * for the whole run in initTestCase. The helpers build the folder layout
 * `dir/bundle/UpdateFiles/...`, and signedBundle chains the supplier's steps in the order the tool
 * needs them. The tests check exit codes, the messages on standard output or standard error, file
 * modes and which files exist afterwards. Each also checks that a refused command leaves earlier
 * files untouched and that no output leaks the secret key.
 */
#include "tests/bundle/bundletesthelpers.h"
#include "tests/support/isolatedsettings.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace bundletest;

namespace {

// Content written before a command that must refuse; comparing it again afterwards shows the
// command did not touch the file.
const QByteArray kEarlier = "earlier file";

mode_t modeOf(const QString &path)
{
    struct stat status;
    // Masking with 0777 drops the file type and the setuid, setgid and sticky bits. A failed stat
    // gives 07777, which cannot equal 0600 or 0644, so a missing key file fails the comparison.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : mode_t(07777);
}

// The fingerprint as sha256sum gives it: the first 16 hex digits of the
// SHA-256 of the key's 32 bytes, here from the .pub file's base64 line.
QString fingerprintOf(const QString &publicKeyFile)
{
    const QByteArrayList lines = contentsOf(publicKeyFile).split('\n');
    const QByteArray key = QByteArray::fromBase64(lines.value(1));
    // The 32-byte digest has 64 hex digits; the fingerprint is the first 16 of them, in lowercase
    // as toHex() writes them.
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16));
}

} // namespace

class TestBundleSigning : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void roundTrip();
    void checkFinds_data();
    void checkFinds();
    void keygenNeverOverwrites_data();
    void keygenNeverOverwrites();
    void secretKeyForTheOwnerOnly_data();
    void secretKeyForTheOwnerOnly();
    void signRefuses_data();
    void signRefuses();
    void manifestRefuses();
    void secretKeyInTheBundle_data();
    void secretKeyInTheBundle();

private:
    // Paths are relative to the current test's folder, so they change meaning each time init()
    // replaces `dir`.
    QString path(const QString &name) const { return dir->filePath(name); }
    QString bundle() const { return path(QStringLiteral("bundle")); }
    QString inBundle(const QString &name) const { return path(QStringLiteral("bundle/UpdateFiles/") + name); }
    // Writes a two-file bundle: one modem firmware image and one wireless configuration.
    bool layOutBundle() const;
    // Lays out the bundle, writes its manifest, makes a key pair under `keyPrefix` and signs with
    // the secret key. The `&&` chain stops at the first failing step and returns false. The
    // manifest comes before signing because sign refuses a bundle without one.
    bool signedBundle(const QString &keyPrefix);

    // Lives for the whole run, so every test shares the same isolated settings.
    QTemporaryDir settingsDir;
    // Replaced in init() before each test function and each data row; the reset destroys the
    // previous folder, so every case starts empty.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestBundleSigning::initTestCase()
{
    QVERIFY(settingsDir.isValid());
    testsettings::isolateIn(settingsDir.path());
}

void TestBundleSigning::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

bool TestBundleSigning::layOutBundle() const
{
    return writeFile(inBundle(QStringLiteral("modem_firmware/140201_01_02_03.img")), "image")
        && writeFile(inBundle(QStringLiteral("wireless_cfg/net.cfg")), "a=1\n");
}

bool TestBundleSigning::signedBundle(const QString &keyPrefix)
{
    return layOutBundle() && runTool({ QStringLiteral("manifest"), bundle() }).exit == 0
        && runTool({ QStringLiteral("keygen"), path(keyPrefix) }).exit == 0
        && runTool(
               { QStringLiteral("sign"), bundle(), QStringLiteral("--key"), path(keyPrefix + QStringLiteral(".key")) })
               .exit
        == 0;
}

// The supplier's steps in order, and the check names the key that signed.
void TestBundleSigning::roundTrip()
{
    QVERIFY(layOutBundle());
    const ToolRun manifest = runTool({ QStringLiteral("manifest"), bundle() });
    QCOMPARE(manifest.exit, 0);
    // The manifest uses sha256sum's layout: the hex digest, two spaces, then the path relative to
    // UpdateFiles, one file per line.
    QCOMPARE(contentsOf(inBundle(QStringLiteral("MANIFEST.sha256"))),
             QByteArray("6105d6cc76af400325e94d588ce511be5bfdbb73b437dc51eca43917d7a43e3d  "
                        "modem_firmware/140201_01_02_03.img\n"
                        "fe3209d6d4f51935b391288a43df48d9ddece1a992597ae53387ca16611a9179  wireless_cfg/net.cfg\n"));

    const ToolRun keygen = runTool({ QStringLiteral("keygen"), path(QStringLiteral("supplier")) });
    QCOMPARE(keygen.exit, 0);
    const QString fingerprint = fingerprintOf(path(QStringLiteral("supplier.pub")));
    QVERIFY2(keygen.out.contains(fingerprint.toLatin1()), keygen.out.constData());
    // Read from the second line of the .key file, as the public key is read from the second line
    // of the .pub file; 64 decoded bytes is the size sign accepts (signRefuses rejects the .pub
    // file's 32).
    const QByteArray secretLine = contentsOf(path(QStringLiteral("supplier.key"))).split('\n').value(1);
    QCOMPARE(QByteArray::fromBase64(secretLine).size(), 64);

    const ToolRun sign
        = runTool({ QStringLiteral("sign"), bundle(), QStringLiteral("--key"), path(QStringLiteral("supplier.key")) });
    QCOMPARE(sign.exit, 0);
    QVERIFY2(sign.out.contains("signed by the key " + fingerprint.toLatin1()), sign.out.constData());

    // --require-signature makes an unsigned or untrusted manifest a failure, so exit 0 here proves
    // the signature was verified.
    const ToolRun check = runTool({ QStringLiteral("check"), bundle(), QStringLiteral("--trusted-key"),
                                    path(QStringLiteral("supplier.pub")), QStringLiteral("--require-signature") });
    QCOMPARE(check.exit, 0);
    QVERIFY2(check.out.contains("2 files listed, 2 as listed\n  signed by the trusted key " + fingerprint.toLatin1()),
             check.out.constData());
    // The same check with --json, read back as JSON: the "manifest" object carries the verdict,
    // the fingerprint and the count of matching files.
    const ToolRun json = runTool({ QStringLiteral("check"), bundle(), QStringLiteral("--json"),
                                   QStringLiteral("--trusted-key"), path(QStringLiteral("supplier.pub")) });
    const QJsonObject trust = QJsonDocument::fromJson(json.out).object()[QStringLiteral("manifest")].toObject();
    QCOMPARE(trust[QStringLiteral("signature")].toString(), QStringLiteral("trusted"));
    QCOMPARE(trust[QStringLiteral("keyFingerprint")].toString(), fingerprint);
    QCOMPARE(trust[QStringLiteral("filesAsListed")].toInt(), 2);

    // No output ever carries the secret key.
    for (const ToolRun &run : { manifest, keygen, sign, check, json })
        QVERIFY(!run.out.contains(secretLine.left(20)) && !run.err.contains(secretLine.left(20)));
}

void TestBundleSigning::checkFinds_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("options"); // besides the supplier's trusted key
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("said");

    // Each row names a change that checkFinds applies to a freshly signed bundle, the extra
    // options after `--trusted-key supplier.pub`, the expected exit code and a message fragment
    // for standard output.
    QTest::newRow("a file changed") << QStringLiteral("change image") << QStringList() << 1
                                    << QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_03.img: differs from "
                                                      "the manifest");
    QTest::newRow("a file missing") << QStringLiteral("remove image") << QStringList() << 1
                                    << QStringLiteral("140201_01_02_03.img: is listed in the manifest but missing");
    QTest::newRow("a file added") << QStringLiteral("add file") << QStringList() << 1
                                  << QStringLiteral("UpdateFiles/wireless_cfg/extra.cfg: is not listed in the "
                                                    "manifest: the updater would send nothing");
    QTest::newRow("the manifest changed after signing")
        << QStringLiteral("change manifest") << QStringList() << 1
        << QStringLiteral("MANIFEST.sha256.sig: does not verify with the trusted key");
    // Without --require-signature a signature by an untrusted key is only reported, so the exit is
    // still 0; the next row turns the same case into exit 1.
    QTest::newRow("signed by another key") << QStringLiteral("other key") << QStringList() << 0
                                           << QStringLiteral("which is not trusted here (--trusted-key");
    QTest::newRow("signed by another key, signature required")
        << QStringLiteral("other key") << QStringList { QStringLiteral("--require-signature") } << 1
        << QStringLiteral("which is not trusted here: the updater would send nothing");
    QTest::newRow("unsigned, signature required")
        << QStringLiteral("unsign") << QStringList { QStringLiteral("--require-signature") } << 1
        << QStringLiteral("MANIFEST.sha256.sig: the manifest is not signed");
    QTest::newRow("unsigned") << QStringLiteral("unsign") << QStringList() << 0 << QStringLiteral("not signed");
}

void TestBundleSigning::checkFinds()
{
    QFETCH(QString, change);
    QFETCH(QStringList, options);
    QFETCH(int, exitStatus);
    QFETCH(QString, said);

    QVERIFY(signedBundle(QStringLiteral("supplier")));
    // The image keeps its length and changes one byte, so the hash must catch it.
    if (change == QLatin1String("change image")) {
        QVERIFY(writeFile(inBundle(QStringLiteral("modem_firmware/140201_01_02_03.img")), "imagf"));
    } else if (change == QLatin1String("remove image")) {
        QVERIFY(QFile::remove(inBundle(QStringLiteral("modem_firmware/140201_01_02_03.img"))));
    } else if (change == QLatin1String("add file")) {
        QVERIFY(writeFile(inBundle(QStringLiteral("wireless_cfg/extra.cfg")), "b=2\n"));
    } else if (change == QLatin1String("change manifest")) {
        // The file is changed and the manifest written again, so the files match the new manifest
        // but the signature is still the one made over the old manifest.
        QVERIFY(writeFile(inBundle(QStringLiteral("wireless_cfg/net.cfg")), "a=2\n"));
        QCOMPARE(runTool({ QStringLiteral("manifest"), bundle() }).exit, 0);
    } else if (change == QLatin1String("other key")) {
        // A second key pair signs over the supplier's signature, so the bundle is consistent but
        // the signer is not the trusted key.
        QCOMPARE(runTool({ QStringLiteral("keygen"), path(QStringLiteral("other")) }).exit, 0);
        QCOMPARE(
            runTool({ QStringLiteral("sign"), bundle(), QStringLiteral("--key"), path(QStringLiteral("other.key")) })
                .exit,
            0);
    } else if (change == QLatin1String("unsign")) {
        QVERIFY(QFile::remove(inBundle(QStringLiteral("MANIFEST.sha256.sig"))));
    }
    // The QStringList is spelled out because `+ options` needs a list on the left; a braced list
    // alone cannot take `+`.
    const ToolRun run = runTool(QStringList { QStringLiteral("check"), bundle(), QStringLiteral("--trusted-key"),
                                              path(QStringLiteral("supplier.pub")) }
                                + options);
    QCOMPARE(run.exit, exitStatus);
    QVERIFY2(run.out.contains(said.toUtf8()), run.out.constData());
}

void TestBundleSigning::keygenNeverOverwrites_data()
{
    QTest::addColumn<QString>("existing");

    QTest::newRow("the secret key file") << QStringLiteral("k.key");
    QTest::newRow("the public key file") << QStringLiteral("k.pub");
    // "link " marks a row whose existing entry is a symbolic link to "nowhere", which does not
    // exist.
    QTest::newRow("a dangling link as the secret key file") << QStringLiteral("link k.key");
}

void TestBundleSigning::keygenNeverOverwrites()
{
    QFETCH(QString, existing);

    const bool link = existing.startsWith(QLatin1String("link "));
    const QString name = link ? existing.mid(5) : existing;
    // The dangling link tests that keygen refuses a name that exists as a link, instead of
    // following it and creating its target.
    if (link)
        QVERIFY(QFile::link(path(QStringLiteral("nowhere")), path(name)));
    else
        QVERIFY(writeFile(path(name), kEarlier));
    const ToolRun run = runTool({ QStringLiteral("keygen"), path(QStringLiteral("k")) });
    QCOMPARE(run.exit, 2);
    QVERIFY2(run.err.contains("already exists: a key file is never overwritten; nothing written"), run.err.constData());
    // QDir::System is needed to list a dangling link; the folder must hold exactly the one entry
    // made before the run, so keygen left no partial key file.
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList { name });
    if (!link)
        QCOMPARE(contentsOf(path(name)), kEarlier);
    // keygen must not have created the link's target through the link.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("nowhere"))));
}

void TestBundleSigning::secretKeyForTheOwnerOnly_data()
{
    QTest::addColumn<int>("umask");

    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 0, anyone may write") << 0;
}

void TestBundleSigning::secretKeyForTheOwnerOnly()
{
    QFETCH(int, umask);

    // The umask is process-wide and the tool's process inherits it, so it is set just around the
    // run and restored at once, before any check can end the test early.
    const mode_t previous = ::umask(mode_t(umask));
    const ToolRun run = runTool({ QStringLiteral("keygen"), path(QStringLiteral("k")) });
    ::umask(previous);
    QCOMPARE(run.exit, 0);
    // With umask 0 a plainly created file would be 0666. The key file must be 0600 and the public
    // key 0644 whatever umask the tool was started with.
    QCOMPARE(modeOf(path(QStringLiteral("k.key"))), mode_t(0600));
    QCOMPARE(modeOf(path(QStringLiteral("k.pub"))), mode_t(0644));
    // Only the two key files: no temporary file is left beside them.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList { QStringLiteral("k.key"), QStringLiteral("k.pub") }));
}

void TestBundleSigning::signRefuses_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("said");

    QTest::newRow("no manifest") << QStringLiteral("no manifest")
                                 << QStringLiteral("there is no manifest to sign (ais-bundle manifest");
    QTest::newRow("a stale manifest") << QStringLiteral("stale")
                                      << QStringLiteral("the files are not as the manifest lists them; nothing signed");
    QTest::newRow("the public key given")
        << QStringLiteral("public key") << QStringLiteral("k.pub holds 32 bytes, not 64; nothing signed");
    QTest::newRow("no key file") << QStringLiteral("no key") << QStringLiteral("missing.key does not exist");
}

void TestBundleSigning::signRefuses()
{
    QFETCH(QString, problem);
    QFETCH(QString, said);

    QVERIFY(layOutBundle());
    // A key pair is made in every row, so k.key exists unless the row asks for a missing key file.
    QCOMPARE(runTool({ QStringLiteral("keygen"), path(QStringLiteral("k")) }).exit, 0);
    if (problem != QLatin1String("no manifest"))
        QCOMPARE(runTool({ QStringLiteral("manifest"), bundle() }).exit, 0);
    if (problem == QLatin1String("stale"))
        QVERIFY(writeFile(inBundle(QStringLiteral("wireless_cfg/net.cfg")), "a=2\n"));
    QString key = path(QStringLiteral("k.key"));
    if (problem == QLatin1String("public key"))
        key = path(QStringLiteral("k.pub"));
    else if (problem == QLatin1String("no key"))
        key = path(QStringLiteral("missing.key"));
    const ToolRun run = runTool({ QStringLiteral("sign"), bundle(), QStringLiteral("--key"), key });
    // Every refusal exits 1 and must leave no signature file behind.
    QCOMPARE(run.exit, 1);
    QVERIFY2(run.err.contains(said.toUtf8()), run.err.constData());
    QVERIFY(!QFileInfo::exists(inBundle(QStringLiteral("MANIFEST.sha256.sig"))));
}

void TestBundleSigning::manifestRefuses()
{
    QVERIFY(layOutBundle());
    // An earlier manifest is already in place, to show that a refused run does not replace or
    // remove it.
    QVERIFY(writeFile(inBundle(QStringLiteral("MANIFEST.sha256")), kEarlier));
    // UpdateFiles/modem_cfg becomes a link to the test's own folder, which holds the bundle, so
    // following it would loop back into the bundle.
    QVERIFY(QFile::link(dir->path(), inBundle(QStringLiteral("modem_cfg"))));
    const ToolRun run = runTool({ QStringLiteral("manifest"), bundle() });
    QCOMPARE(run.exit, 1);
    QVERIFY2(run.err.contains("UpdateFiles/modem_cfg: is a link to a folder"), run.err.constData());
    QCOMPARE(contentsOf(inBundle(QStringLiteral("MANIFEST.sha256"))), kEarlier);
}

void TestBundleSigning::secretKeyInTheBundle_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("said"); // on standard error, or in the report for check

    // Shared by the manifest, sign and check rows; the --json row expects a machine-readable code
    // instead.
    const QString refused = QStringLiteral("UpdateFiles/wireless_cfg/supplier.cfg is a secret signing key: take it "
                                           "out of the bundle (a .key file is never shipped)");
    QTest::newRow("manifest") << QStringLiteral("manifest")
                              << QStringList { refused, QStringLiteral("\nais-bundle: no manifest written\n") };
    QTest::newRow("sign") << QStringLiteral("sign")
                          << QStringList { refused, QStringLiteral("\nais-bundle: nothing signed\n") };
    QTest::newRow("check") << QStringLiteral("check") << QStringList { refused };
    QTest::newRow("check --json") << QStringLiteral("check --json")
                                  << QStringList { QStringLiteral("\"code\": \"secretKeyInBundle\"") };
}

// The supplier's own secret key, copied into the bundle as a configuration
// file, would give the signing away to everyone who gets the bundle: every
// command that vouches for a bundle refuses it, and says what to do.
void TestBundleSigning::secretKeyInTheBundle()
{
    QFETCH(QString, command);
    QFETCH(QStringList, said);
    QVERIFY(layOutBundle());
    QCOMPARE(runTool({ QStringLiteral("keygen"), path(QStringLiteral("supplier")) }).exit, 0);
    // The secret key is copied under a .cfg name, so only its content can give it away.
    const QString copied = inBundle(QStringLiteral("wireless_cfg/supplier.cfg"));
    QVERIFY(QFile::copy(path(QStringLiteral("supplier.key")), copied));
    // Listed as sha256sum would list it, so that only the key stands in the way.
    QByteArray manifest;
    for (const QString &file : { QStringLiteral("modem_firmware/140201_01_02_03.img"),
                                 QStringLiteral("wireless_cfg/net.cfg"), QStringLiteral("wireless_cfg/supplier.cfg") })
        manifest += QCryptographicHash::hash(contentsOf(inBundle(file)), QCryptographicHash::Sha256).toHex() + "  "
            + file.toUtf8() + '\n';
    // Every command but manifest needs a manifest to read; for manifest the folder starts without
    // one, so that the final check can show none was written.
    if (command != QLatin1String("manifest"))
        QVERIFY(writeFile(inBundle(QStringLiteral("MANIFEST.sha256")), manifest));

    QStringList arguments = command.split(QLatin1Char(' '));
    // The command is split and the bundle inserted second, so "check --json" becomes ["check",
    // bundle, "--json"].
    arguments.insert(1, bundle());
    if (command == QLatin1String("sign"))
        arguments << QStringLiteral("--key") << path(QStringLiteral("supplier.key"));
    const ToolRun run = runTool(arguments);

    QCOMPARE(run.exit, 1);
    // check prints its report on standard output; manifest and sign write refusals to standard
    // error.
    const QByteArray told = command.startsWith(QLatin1String("check")) ? run.out : run.err;
    for (const QString &part : said)
        QVERIFY2(told.contains(part.toUtf8()), told.constData());
    if (command == QLatin1String("manifest"))
        QVERIFY(!QFileInfo::exists(inBundle(QStringLiteral("MANIFEST.sha256"))));
    if (command == QLatin1String("sign"))
        QVERIFY(!QFileInfo::exists(inBundle(QStringLiteral("MANIFEST.sha256.sig"))));
    // The copied key file's second line, the base64 secret, checked as in roundTrip: no output may
    // contain its first 20 characters.
    const QByteArray secretLine = contentsOf(copied).split('\n').value(1);
    QVERIFY(!run.out.contains(secretLine.left(20)) && !run.err.contains(secretLine.left(20)));
}

QTEST_GUILESS_MAIN(TestBundleSigning)
#include "test_bundle_signing.moc"
