/*
 * Exercises the bundle signing code end to end: key files are written and read back, manifests are
 * signed and then verified against a list of trusted public keys, verdicts are mapped to faults,
 * and whole bundle folders are checked. Each data-driven case pairs a _data function that builds
 * rows with a slot that fetches one row, makes one library call and compares the result. Most rows
 * use keys from generateKeyPair, so only knownVector pins exact bytes. The other cases check
 * behaviour that holds for any key. The bundle case lays its files out in a temporary folder and
 * hands that folder to checkBundleTrust.
 */
#include "files/bundlesignature.h"
#include "files/bundletrust.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The first Ed25519 test vector published with the algorithm: a seed, its
// public key and its signature of the empty message. The fingerprint is the
// first 8 bytes of the key's SHA-256, by sha256sum.
const QByteArray kVectorSeed = QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const QByteArray kVectorPublic
    = QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const QByteArray kVectorSignature
    = QByteArray::fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
                          "1cf9b46bd25bf5f0595bbe24655141438e7a100b");
const QString kVectorFingerprint = QStringLiteral("21fe31dfa154a261");
// The vector's signature in the .sig form: fingerprint bytes, then signature.
const QByteArray kVectorSignatureLine
    = "If4x36FUomHlVkMAw2CscpCG4syAboKKhId/Hrjl2XTYc+BlIkkBVV+4ghWQozusxh45cBz5tGvSW/XwWVu+JGVRQUOOehAL";

const QByteArray kManifest = "6105d6cc76af400325e94d588ce511be5bfdbb73b437dc51eca43917d7a43e3d  "
                             "modem_firmware/140201_01_02_03.img\n";

// Produces the base64 of the bytes and a newline, which is the one-line form of a key or signature
// file with no comment. The rows use it to build files whose length or content is wrong.
QByteArray lineOf(const QByteArray &bytes)
{
    return bytes.toBase64() + '\n';
}

// Creates the parent folders first, so that a nested path such as modem_firmware/... inside the
// bundle can be written. It returns false if the folders cannot be made, the file cannot be opened
// or fewer bytes are written than given.
bool writeFile(const QString &path, const QByteArray &contents)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

// Registers SignatureVerdict with the meta-type system so it can be a column type of the
// data-driven rows and be read back with QFETCH.
Q_DECLARE_METATYPE(SignatureVerdict)

class TestBundleSignature : public QObject
{
    Q_OBJECT

private slots:
    void knownVector();
    void publicKeyFile_data();
    void publicKeyFile();
    void secretKeyFile_data();
    void secretKeyFile();
    void verify_data();
    void verify();
    void whatIsAFault_data();
    void whatIsAFault();
    void bundleTrust_data();
    void bundleTrust();
};

// The library's signing and verifying agree with the published vector, and
// the files are written in the documented form.
void TestBundleSignature::knownVector()
{
    // The secret form is the 32-byte seed followed by the 32-byte public key, 64 bytes in all, and
    // parseSecretKey must hand back exactly these bytes.
    const QByteArray secret = kVectorSeed + kVectorPublic;
    QCOMPARE(keyFingerprint(kVectorPublic), kVectorFingerprint);
    QCOMPARE(parseSecretKey(secretKeyFileText(secret)).bytes, secret);
    QCOMPARE(parsePublicKey(publicKeyFileText(kVectorPublic)).bytes, kVectorPublic);
    // Signing the empty message must give the published signature exactly, after a comment line
    // that names the fingerprint. Ed25519 signing is deterministic, so the same key and message
    // always give these bytes.
    QCOMPARE(signatureFileText(QByteArray(), secret),
             "# ais-bundle signature of MANIFEST.sha256 by the key 21fe31dfa154a261\n" + kVectorSignatureLine + '\n');
    // The .sig line has neither a comment line nor a trailing newline here, so verifying must
    // accept that bare form as well.
    const SignatureCheck check = verifyManifestSignature(QByteArray(), kVectorSignatureLine, { kVectorPublic });
    QCOMPARE(check.verdict, SignatureVerdict::Trusted);
    QCOMPARE(check.fingerprint, kVectorFingerprint);
}

void TestBundleSignature::publicKeyFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem"); // empty: the vector's public key

    // The bare base64 of the 32 key bytes. 32 bytes leave 2 over a multiple of 3, so the text is
    // 44 characters and ends in a single '=' pad.
    const QByteArray line = kVectorPublic.toBase64();
    QTest::newRow("as keygen writes it") << publicKeyFileText(kVectorPublic) << QString();
    QTest::newRow("the base64 line alone, as a setting holds it") << line << QString();
    QTest::newRow("comments, empty lines and CR LF")
        << QByteArray("# one\r\n\r\n# two\r\n" + line + "\r\n") << QString();
    // The length is checked after decoding, and the message gives the count it found against the
    // 32 it wanted.
    QTest::newRow("31 bytes") << lineOf(kVectorPublic.left(31)) << QStringLiteral("holds 31 bytes, not 32");
    QTest::newRow("33 bytes") << lineOf(kVectorPublic + 'x') << QStringLiteral("holds 33 bytes, not 32");
    // 64 bytes are the seed and the public key together. This length is told apart from other
    // wrong lengths so that the message says a secret key was given.
    QTest::newRow("the secret key given")
        << lineOf(kVectorSeed + kVectorPublic) << QStringLiteral("is a secret key, not a public key");
    QTest::newRow("not base64") << QByteArray("not*base64!\n") << QStringLiteral("its line is not base64");
    // Dropping the last of the 44 characters removes the '=' pad, and the text that is left must
    // count as not base64.
    QTest::newRow("base64 without its padding")
        << line.left(line.size() - 1) << QStringLiteral("its line is not base64");
    // Only one data line is allowed. Comments and empty lines are not counted, so the empty file
    // and the comment-only file both report 0 lines.
    QTest::newRow("two keys") << QByteArray(line + '\n' + line) << QStringLiteral("holds 2 lines");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("holds 0 lines");
    QTest::newRow("comments only") << QByteArray("# nothing\n") << QStringLiteral("holds 0 lines");
}

void TestBundleSignature::publicKeyFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);

    const KeyReading key = parsePublicKey(text);
    // The check is by prefix because messages may go on after the expected start. An empty problem
    // is a prefix of every message, so for the good rows the bytes comparison below is what proves
    // success.
    QVERIFY2(key.problem.startsWith(problem), qPrintable(key.problem));
    QCOMPARE(key.bytes, problem.isEmpty() ? kVectorPublic : QByteArray());
    // A message never carries a key's bytes.
    QVERIFY(!key.problem.contains(QLatin1String(kVectorSeed.toBase64().left(8))));
}

void TestBundleSignature::secretKeyFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");
    // In the .key form, whether it would sign or not: never to be shipped.
    QTest::addColumn<bool>("readsAsSecret");

    // A copy of the public key with the lowest bit of its first byte flipped. Seed plus this copy
    // is still 64 bytes long, but the second half no longer follows from the seed.
    QByteArray otherPublic = kVectorPublic;
    otherPublic[0] = char(otherPublic.at(0) ^ 1);
    QTest::newRow("as keygen writes it") << secretKeyFileText(kVectorSeed + kVectorPublic) << QString() << true;
    QTest::newRow("its public half changed")
        << lineOf(kVectorSeed + otherPublic) << QStringLiteral("is damaged: its public half is not its seed's") << true;
    QTest::newRow("the public key given") << lineOf(kVectorPublic) << QStringLiteral("holds 32 bytes, not 64") << false;
    // kFingerprintBytes bytes of 'f' followed by the 64-byte signature. The row expects 72 bytes,
    // which only holds with 8 fingerprint bytes.
    QTest::newRow("a signature file given") << lineOf(QByteArray(kFingerprintBytes, 'f') + kVectorSignature)
                                            << QStringLiteral("holds 72 bytes, not 64") << false;
}

void TestBundleSignature::secretKeyFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    QFETCH(bool, readsAsSecret);

    const KeyReading key = parseSecretKey(text);
    // Unlike the public key case, the whole message is compared here, not just its start.
    QCOMPARE(key.problem, problem);
    QCOMPARE(key.bytes, problem.isEmpty() ? kVectorSeed + kVectorPublic : QByteArray());
    // readsAsSecretKey goes by form alone. The damaged 64-byte key still reads as secret, while
    // the 32-byte and 72-byte texts do not.
    QCOMPARE(readsAsSecretKey(text), readsAsSecret);
}

void TestBundleSignature::verify_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QList<QByteArray>>("trusted");
    QTest::addColumn<SignatureVerdict>("verdict");
    QTest::addColumn<QString>("fingerprint");

    // Fresh key pairs are made for each run. An empty secret key would mean generation failed, and
    // every row below would then test nothing.
    const KeyPair mine = generateKeyPair();
    const KeyPair theirs = generateKeyPair();
    QVERIFY(!mine.secretKey.isEmpty() && !theirs.secretKey.isEmpty());
    // A complete .sig file: a comment line, the base64 line and a newline.
    const QByteArray signature = signatureFileText(kManifest, mine.secretKey);
    const QString myPrint = keyFingerprint(mine.publicKey);
    const QString theirPrint = keyFingerprint(theirs.publicKey);
    QByteArray changedManifest = kManifest;
    // The manifest begins with '6'. Changing it to '7' alters the first digit of the listed hash,
    // so the bytes that were signed no longer match.
    changedManifest[0] = '7';
    // Split on newlines, part 0 is the comment and part 1 the base64 line, which decodes to the
    // fingerprint followed by the signature.
    QByteArray signatureBytes = QByteArray::fromBase64(signature.split('\n').at(1));
    // Index 20 lies past the 8 fingerprint bytes, inside the signature. The file therefore still
    // names my key, but its signature fails.
    signatureBytes[20] = char(signatureBytes.at(20) ^ 0x40);
    // Their signature under my key's fingerprint: named, but not made, by a trusted key.
    QByteArray forged = QByteArray::fromBase64(signatureFileText(kManifest, theirs.secretKey).split('\n').at(1));
    // The leading fingerprint bytes are overwritten with my fingerprint, decoded from its hex
    // text. As a result the row reports my fingerprint and DoesNotVerify, not UntrustedKey.
    forged.replace(0, kFingerprintBytes, QByteArray::fromHex(myPrint.toLatin1()));

    QTest::newRow("by a trusted key") << kManifest << signature << QList<QByteArray> { mine.publicKey }
                                      << SignatureVerdict::Trusted << myPrint;
    // The list holds another key, a 5-byte entry that is no key at all, and the right key last.
    // The search must step past invalid entries, and verify() then checks that trustedKeyIndex is
    // 2.
    QTest::newRow("by one of several trusted keys")
        << kManifest << signature << QList<QByteArray> { theirs.publicKey, QByteArray("short"), mine.publicKey }
        << SignatureVerdict::Trusted << myPrint;
    QTest::newRow("manifest changed after signing")
        << changedManifest << signature << QList<QByteArray> { mine.publicKey } << SignatureVerdict::DoesNotVerify
        << myPrint;
    // Doubling the manifest keeps its first line intact, so only a check over the whole manifest
    // text catches the change.
    QTest::newRow("manifest with a line added after signing")
        << QByteArray(kManifest + kManifest) << signature << QList<QByteArray> { mine.publicKey }
        << SignatureVerdict::DoesNotVerify << myPrint;
    QTest::newRow("signature changed") << kManifest << lineOf(signatureBytes) << QList<QByteArray> { mine.publicKey }
                                       << SignatureVerdict::DoesNotVerify << myPrint;
    QTest::newRow("another key's signature naming a trusted key")
        << kManifest << lineOf(forged) << QList<QByteArray> { mine.publicKey } << SignatureVerdict::DoesNotVerify
        << myPrint;
    // The fingerprint reported is the one the file names, theirs, even though that key is not in
    // the trusted list.
    QTest::newRow("by a key not trusted")
        << kManifest << signatureFileText(kManifest, theirs.secretKey) << QList<QByteArray> { mine.publicKey }
        << SignatureVerdict::UntrustedKey << theirPrint;
    // An empty trusted list gives UntrustedKey rather than Malformed, because the file still
    // parses and names a fingerprint.
    QTest::newRow("no key trusted at all")
        << kManifest << signature << QList<QByteArray>() << SignatureVerdict::UntrustedKey << myPrint;
    // Without the fingerprint prefix the line decodes to the bare 64-byte signature. That is not
    // the .sig length, so no key can be named and the fingerprint stays empty.
    QTest::newRow("the bare 64-byte signature")
        << kManifest << lineOf(signatureBytes.mid(kFingerprintBytes)) << QList<QByteArray> { mine.publicKey }
        << SignatureVerdict::Malformed << QString();
    QTest::newRow("empty file") << kManifest << QByteArray() << QList<QByteArray> { mine.publicKey }
                                << SignatureVerdict::Malformed << QString();
    // The text holds two comment-and-base64 pairs, which is two data lines where only one is
    // allowed.
    QTest::newRow("two signatures") << kManifest << QByteArray(signature + signature)
                                    << QList<QByteArray> { mine.publicKey } << SignatureVerdict::Malformed << QString();
    // The same 72 bytes written as 144 hex digits must be rejected as Malformed and name no
    // fingerprint.
    QTest::newRow("hex, not base64") << kManifest << QByteArray(signatureBytes.toHex() + '\n')
                                     << QList<QByteArray> { mine.publicKey } << SignatureVerdict::Malformed
                                     << QString();
}

void TestBundleSignature::verify()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QByteArray, signature);
    QFETCH(QList<QByteArray>, trusted);
    QFETCH(SignatureVerdict, verdict);
    QFETCH(QString, fingerprint);

    const SignatureCheck check = verifyManifestSignature(manifest, signature, trusted);
    // Verdicts are compared through their names, so a failure prints readable words instead of
    // enum numbers.
    QCOMPARE(signatureVerdictName(check.verdict), signatureVerdictName(verdict));
    QCOMPARE(check.fingerprint, fingerprint);
    // Every verdict, good or bad, must carry a reason for the log.
    QVERIFY(!check.reason.isEmpty());
    // The log names where the key that verified came from: it must be the one.
    if (verdict == SignatureVerdict::Trusted)
        QCOMPARE(keyFingerprint(trusted.value(check.trustedKeyIndex)), fingerprint);
    else
        QCOMPARE(check.trustedKeyIndex, -1);
}

// Columns are the verdict, whether it is a fault when signatures are optional, and whether it is a
// fault when a signature is required. Only Trusted is never a fault. Unsigned and UntrustedKey
// become faults only when required. The broken kinds are faults either way.
void TestBundleSignature::whatIsAFault_data()
{
    QTest::addColumn<SignatureVerdict>("verdict");
    QTest::addColumn<bool>("fault");
    QTest::addColumn<bool>("faultWhenRequired");

    QTest::newRow("trusted") << SignatureVerdict::Trusted << false << false;
    QTest::newRow("unsigned") << SignatureVerdict::Unsigned << false << true;
    QTest::newRow("untrusted key") << SignatureVerdict::UntrustedKey << false << true;
    QTest::newRow("does not verify") << SignatureVerdict::DoesNotVerify << true << true;
    QTest::newRow("malformed") << SignatureVerdict::Malformed << true << true;
    QTest::newRow("unreadable") << SignatureVerdict::Unreadable << true << true;
}

void TestBundleSignature::whatIsAFault()
{
    QFETCH(SignatureVerdict, verdict);
    QFETCH(bool, fault);
    QFETCH(bool, faultWhenRequired);

    QCOMPARE(isSignatureFault(verdict, false), fault);
    QCOMPARE(isSignatureFault(verdict, true), faultWhenRequired);
}

void TestBundleSignature::bundleTrust_data()
{
    QTest::addColumn<QString>("bundle"); // how the bundle is laid out
    QTest::addColumn<bool>("requireSignature");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QStringList>("faults"); // "file: reason" beginnings

    // The signature file's name starts each expected signature fault, so the rows build that text
    // from ManifestSignatureName.
    const QString sig = QLatin1String(ManifestSignatureName);
    QTest::newRow("good signed bundle") << QStringLiteral("signed") << true << QStringLiteral("trusted")
                                        << QStringList();
    QTest::newRow("good signed bundle, signature not required")
        << QStringLiteral("signed") << false << QStringLiteral("trusted") << QStringList();
    QTest::newRow("signed by a key not trusted")
        << QStringLiteral("signed by theirs") << false << QStringLiteral("untrustedKey") << QStringList();
    QTest::newRow("signed by a key not trusted, signature required")
        << QStringLiteral("signed by theirs") << true << QStringLiteral("untrustedKey")
        << QStringList { sig + QStringLiteral(": is by the key") };
    // Two faults are expected, in this order: the image no longer matches the altered manifest
    // line, and the signature fails. DoesNotVerify is a fault even though no signature is
    // required.
    QTest::newRow("manifest changed after signing")
        << QStringLiteral("manifest changed") << false << QStringLiteral("doesNotVerify")
        << QStringList { QStringLiteral("modem_firmware/140201_01_02_03.img: differs from the manifest"),
                         sig + QStringLiteral(": does not verify with the trusted key") };
    // The manifest and its signature are untouched, so the verdict stays trusted. Only the image's
    // own content is reported.
    QTest::newRow("file changed under a signed manifest")
        << QStringLiteral("file changed") << true << QStringLiteral("trusted")
        << QStringList { QStringLiteral("modem_firmware/140201_01_02_03.img: differs from the manifest") };
    QTest::newRow("unsigned manifest") << QStringLiteral("unsigned") << false << QStringLiteral("unsigned")
                                       << QStringList();
    QTest::newRow("unsigned manifest, signature required")
        << QStringLiteral("unsigned") << true << QStringLiteral("unsigned")
        << QStringList { sig + QStringLiteral(": the manifest is not signed") };
    // A bundle with no manifest at all counts as unsigned and passes when signatures are optional.
    QTest::newRow("no manifest, as before")
        << QStringLiteral("no manifest") << false << QStringLiteral("unsigned") << QStringList();
    QTest::newRow("no manifest, signature required")
        << QStringLiteral("no manifest") << true << QStringLiteral("unsigned")
        << QStringList { sig + QStringLiteral(": there is no signed manifest") };
    // Removing the manifest after signing leaves a signature with nothing to sign, and the verdict
    // is malformed.
    QTest::newRow("a signature left without its manifest")
        << QStringLiteral("manifest removed") << false << QStringLiteral("malformed")
        << QStringList { sig + QStringLiteral(": signs a manifest that is not there") };
    // A folder where the signature file belongs cannot be read as a file, so the verdict is
    // unreadable rather than malformed.
    QTest::newRow("the signature a folder")
        << QStringLiteral("signature folder") << false << QStringLiteral("unreadable")
        << QStringList { sig + QStringLiteral(": is not a plain file") };
}

// A bundle laid out in a temporary folder, signed by the test's own key pair.
void TestBundleSignature::bundleTrust()
{
    QFETCH(QString, bundle);
    QFETCH(bool, requireSignature);
    QFETCH(QString, verdict);
    QFETCH(QStringList, faults);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const KeyPair mine = generateKeyPair();
    const KeyPair theirs = generateKeyPair();
    // The bundle is checked from its UpdateFiles folder. The manifest, signature and image are all
    // placed relative to it.
    const QString updateFiles = dir.filePath(QStringLiteral("UpdateFiles"));
    const QString manifest = QDir(updateFiles).filePath(QLatin1String(ManifestName));
    const QString signature = QDir(updateFiles).filePath(QLatin1String(ManifestSignatureName));
    const QString image = QDir(updateFiles).filePath(QStringLiteral("modem_firmware/140201_01_02_03.img"));
    // The good rows expect no faults, so the hash listed in kManifest must fit these five bytes.
    // The "file changed" layout later rewrites them as 'imagf'.
    QVERIFY(writeFile(image, "image"));
    if (bundle != QLatin1String("no manifest"))
        QVERIFY(writeFile(manifest, kManifest));
    // The signature is made over kManifest before any of the changes below. Each later edit
    // therefore happens after signing.
    if (bundle != QLatin1String("unsigned") && bundle != QLatin1String("no manifest"))
        QVERIFY(
            writeFile(signature,
                      signatureFileText(
                          kManifest, bundle == QLatin1String("signed by theirs") ? theirs.secretKey : mine.secretKey)));
    // Replacing 6105 with 6106 changes only the image's listed hash, and with it the bytes that
    // were signed.
    if (bundle == QLatin1String("manifest changed"))
        QVERIFY(writeFile(manifest, QByteArray(kManifest).replace("6105", "6106")));
    else if (bundle == QLatin1String("file changed"))
        QVERIFY(writeFile(image, "imagf"));
    else if (bundle == QLatin1String("manifest removed"))
        QVERIFY(QFile::remove(manifest));
    else if (bundle == QLatin1String("signature folder"))
        QVERIFY(QFile::remove(signature) && QDir().mkpath(signature));

    BundleTrustOptions options;
    // Only my key is trusted, so a bundle signed with their key names a key that is not trusted.
    options.trustedKeys = { mine.publicKey };
    options.requireSignature = requireSignature;
    const BundleTrust trust = checkBundleTrust(updateFiles, options);
    QCOMPARE(signatureVerdictName(trust.signature.verdict), verdict);
    QCOMPARE(trust.faults.size(), faults.size());
    // Faults are compared in order and by prefix, against the "file: reason" beginnings given in
    // the row.
    for (int i = 0; i < faults.size(); ++i)
        QVERIFY2(manifestFaultText(trust.faults.at(i)).startsWith(faults.at(i)),
                 qPrintable(manifestFaultText(trust.faults.at(i))));
    // ok() must agree with there being no faults, so a verdict that is no fault on its own, such
    // as unsigned while optional, does not spoil it.
    QCOMPARE(trust.ok(), faults.isEmpty());
}

// Runs the tests with no GUI application. The moc include below supplies the Q_OBJECT code for a
// class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBundleSignature)
#include "test_bundlesignature.moc"
