// What a passed check of the bundle vouches for when a file is about to go: its
// bytes must be the ones its manifest lists, and nothing the manifest does not
// list goes at all. And the secret keys a bundle must never carry.
//
// The manifests are written here from the files' SHA-256, as sha256sum writes
// them, not by the code under test.

#include "files/bundlesignature.h"
#include "files/bundletrust.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QByteArray kNetConfig = "ip=1\n";
const QByteArray kChanged = "ip=2\n";

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

enum class Bundle {
    Listed, // a manifest listing wireless_cfg/net.cfg
    NoManifest,
    FailingItsCheck, // the manifest lists a file that is not there
    NeverChecked,
};

} // namespace

Q_DECLARE_METATYPE(Bundle)

class TestSendingCheck : public QObject
{
    Q_OBJECT

private slots:
    void sendingFault_data();
    void sendingFault();
    void secretKeysAmong();
};

void TestSendingCheck::sendingFault_data()
{
    QTest::addColumn<Bundle>("bundle");
    QTest::addColumn<QString>("path"); // below UpdateFiles/
    QTest::addColumn<QByteArray>("sent"); // the bytes about to go
    QTest::addColumn<QString>("fault"); // empty: they may go

    const QString net = QStringLiteral("wireless_cfg/net.cfg");
    QTest::newRow("the bytes the manifest lists") << Bundle::Listed << net << kNetConfig << QString();
    QTest::newRow("rewritten since the check")
        << Bundle::Listed << net << kChanged
        << QStringLiteral("differs from the manifest: its SHA-256 is %1, the manifest lists %2")
               .arg(QLatin1String(sha256(kChanged).toHex()), QLatin1String(sha256(kNetConfig).toHex()));
    QTest::newRow("added since the check") << Bundle::Listed << QStringLiteral("wireless_cfg/extra.cfg") << kNetConfig
                                           << QStringLiteral("is not listed in the manifest");
    QTest::newRow("listed under another case") << Bundle::Listed << QStringLiteral("wireless_cfg/NET.cfg") << kNetConfig
                                               << QStringLiteral("is not listed in the manifest");
    QTest::newRow("no manifest, check passed") << Bundle::NoManifest << net << kChanged << QString();
    QTest::newRow("a check that failed vouches for nothing")
        << Bundle::FailingItsCheck << net << kNetConfig
        << QStringLiteral("the bundle was not checked before this file was to be sent");
    QTest::newRow("no check at all") << Bundle::NeverChecked << net << kNetConfig
                                     << QStringLiteral("the bundle was not checked before this file was to be sent");
}

void TestSendingCheck::sendingFault()
{
    QFETCH(Bundle, bundle);
    QFETCH(QString, path);
    QFETCH(QByteArray, sent);
    QFETCH(QString, fault);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir updateFiles(root.filePath(QStringLiteral("UpdateFiles")));
    QVERIFY(writeFile(updateFiles.filePath(QStringLiteral("wireless_cfg/net.cfg")), kNetConfig));
    QByteArray manifest = sha256(kNetConfig).toHex() + "  wireless_cfg/net.cfg\n";
    if (bundle == Bundle::FailingItsCheck)
        manifest += sha256("gone").toHex() + "  modem_cfg/gone.txt\n";
    if (bundle != Bundle::NoManifest)
        QVERIFY(writeFile(updateFiles.filePath(QStringLiteral("MANIFEST.sha256")), manifest));

    VouchedFiles vouched;
    if (bundle != Bundle::NeverChecked)
        vouched = vouchedFilesOf(checkBundleTrust(updateFiles.path(), BundleTrustOptions()));

    QCOMPARE(::sendingFault(vouched, path, sha256(sent)), fault);
}

// Whatever a secret key is named, wherever it lies under UpdateFiles/.
void TestSendingCheck::secretKeysAmong()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir updateFiles(root.filePath(QStringLiteral("UpdateFiles")));
    const KeyPair pair = generateKeyPair();
    QVERIFY(!pair.secretKey.isEmpty());
    const QByteArray secret = secretKeyFileText(pair.secretKey);
    QVERIFY(writeFile(updateFiles.filePath(QStringLiteral("wireless_cfg/net.cfg")), kNetConfig));
    QVERIFY(writeFile(updateFiles.filePath(QStringLiteral("wireless_cfg/supplier.cfg")), secret));
    QVERIFY(writeFile(updateFiles.filePath(QStringLiteral("MANIFEST.sha256.sig")), secret));
    QVERIFY(writeFile(updateFiles.filePath(QStringLiteral("modem_cfg/.hidden")), secret));
    QVERIFY(writeFile(updateFiles.filePath(QStringLiteral("keys/supplier.pub")), publicKeyFileText(pair.publicKey)));
    // A secret key's line at the head of a file too large to be a key file.
    QVERIFY(writeFile(updateFiles.filePath(QStringLiteral("modem_firmware/140201_01_02_03.img")),
                      secret + QByteArray(kMaxKeyFileSize, '#')));

    QCOMPARE(::secretKeysAmong(updateFiles.path()),
             QStringList({ QStringLiteral("MANIFEST.sha256.sig"), QStringLiteral("modem_cfg/.hidden"),
                           QStringLiteral("wireless_cfg/supplier.cfg") }));
}

QTEST_GUILESS_MAIN(TestSendingCheck)
#include "test_sendingcheck.moc"
