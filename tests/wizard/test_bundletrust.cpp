// A bundle with a manifest and its signature, along the road against
// the simulated transceiver: a sound bundle signed by a trusted key takes the
// road as before, and a bundle that is not what its supplier signed stops on
// the file-error page at Start, with the file named in the log, before the
// device is sent a single byte.
//
// The manifest is written here from the files' SHA-256, as sha256sum writes
// it, not by the code under test; the signature is the library's, whose
// verification is what the cases try.

#include "tests/support/testprogram.h"
#include "tests/support/isolatedsettings.h"
#include "tests/support/wizardroad.h"

#include "bundlesignature.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QtTest>

namespace {

const QString kImagePath = QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img");
const QString kNetConfigPath = QStringLiteral("UpdateFiles/wireless_cfg/net.cfg");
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
    void keyShippedBesideTheProgram();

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
        << QStringList { manifest, QStringLiteral("Bundle signed by key: <supplier>") };
    QTest::newRow("a key in the settings that does not read is logged and passed over")
        << Change::None << true << QStringLiteral("not-a-key")
        << QStringList { QStringLiteral("Trusted key ignored: bundle/trustedKeys entry 1 its line is not base64"),
                         manifest, QStringLiteral("Bundle signed by key: <supplier>") };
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
    QCOMPARE(wizard->access.subtitle(), QStringLiteral("Unable to access update file."));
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

// A supplier may ship the keys beside the program instead of in the settings.
void TestBundleTrust::keyShippedBesideTheProgram()
{
    shippedKeyFile = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("trusted-keys.pub"));
    QFile file(shippedKeyFile);
    if (!file.open(QIODevice::WriteOnly))
        QSKIP("the test program's folder cannot be written");
    // Two .pub files joined: a stranger's key, then the supplier's.
    QVERIFY(file.write(publicKeyFileText(publicHalf(strangerKey)) + publicKeyFileText(publicHalf(supplierKey))) > 0);
    file.close();
    setTrust({}, true);
    QVERIFY(startWith(bundleWith(Change::None)));
    expectTheModemImageSent();
    QVERIFY2(wizard->logged(QStringLiteral("Bundle signed by key: ") + fingerprintOf(supplierKey)),
             wizard->logForFailure());
}

AIS_TEST_CLASS(TestBundleTrust)
#include "test_bundletrust.moc"
