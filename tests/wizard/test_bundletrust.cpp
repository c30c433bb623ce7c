// A bundle with a manifest and its signature, along the road against
// the simulated transceiver: a sound bundle signed by a trusted key takes the
// road as before, and a bundle that is not what its supplier signed stops on
// the file-error page at Start, with the file named in the log, before the
// device is sent a single byte. A file changed after that check is caught
// when it is about to be sent, and nothing of it goes; a run without a bundle
// folder ends at Start without opening a port.
//
// The manifest is written here from the files' SHA-256, as sha256sum writes
// it, not by the code under test; the signature is the library's, whose
// verification is what the cases try.

#include "tests/support/isolatedsettings.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include "bundlesignature.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QtTest>

#include <sys/stat.h>

namespace {

const QString kImagePath = QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img");
const QString kNetConfigPath = QStringLiteral("UpdateFiles/wireless_cfg/net.cfg");
const QString kModemConfigPath = QStringLiteral("UpdateFiles/modem_cfg/transceiver.txt");
const QString kManifestPath = QStringLiteral("UpdateFiles/MANIFEST.sha256");
const QString kSignaturePath = QStringLiteral("UpdateFiles/MANIFEST.sha256.sig");

using Bundle = QMap<QString, QByteArray>;

// A newer image than the simulated modem's, so that it is sent.
Bundle updateFiles()
{
    return { { kImagePath, SimFixture::modemImage("140201.01.02.04", 8 * 1024 + 5) }, { kNetConfigPath, "ip=1\n" } };
}

// What sha256sum writes for the files under UpdateFiles/ (a QMap keeps them
// sorted; the paths here are ASCII, so that is sorted by their bytes).
QByteArray manifestOf(const Bundle &bundle)
{
    QByteArray manifest;
    for (auto file = bundle.cbegin(); file != bundle.cend(); ++file) {
        if (file.key() == kManifestPath || file.key() == kSignaturePath)
            continue;
        manifest += QCryptographicHash::hash(file.value(), QCryptographicHash::Sha256).toHex() + "  "
            + file.key().mid(QStringLiteral("UpdateFiles/").size()).toUtf8() + '\n';
    }
    return manifest;
}

void sign(Bundle &bundle, const QByteArray &secretKey)
{
    bundle[kSignaturePath] = signatureFileText(bundle.value(kManifestPath), secretKey);
}

Bundle signedBundle(const QByteArray &secretKey)
{
    Bundle bundle = updateFiles();
    bundle[kManifestPath] = manifestOf(bundle);
    sign(bundle, secretKey);
    return bundle;
}

QByteArray publicHalf(const QByteArray &secretKey)
{
    return secretKey.mid(32);
}

// The first 8 bytes of the key's SHA-256 in hex.
QString fingerprintOf(const QByteArray &secretKey)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(publicHalf(secretKey), QCryptographicHash::Sha256).toHex().left(16));
}

// Everything the simulated device got from the updater: lines and loose bytes.
QStringList receivedByTheDevice(const sim::Transcript &transcript)
{
    QStringList received;
    for (const sim::Entry &entry : transcript.entries()) {
        if (entry.kind == sim::EntryKind::RxLine || entry.kind == sim::EntryKind::RxBytes)
            received << QString::fromStdString(entry.text);
    }
    return received;
}

// Where the run looks for its bundle, and what it finds there.
enum class Folder {
    NoneAnywhere,
    BundleOptionWithoutUpdateFiles, // an unsigned bundle in the working folder beside it
    BundleOptionMissing,
    AppearsAfterStart, // in the working folder, once the program has started
};

// What changes in the bundle after the check at Start passed.
enum class LateChange {
    NetConfigRewrittenInPlace,
    WirelessFileAdded,
    ImageRewritten,
    ModemConfigRewritten,
};

// Writes bytes over the start of a file, in place: the same file, other bytes.
bool overwriteInPlace(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.write(bytes) == bytes.size();
}

// The lines of the page a bundle fault ends on, after its title.
const QStringList kBundleFaultPage { QStringLiteral("Unable to access update file."),
                                     QStringLiteral(
                                         "The update files are damaged or were not signed by your supplier."),
                                     QStringLiteral("Contact your supplier for support.") };

enum class Change {
    None,
    FileRemoved,
    FileAdded,
    FileChanged,
    ManifestRemadeAfterSigning,
    SignedByAnotherKey,
    SignatureRemoved,
    ManifestLineMalformed,
    ManifestAndSignatureRemoved,
};

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Folder)
Q_DECLARE_METATYPE(LateChange)

class TestBundleTrust : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void bundleThatPasses_data();
    void bundleThatPasses();
    void bundleFault_data();
    void bundleFault();
    void keyShippedBesideTheProgram_data();
    void keyShippedBesideTheProgram();
    void noBundleFolder_data();
    void noBundleFolder();
    void changedAfterTheCheck_data();
    void changedAfterTheCheck();
    void imageRewrittenAfterItsCopyGoesAsChecked();
    void retryChecksTheBundleAgain();

private:
    Bundle bundleWith(Change change) const;
    static void setTrust(const QStringList &trustedKeys, bool requireSignature);
    bool startWith(const Bundle &bundle) { return startRoad(SimFixture::fastOptions(), bundle); }
    void expectTheModemImageSent();

    QTemporaryDir settingsDir;
    QByteArray supplierKey; // secret keys
    QByteArray strangerKey;
    QString shippedKeyFile;
};

void TestBundleTrust::initTestCase()
{
    // The sender traces every block; the operator log tells these cases apart.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY(settingsDir.isValid());
    testsettings::isolateIn(settingsDir.path());
    supplierKey = generateKeyPair().secretKey;
    strangerKey = generateKeyPair().secretKey;
    QCOMPARE(supplierKey.size(), 64);
    QCOMPARE(strangerKey.size(), 64);
}

void TestBundleTrust::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    testsettings::clear();
    setUp();
}

void TestBundleTrust::cleanup()
{
    if (!shippedKeyFile.isEmpty())
        QFile::remove(shippedKeyFile);
    shippedKeyFile.clear();
    tearDown();
    testsettings::clear();
}

Bundle TestBundleTrust::bundleWith(Change change) const
{
    Bundle bundle = signedBundle(supplierKey);
    switch (change) {
    case Change::None:
        break;
    case Change::FileRemoved:
        bundle.remove(kNetConfigPath);
        break;
    case Change::FileAdded:
        bundle[QStringLiteral("UpdateFiles/modem_cfg/extra.txt")] = "nvseti \"TXPOWER\",2,1,2,3\n";
        break;
    case Change::FileChanged:
        bundle[kImagePath][100] = char(bundle[kImagePath][100] ^ 0x01);
        break;
    case Change::ManifestRemadeAfterSigning:
        bundle[kImagePath][100] = char(bundle[kImagePath][100] ^ 0x01);
        bundle[kManifestPath] = manifestOf(bundle);
        break;
    case Change::SignedByAnotherKey:
        sign(bundle, strangerKey);
        break;
    case Change::SignatureRemoved:
        bundle.remove(kSignaturePath);
        break;
    case Change::ManifestLineMalformed:
        bundle[kManifestPath] += "not a line of sha256sum\n";
        sign(bundle, supplierKey);
        break;
    case Change::ManifestAndSignatureRemoved:
        bundle.remove(kManifestPath);
        bundle.remove(kSignaturePath);
        break;
    }
    return bundle;
}

void TestBundleTrust::setTrust(const QStringList &trustedKeys, bool requireSignature)
{
    QSettings settings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater"));
    if (!trustedKeys.isEmpty())
        settings.setValue(QStringLiteral("bundle/trustedKeys"), trustedKeys);
    if (requireSignature)
        settings.setValue(QStringLiteral("bundle/requireSignature"), true);
    settings.sync();
}

// The image goes as it did before manifests: detection, then the transfer.
void TestBundleTrust::expectTheModemImageSent()
{
    wizard->startDetection();
    QCOMPARE(wizard->access.title(), QStringLiteral("AIS Class B CS Transceiver found"));
    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Modem update complete")), wizard->logForFailure());
    QVERIFY2(wizard->loggedInOrder({ QStringLiteral("Connect"), QStringLiteral("Detecting AIS"),
                                     QStringLiteral("Connecting - connected"), QStringLiteral("Updating - complete") }),
             wizard->logForFailure());
    QVERIFY(sim->device->modemImage().size() >= size_t(updateFiles().value(kImagePath).size()));
}

void TestBundleTrust::bundleThatPasses_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("supplierTrusted"); // its key in bundle/trustedKeys
    QTest::addColumn<QString>("settingsKeyAhead"); // a key put before the supplier's in the settings
    // In order, after the folder is named; <supplier> and <stranger> stand for the keys' fingerprints.
    QTest::addColumn<QStringList>("logged");

    const QString manifest = QStringLiteral("Bundle manifest: 2 listed, all match");
    QTest::newRow("signed by a trusted key")
        << Change::None << true << QString()
        << QStringList { manifest, QStringLiteral("Bundle signed by key: <supplier>"),
                         QStringLiteral("Bundle key from: bundle/trustedKeys entry 1") };
    QTest::newRow("a key in the settings that does not read is logged and passed over")
        << Change::None << true << QStringLiteral("not-a-key")
        << QStringList { QStringLiteral("Trusted key ignored: bundle/trustedKeys entry 1 its line is not base64"),
                         manifest, QStringLiteral("Bundle signed by key: <supplier>"),
                         QStringLiteral("Bundle key from: bundle/trustedKeys entry 2") };
    QTest::newRow("signed by a key not trusted here, none required")
        << Change::SignedByAnotherKey << true << QString()
        << QStringList { manifest, QStringLiteral("Bundle signed by a key not trusted here: <stranger>") };
    QTest::newRow("manifest not signed, none required")
        << Change::SignatureRemoved << false << QString()
        << QStringList { manifest, QStringLiteral("Bundle manifest not signed") };
    QTest::newRow("no manifest: nothing new in the log")
        << Change::ManifestAndSignatureRemoved << false << QString() << QStringList {};
}

// A bundle that passes runs the road as before; the log tells how it was
// vouched for.
void TestBundleTrust::bundleThatPasses()
{
    QFETCH(Change, change);
    QFETCH(bool, supplierTrusted);
    QFETCH(QString, settingsKeyAhead);
    QFETCH(QStringList, logged);
    QStringList keys;
    if (!settingsKeyAhead.isEmpty())
        keys << settingsKeyAhead;
    if (supplierTrusted)
        keys << QString::fromLatin1(publicHalf(supplierKey).toBase64());
    setTrust(keys, false);
    QVERIFY(startWith(bundleWith(change)));
    expectTheModemImageSent();

    const QStringList after
        = wizard->loggedAfter(wizard->logLines().filter(QStringLiteral("Update files folder: ")).value(0));
    QStringList expected;
    for (QString line : logged)
        expected << line.replace(QStringLiteral("<supplier>"), fingerprintOf(supplierKey))
                        .replace(QStringLiteral("<stranger>"), fingerprintOf(strangerKey));
    QCOMPARE(after.mid(0, int(after.indexOf(QStringLiteral("Connect")))), expected);
}

void TestBundleTrust::bundleFault_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("requireSignature");
    QTest::addColumn<QString>("faultLine"); // how the one fault's line starts; <stranger> as above

    const QString fault = QStringLiteral("Bundle fault: UpdateFiles/");
    QTest::newRow("listed file missing") << Change::FileRemoved << false
                                         << fault
            + QStringLiteral("wireless_cfg/net.cfg: is listed in the manifest but missing");
    QTest::newRow("file not listed") << Change::FileAdded << false
                                     << fault + QStringLiteral("modem_cfg/extra.txt: is not listed in the manifest");
    QTest::newRow("file changed") << Change::FileChanged << false
                                  << fault
            + QStringLiteral("modem_firmware/140201_01_02_04.img: differs from the manifest: its SHA-256 is ");
    QTest::newRow("manifest changed after signing")
        << Change::ManifestRemadeAfterSigning << false
        << fault + QStringLiteral("MANIFEST.sha256.sig: does not verify with the trusted key ");
    QTest::newRow("malformed manifest line")
        << Change::ManifestLineMalformed << false << fault + QStringLiteral("MANIFEST.sha256: line 3: ");
    QTest::newRow("signed by an untrusted key, signature required")
        << Change::SignedByAnotherKey << true
        << fault + QStringLiteral("MANIFEST.sha256.sig: is by the key <stranger>, which is not trusted here");
    QTest::newRow("unsigned, signature required")
        << Change::SignatureRemoved << true
        << fault + QStringLiteral("MANIFEST.sha256.sig: the manifest is not signed");
    QTest::newRow("no manifest, signature required")
        << Change::ManifestAndSignatureRemoved << true
        << fault + QStringLiteral("MANIFEST.sha256.sig: there is no signed manifest");
}

// Start ends on the page of a damaged update file; the device is never
// opened for it, let alone booted.
void TestBundleTrust::bundleFault()
{
    QFETCH(Change, change);
    QFETCH(bool, requireSignature);
    QFETCH(QString, faultLine);
    setTrust({ QString::fromLatin1(publicHalf(supplierKey).toBase64()) }, requireSignature);
    QVERIFY(startWith(bundleWith(change)));

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update incomplete")), wizard->logForFailure());
    QCOMPARE(wizard->access.pageLines().mid(1, 3), kBundleFaultPage);
    const QString expectedFault = QString(faultLine).replace(QStringLiteral("<stranger>"), fingerprintOf(strangerKey));
    QCOMPARE(wizard->countLoggedStartingWith(QStringLiteral("Bundle fault: ")), 1);
    QVERIFY2(wizard->countLoggedStartingWith(expectedFault) == 1, wizard->logForFailure());
    const QString faultLogged = wizard->logLines().filter(QStringLiteral("Bundle fault: ")).value(0);
    QVERIFY2(wizard->loggedInOrder({ faultLogged, QStringLiteral("Bundle check failed: 1 fault, nothing is sent"),
                                     QStringLiteral("Updating - file error") }),
             wizard->logForFailure());
    QVERIFY(!wizard->logged(QStringLiteral("Connect")));
    const QString changed = requireSignature ? QStringLiteral("bundle/trustedKeys, bundle/requireSignature")
                                             : QStringLiteral("bundle/trustedKeys");
    QVERIFY2(wizard->logLines()
                 .filter(QStringLiteral("Run: "))
                 .value(0)
                 .endsWith(QStringLiteral("changed settings: ") + changed),
             wizard->logForFailure());

    wizard->pressNext(); // the page's Next ends the program
    QCOMPARE(wizard->view.endResults, QVector<int> { 0 });
    QCOMPARE(receivedByTheDevice(sim->device->transcript()), QStringList());
    QVERIFY(sim->device->modemImage().empty());
}

void TestBundleTrust::keyShippedBesideTheProgram_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("trusted");

    QTest::newRow("its owner alone may write it") << 0644 << true;
    // Another user of the group could have planted a key of theirs.
    QTest::newRow("its group may write it") << 0664 << false;
}

// A supplier may ship the keys beside the program instead of in the settings,
// in a file nobody else could have changed.
void TestBundleTrust::keyShippedBesideTheProgram()
{
    QFETCH(int, mode);
    QFETCH(bool, trusted);
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (QFileInfo(programFolder).permissions() & (QFile::WriteGroup | QFile::WriteOther))
        QSKIP("the test program's folder may be written by others: no key file there is trusted");
    shippedKeyFile = QDir(programFolder).filePath(QStringLiteral("trusted-keys.pub"));
    QFile file(shippedKeyFile);
    if (!file.open(QIODevice::WriteOnly))
        QSKIP("the test program's folder cannot be written");
    // Two .pub files joined: a stranger's key, then the supplier's.
    QVERIFY(file.write(publicKeyFileText(publicHalf(strangerKey)) + publicKeyFileText(publicHalf(supplierKey))) > 0);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(shippedKeyFile).constData(), mode_t(mode)), 0);
    setTrust({}, true);
    QVERIFY(startWith(bundleWith(Change::None)));
    if (trusted) {
        expectTheModemImageSent();
        QVERIFY2(
            wizard->loggedInOrder({ QStringLiteral("Bundle signed by key: ") + fingerprintOf(supplierKey),
                                    QStringLiteral("Bundle key from: ") + shippedKeyFile + QStringLiteral(" line 4") }),
            wizard->logForFailure());
        return;
    }
    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update incomplete")), wizard->logForFailure());
    QVERIFY2(wizard->loggedInOrder(
                 { QStringLiteral("Trusted key ignored: ") + shippedKeyFile
                       + QStringLiteral(" is not trusted: it can be written by others than its owner (mode 0664)"),
                   QStringLiteral("Bundle fault: UpdateFiles/MANIFEST.sha256.sig: is by the key %1, which is not "
                                  "trusted here")
                       .arg(fingerprintOf(supplierKey)) }),
             wizard->logForFailure());
    QCOMPARE(receivedByTheDevice(sim->device->transcript()), QStringList());
}

void TestBundleTrust::noBundleFolder_data()
{
    QTest::addColumn<Folder>("folder");

    QTest::newRow("none in the working folder nor beside the program") << Folder::NoneAnywhere;
    QTest::newRow("--bundle names a folder without UpdateFiles") << Folder::BundleOptionWithoutUpdateFiles;
    QTest::newRow("--bundle names a folder that is not there") << Folder::BundleOptionMissing;
    QTest::newRow("UpdateFiles turns up in the working folder after start") << Folder::AppearsAfterStart;
}

// Start goes straight to "No update files found": no port is opened, and an
// unsigned bundle in the working folder that was not the one chosen (or not
// there at start) is never read, let alone sent, signature required or not.
void TestBundleTrust::noBundleFolder()
{
    QFETCH(Folder, folder);
    setTrust({ QString::fromLatin1(publicHalf(supplierKey).toBase64()) }, true);
    Bundle unsignedBundle = updateFiles();
    unsignedBundle[kNetConfigPath] = "ip=66\n";
    QVERIFY(sim->start(SimFixture::fastOptions()));
    QVERIFY(QDir(sim->workDir.path()).rmdir(QStringLiteral("UpdateFiles"))); // none at start
    if (folder == Folder::BundleOptionWithoutUpdateFiles || folder == Folder::BundleOptionMissing) {
        for (auto file = unsignedBundle.cbegin(); file != unsignedBundle.cend(); ++file)
            QVERIFY(sim->writeFile(file.key(), file.value()));
    }
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString named
        = folder == Folder::BundleOptionMissing ? elsewhere.filePath(QStringLiteral("gone")) : elsewhere.path();
    if (folder == Folder::BundleOptionWithoutUpdateFiles || folder == Folder::BundleOptionMissing)
        bundleFolders = QStringList { named };
    makeRoad();
    if (folder == Folder::AppearsAfterStart) {
        for (auto file = unsignedBundle.cbegin(); file != unsignedBundle.cend(); ++file)
            QVERIFY(sim->writeFile(file.key(), file.value()));
    }

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("No update files found")), wizard->logForFailure());
    QCOMPARE(wizard->access.pageLines().value(2).left(32), QStringLiteral("There is no UpdateFiles folder i"));
    QVERIFY2(wizard->loggedInOrder({ QStringLiteral("Welcome screen"), QStringLiteral("No files") }),
             wizard->logForFailure());
    QCOMPARE(wizard->countLoggedStartingWith(QStringLiteral("Application port name")), 0);
    QCOMPARE(wizard->countLoggedStartingWith(QStringLiteral("File to send")), 0);
    QCOMPARE(wizard->countLoggedStartingWith(QStringLiteral("Bundle ")), 0);
    QCOMPARE(receivedByTheDevice(sim->device->transcript()), QStringList());
}

void TestBundleTrust::changedAfterTheCheck_data()
{
    QTest::addColumn<LateChange>("change");
    QTest::addColumn<QString>("fault"); // the fault line; <listed> and <found> stand for the digests
    QTest::addColumn<QString>("neverSent"); // a part of what the device must never have been sent

    const QString differs
        = QStringLiteral(": differs from the manifest: its SHA-256 is <found>, the manifest lists <listed>");
    QTest::newRow("net.cfg rewritten in place")
        << LateChange::NetConfigRewrittenInPlace << QStringLiteral("UpdateFiles/wireless_cfg/net.cfg") + differs
        << QStringLiteral("FTS");
    QTest::newRow("a wireless file added")
        << LateChange::WirelessFileAdded
        << QStringLiteral("UpdateFiles/wireless_cfg/extra.cfg: is not listed in the manifest")
        << QStringLiteral("/cfg/extra.cfg");
    QTest::newRow("the modem image rewritten")
        << LateChange::ImageRewritten << QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img") + differs
        << QStringLiteral("bootcmd");
    QTest::newRow("the modem configuration rewritten")
        << LateChange::ModemConfigRewritten << QStringLiteral("UpdateFiles/modem_cfg/transceiver.txt") + differs
        << QStringLiteral("nvset");
}

// The check at Start passed; the bundle changed before its file was sent. The
// run ends on the bundle-fault page when that file's turn comes, and nothing
// of it reaches the device.
void TestBundleTrust::changedAfterTheCheck()
{
    QFETCH(LateChange, change);
    QFETCH(QString, fault);
    QFETCH(QString, neverSent);
    setTrust({ QString::fromLatin1(publicHalf(supplierKey).toBase64()) }, true);
    Bundle bundle = updateFiles();
    if (change == LateChange::ModemConfigRewritten)
        bundle[kModemConfigPath] = "nvseti \"TXPOWER\",2,1,2,3\r\n";
    bundle[kManifestPath] = manifestOf(bundle);
    sign(bundle, supplierKey);
    QVERIFY(startWith(bundle));
    wizard->pressNext(); // Start: the check passes
    QCOMPARE(wizard->access.title(), QStringLiteral("Connect your AIS device"));
    QVERIFY2(wizard->logged(QStringLiteral("Bundle signed by key: ") + fingerprintOf(supplierKey)),
             wizard->logForFailure());

    const QString work = sim->workDir.path() + QLatin1Char('/');
    QByteArray listed;
    QByteArray found;
    switch (change) {
    case LateChange::NetConfigRewrittenInPlace:
        listed = bundle.value(kNetConfigPath);
        found = "ip=9\n";
        QVERIFY(overwriteInPlace(work + kNetConfigPath, found));
        break;
    case LateChange::WirelessFileAdded:
        QVERIFY(sim->writeFile(QStringLiteral("UpdateFiles/wireless_cfg/extra.cfg"), "ip=7\n"));
        break;
    case LateChange::ImageRewritten:
        listed = bundle.value(kImagePath);
        found = listed;
        found[200] = char(found.at(200) ^ 0x20);
        QVERIFY(overwriteInPlace(work + kImagePath, found));
        break;
    case LateChange::ModemConfigRewritten:
        listed = bundle.value(kModemConfigPath);
        found = "nvseti \"TXPOWER\",9,1,2,3\r\n";
        QVERIFY(overwriteInPlace(work + kModemConfigPath, found));
        break;
    }
    wizardroad::pressNextToTheEnd(*wizard);

    QCOMPARE(wizard->access.title(), QStringLiteral("Update incomplete"));
    QCOMPARE(wizard->access.pageLines().mid(1, 3), kBundleFaultPage);
    const QString expected = QStringLiteral("Bundle fault: ")
        + QString(fault)
              .replace(QStringLiteral("<listed>"),
                       QLatin1String(QCryptographicHash::hash(listed, QCryptographicHash::Sha256).toHex()))
              .replace(QStringLiteral("<found>"),
                       QLatin1String(QCryptographicHash::hash(found, QCryptographicHash::Sha256).toHex()));
    QVERIFY2(wizard->loggedInOrder({ expected, QStringLiteral("Updating - file error") }), wizard->logForFailure());
    for (const QString &received : receivedByTheDevice(sim->device->transcript()))
        QVERIFY2(!received.contains(neverSent), qPrintable(received));
    std::string stored;
    QVERIFY(!sim->device->file("/cfg/extra.cfg", stored));
    if (change == LateChange::NetConfigRewrittenInPlace)
        QVERIFY(!sim->device->file("/cfg/net.cfg", stored));
    if (change == LateChange::ImageRewritten)
        QVERIFY(sim->device->modemImage().empty());
}

// The image is copied, and checked, when the device is detected; rewritten
// while the person reads the page, the bundle's file is not what goes: the
// device gets the bytes the manifest vouches for.
void TestBundleTrust::imageRewrittenAfterItsCopyGoesAsChecked()
{
    setTrust({ QString::fromLatin1(publicHalf(supplierKey).toBase64()) }, true);
    Bundle bundle = updateFiles();
    bundle[kImagePath] = SimFixture::unpaddedImage("140201.01.02.04", 8 * 1024 + 5);
    bundle[kManifestPath] = manifestOf(bundle);
    sign(bundle, supplierKey);
    QVERIFY(startWith(bundle));
    wizard->startDetection();
    QCOMPARE(wizard->access.title(), QStringLiteral("AIS Class B CS Transceiver found"));
    QByteArray other = bundle.value(kImagePath);
    other[300] = char(other.at(300) ^ 0x01);
    QVERIFY(overwriteInPlace(sim->workDir.filePath(kImagePath), other));

    wizard->pressNext();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Modem update complete")), wizard->logForFailure());
    QCOMPARE(QByteArray::fromStdString(sim->device->modemImageWithoutPadding()), bundle.value(kImagePath));
    const QString digest
        = QLatin1String(QCryptographicHash::hash(bundle.value(kImagePath), QCryptographicHash::Sha256).toHex());
    QVERIFY2(wizard->logged(QStringLiteral("File to send: %1, %2 bytes, SHA-256 %3")
                                .arg(kImagePath)
                                .arg(bundle.value(kImagePath).size())
                                .arg(digest)),
             wizard->logForFailure());
}

// A Retry checks the bundle again: one whose signature went meanwhile is no
// longer taken, though it was at Start.
void TestBundleTrust::retryChecksTheBundleAgain()
{
    setTrust({ QString::fromLatin1(publicHalf(supplierKey).toBase64()) }, true);
    limits.waits.detectScans = 3;
    QVERIFY(startWith(bundleWith(Change::None)));
    const QByteArray ports = qgetenv("AIS_UPDATER_PORTS");
    qputenv("AIS_UPDATER_PORTS", QByteArray());
    const QStringList pages = wizardroad::pressNextUntil(*wizard, { QStringLiteral("No AIS device found") });
    QCOMPARE(pages.value(pages.size() - 1), QStringLiteral("No AIS device found"));
    QVERIFY(wizard->logged(QStringLiteral("Bundle signed by key: ") + fingerprintOf(supplierKey)));
    QVERIFY(QFile::remove(sim->workDir.filePath(kSignaturePath)));
    qputenv("AIS_UPDATER_PORTS", ports);

    wizard->pressRetry();
    QVERIFY2(wizardroad::waitForPage(*wizard, QStringLiteral("Update incomplete")), wizard->logForFailure());
    QCOMPARE(wizard->loggedAfter(QStringLiteral("User retry")).mid(0, 3),
             QStringList({ QStringLiteral("Bundle fault: UpdateFiles/MANIFEST.sha256.sig: the manifest is not signed"),
                           QStringLiteral("Bundle check failed: 1 fault, nothing is sent"),
                           QStringLiteral("Updating - file error") }));
    QCOMPARE(receivedByTheDevice(sim->device->transcript()), QStringList());
}

AIS_TEST_CLASS(TestBundleTrust)
#include "test_bundletrust.moc"
