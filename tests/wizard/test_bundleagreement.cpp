// The supplier's check and the wizard must judge a bundle alike: each bundle
// below is both run along the road against the simulated transceiver
// and checked with the bundle tool's library; a bundle the check calls faulty
// must be one the wizard stops or fails on for that reason, and a bundle the
// check passes must take the wizard to its summary without a fault.

#include "bundlecheck.h"
#include "tests/support/configfiles.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QCryptographicHash>
#include <QtTest>

namespace {

const QString kModemFirmware = QStringLiteral("UpdateFiles/modem_firmware/");
const QString kModemConfig = QStringLiteral("UpdateFiles/modem_cfg/");
const QString kWirelessFirmware = QStringLiteral("UpdateFiles/wireless_firmware/");
const QString kWirelessConfig = QStringLiteral("UpdateFiles/wireless_cfg/");

using Bundle = QMap<QString, QByteArray>;

// What the wizard logs when the bundle is at fault, whatever page follows.
bool loggedABundleFault(const RoadDriver &wizard)
{
    for (const QString &line : wizard.logLines()) {
        for (const char *fault :
             { "No files", "too many modem images", "too many configuration files", "too many wireless images",
               "Modem configuration file rejected", "Modem firmware file unusable", "Wireless file unusable",
               "File name cannot be sent to the module", "verify modem configuration failed", "Bundle fault" }) {
            if (line.startsWith(QLatin1String(fault)))
                return true;
        }
    }
    return false;
}

QByteArray image(const QByteArray &version)
{
    return SimFixture::modemImage(version, 4000);
}

const QByteArray kTextConfig = "nvseti \"TXPOWER\",2,1,2,3\n";
const QList<QByteArrayList> kCfgRows = { { "TXPOWER", "0", "48", "128", "1", "2" } };

} // namespace

Q_DECLARE_METATYPE(Bundle)

class TestBundleAgreement : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void wizardAndCheckAgree_data();
    void wizardAndCheckAgree();
};

void TestBundleAgreement::wizardAndCheckAgree_data()
{
    QTest::addColumn<Bundle>("bundle");
    QTest::addColumn<QString>("faultCode"); // empty: the check finds none

    const QByteArray plainCfgText = ConfigFiles::cfgText("KX7730215548", kCfgRows);
    QTest::newRow("every kind, all sound") << Bundle {
        { kModemFirmware + QStringLiteral("140201_01_02_04.img"), image("140201.01.02.04") },
        { kModemConfig + QStringLiteral("modem.cfg"), ConfigFiles::cfgFile("KX7730215548", kCfgRows) },
        { kWirelessFirmware + QStringLiteral("180300_01_00_01.img"), image("180300.01.00.01") },
        { kWirelessConfig + QStringLiteral("net.cfg"), "ip=1\n" },
        { kWirelessConfig + QStringLiteral("wifi.cfg"), ConfigFiles::protectedWirelessFile("header", "ssid=x\n") }
    } << QString();
    QTest::newRow("nothing at all") << Bundle {} << "noUpdateFiles";
    QTest::newRow("two modem images") << Bundle {
        { kModemFirmware + QStringLiteral("140201_01_02_04.img"), image("140201.01.02.04") },
        { kModemFirmware + QStringLiteral("140201_01_02_05.img"), image("140201.01.02.05") }
    } << "severalModemImages";
    QTest::newRow("empty modem image") << Bundle { { kModemFirmware + QStringLiteral("140201_01_02_04.img"),
                                                     QByteArray() } }
                                       << "unusableModemImage";
    QTest::newRow("two modem configurations") << Bundle { { kModemConfig + QStringLiteral("a.txt"), kTextConfig },
                                                          { kModemConfig + QStringLiteral("b.txt"), kTextConfig } }
                                              << "severalModemConfigs";
    QTest::newRow("configuration with a wrong checksum")
        << Bundle { { kModemConfig + QStringLiteral("modem.cfg"),
                      ConfigFiles::cfgFile("KX7730215548", kCfgRows,
                                           QByteArray::number(ConfigFiles::checksumThroughHash(plainCfgText) ^ 4)) } }
        << "modemConfigRejected";
    QTest::newRow("configuration for another modem")
        << Bundle { { kModemConfig + QStringLiteral("modem.cfg"), ConfigFiles::cfgFile("KX0000000001", kCfgRows) } }
        << "partNumberRefused";
    QTest::newRow("settings line too short to read back")
        << Bundle { { kModemConfig + QStringLiteral("modem.txt"), "nvseti \"TXPOWER\"\n" } } << "settingsLineTooShort";
    QTest::newRow("configuration without a settings line")
        << Bundle { { kModemConfig + QStringLiteral("modem.txt"), "# remarks only\n" } } << "noModemSettings";
    QTest::newRow("two wireless images") << Bundle {
        { kWirelessFirmware + QStringLiteral("180300_01_00_01.img"), image("180300.01.00.01") },
        { kWirelessFirmware + QStringLiteral("180300_01_00_02.img"), image("180300.01.00.02") }
    } << "severalWirelessImages";
    QTest::newRow("wireless configuration name with a comma")
        << Bundle { { kWirelessConfig + QStringLiteral("a,b.cfg"), "x=1\n" } } << "nameNotSendable";
    QTest::newRow("empty wireless configuration")
        << Bundle { { kWirelessConfig + QStringLiteral("net.cfg"), QByteArray() } } << "unusableWirelessConfig";
    // The manifest lines as sha256sum writes them, the digest of a 4000-byte image worked out here.
    const QByteArray listedImage
        = QCryptographicHash::hash(image("140201.01.02.04"), QCryptographicHash::Sha256).toHex()
        + "  modem_firmware/140201_01_02_04.img\n";
    QTest::newRow("listed in the manifest, missing")
        << Bundle { { QStringLiteral("UpdateFiles/MANIFEST.sha256"), listedImage } } << "listedFileMissing";
    QTest::newRow("not listed in the manifest")
        << Bundle { { kModemFirmware + QStringLiteral("140201_01_02_04.img"), image("140201.01.02.04") },
                    { QStringLiteral("UpdateFiles/MANIFEST.sha256"), QByteArray() } }
        << "fileNotListed";
}

void TestBundleAgreement::wizardAndCheckAgree()
{
    QFETCH(Bundle, bundle);
    QFETCH(QString, faultCode);
    // "Nothing at all" is no UpdateFiles folder: the check calls it a fault, and
    // the wizard ends at Start on "No update files found".
    QVERIFY(bundle.isEmpty() ? startRoadWithoutBundle(SimFixture::fastOptions())
                             : startRoad(SimFixture::fastOptions(), bundle));
    // The device the wizard meets, as the supplier would name it to the check.
    CheckOptions device;
    device.deviceVersion = QStringLiteral("140201.01.02.03");
    device.wirelessVersion = QStringLiteral("180300.01.00.00");
    const BundleReport report = checkBundle(QDir::currentPath(), device);

    const QStringList pages = wizardroad::pressNextToTheEnd(*wizard);
    QVERIFY2(!pages.isEmpty(), wizard->logForFailure());

    QStringList codes;
    for (const BundleFault &fault : report.faults)
        codes << fault.code;
    QCOMPARE(codes, faultCode.isEmpty() ? QStringList() : QStringList { faultCode });
    QVERIFY2(loggedABundleFault(*wizard) == !report.ok(), wizard->logForFailure());
    // A rejected configuration still ends on the summary (which says it was
    // not updated); a sound bundle always does.
    if (report.ok())
        QCOMPARE(pages.last(), QStringLiteral("Update complete"));
}

AIS_TEST_CLASS(TestBundleAgreement)
#include "test_bundleagreement.moc"
