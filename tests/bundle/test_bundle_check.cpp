/*
 * Tests the bundle check, mostly by running the ais-bundle tool's check command in process on a
 * bundle laid out fresh in a temporary folder for each test. Each case reads the text report for
 * people, matched by substring, and the --json report, whose faults, warnings and per-part objects
 * the helpers below pick apart. In every row exit status 1 goes with a fault and 0 with none,
 * whether or not there are warnings. Settings are isolated in one folder for the whole case, and
 * two tests call checkBundle directly with options from factoryOptions.
 */
#include "bundle/bundlecheck.h"
#include "tests/bundle/bundletesthelpers.h"
#include "tests/support/configfiles.h"
#include "tests/support/isolatedsettings.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace bundletest;

namespace {

using Entries = QList<QPair<QString, QByteArray>>;

// The four folders the updater reads, each relative to the bundle and ending in "/" so a file name
// can be appended.
const QString MF = QStringLiteral("UpdateFiles/modem_firmware/");
const QString MC = QStringLiteral("UpdateFiles/modem_cfg/");
const QString WF = QStringLiteral("UpdateFiles/wireless_firmware/");
const QString WC = QStringLiteral("UpdateFiles/wireless_cfg/");

// Two rows for ConfigFiles::cfgFile; in the reports below TXPOWER turns into an nvseti command and
// SHIPNAME into an nvsets command.
const QList<QByteArrayList> kTwoSettings
    = { { "TXPOWER", "0", "48", "128", "1", "5" }, { "SHIPNAME", "1", "16", "64", "0", "SEA WOLF" } };

// The default contents are non-empty, so an image made this way passes the empty-image check.
QPair<QString, QByteArray> entry(const QString &path, const QByteArray &contents = QByteArray("image"))
{
    return { path, contents };
}

// A bundle the updater would take from start to end.
Entries completeBundle()
{
    // One modem image, one modem configuration, one wireless image, a protected wireless
    // configuration and a plain one: something in every folder, and no fault.
    return { entry(MF + QStringLiteral("140201_01_02_03.img")),
             entry(MC + QStringLiteral("modem.cfg"), ConfigFiles::cfgFile("KX7730215548", kTwoSettings)),
             entry(WF + QStringLiteral("180301_01_00_00.img")),
             entry(WC + QStringLiteral("net.cfg"), ConfigFiles::protectedWirelessFile("net v1", "a=1\nb=2\n")),
             entry(WC + QStringLiteral("extra.cfg"), "c=3\n") };
}

bool layOut(const QString &dir, const Entries &entries)
{
    // writeFile makes a folder for a path ending in "/" and a file otherwise, so one list can hold
    // both.
    for (const auto &[path, contents] : entries) {
        // The first failed write stops the layout, and the caller's QVERIFY fails.
        if (!writeFile(QDir(dir).filePath(path), contents))
            return false;
    }
    return true;
}

QStringList filesUnder(const QString &dir)
{
    QStringList files;
    // QDir::Hidden brings in dot-files too, so a hidden file written by the check would show in
    // the dry-run comparison.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    // Sorting makes the before and after lists comparable whatever order the folder is walked in.
    files.sort();
    return files;
}

const QJsonObject jsonReport(const QByteArray &out)
{
    // Output that is not JSON gives an empty object, so the checks below fail on missing values
    // instead of crashing.
    return QJsonDocument::fromJson(out).object();
}

QStringList faultCodes(const QJsonObject &report)
{
    QStringList codes;
    // Only each fault's "code" string is kept; messages are checked in the text report instead.
    for (const QJsonValue &fault : report.value(QStringLiteral("faults")).toArray())
        codes.append(fault.toObject().value(QStringLiteral("code")).toString());
    return codes;
}

QJsonObject familyNamed(const QJsonObject &report, const QString &answer)
{
    // Looks through modemFirmware.families for the entry whose "family" is the given answer.
    for (const QJsonValue &family : report[QStringLiteral("modemFirmware")][QStringLiteral("families")].toArray()) {
        if (family[QStringLiteral("family")].toString() == answer)
            return family.toObject();
    }
    // An empty object when no family matches, so a lookup in it yields an undefined value.
    return {};
}

CheckOptions factoryOptions()
{
    CheckOptions options;
    // The default configuration key, with the same two accepted part numbers that the
    // foreign-part-number message lists.
    options.key = kDefaultConfigFileKey;
    options.acceptedPartNumbers = { "KX7730215548", "KX7730215549" };
    return options;
}

} // namespace

class TestBundleCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void faults_data();
    void faults();
    void completeBundle();
    void completeBundleThroughTheLibrary();
    void deviceVersion_data();
    void deviceVersion();
    void wirelessVersion_data();
    void wirelessVersion();
    void passedOver_data();
    void passedOver();
    void textConfiguration();
    void protectedWithAnotherKey();
    void writesNothingWithoutAScratchFolder();

private:
    // Settings are isolated once in initTestCase, so this folder lasts the whole case.
    QTemporaryDir settingsDir;
    // init replaces it before every test, which removes the previous bundle folder and gives each
    // test an empty one.
    std::unique_ptr<QTemporaryDir> bundle;
};

void TestBundleCheck::initTestCase()
{
    QVERIFY(settingsDir.isValid());
    testsettings::isolateIn(settingsDir.path());
}

void TestBundleCheck::init()
{
    bundle = std::make_unique<QTemporaryDir>();
    QVERIFY(bundle->isValid());
}

void TestBundleCheck::faults_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitStatus");
    // With no code expected, the JSON report must hold no fault code at all; otherwise the named
    // code must be among them.
    QTest::addColumn<QString>("code"); // empty: no fault at all
    QTest::addColumn<QString>("said"); // in the report for people

    const QString img3 = MF + QStringLiteral("140201_01_02_03.img");
    // Two versions for the 1402 family leave the updater no single choice, so it stops; the
    // message lists 04 before 03.
    QTest::newRow("two images of one family")
        << Entries { entry(img3), entry(MF + QStringLiteral("140201_01_02_04.img")) } << QStringList() << 1
        << QStringLiteral("severalModemImages")
        << QStringLiteral("a modem answering 1402 (AIS Class B CS Transceiver) meets several images "
                          "(140201_01_02_04.img, 140201_01_02_03.img): the update stops");
    // The same version as .img and as .hex still counts as two images.
    QTest::newRow("an .img and a .hex of one version")
        << Entries { entry(img3), entry(MF + QStringLiteral("140201_01_02_03.hex")) } << QStringList() << 1
        << QStringLiteral("severalModemImages") << QStringLiteral("140201_01_02_03.img, 140201_01_02_03.hex");
    // Without --device the NOAPP case is only a warning: exit 0, yet the report says such a modem
    // would stop.
    QTest::newRow("one image per family: a warning for a modem without application")
        << Entries { entry(img3), entry(MF + QStringLiteral("150201_01_02_03.img")) } << QStringList() << 0 << QString()
        << QStringLiteral("a modem answering NOAPP (one that has lost its application) meets one image of each family "
                          "(150201_01_02_03.img, 140201_01_02_03.img) and stops");
    // Naming the device NOAPP turns the same layout into a fault.
    QTest::newRow("one image per family stops a modem without application")
        << Entries { entry(img3), entry(MF + QStringLiteral("150201_01_02_03.img")) }
        << QStringList { QStringLiteral("--device"), QStringLiteral("NOAPP") } << 1
        << QStringLiteral("severalModemImages") << QStringLiteral("a modem answering NOAPP");
    // An image outside both families still counts towards what a modem with no application would
    // meet, so this layout is a fault even without --device.
    QTest::newRow("an image of no family beside a family's")
        << Entries { entry(img3), entry(MF + QStringLiteral("160201_01_02_03.img")) } << QStringList() << 1
        << QStringLiteral("severalModemImages") << QStringLiteral("a modem answering NOAPP");
    // A 1402 modem at 01.02.01 takes 01.02.03 from its own family, and the 1502 image does not
    // stand in its way.
    QTest::newRow("two families, a 1402 modem goes on")
        << Entries { entry(img3), entry(MF + QStringLiteral("150201_01_02_03.img")) }
        << QStringList { QStringLiteral("--device"), QStringLiteral("140201.01.02.01") } << 0 << QString()
        << QStringLiteral("140201_01_02_03.img would be sent");
    // Without --device an empty image is a fault, since the report says the modem update would
    // fail.
    QTest::newRow("empty image") << Entries { entry(img3, QByteArray()) } << QStringList() << 1
                                 << QStringLiteral("unusableModemImage")
                                 << QStringLiteral("140201_01_02_03.img is empty: the modem update would fail");
    QTest::newRow("empty image a device would be sent")
        << Entries { entry(img3, QByteArray()) }
        << QStringList { QStringLiteral("--device"), QStringLiteral("140201.01.02.01") } << 1
        << QStringLiteral("unusableModemImage") << QStringLiteral("140201_01_02_03.img is empty");
    // An empty image that an up-to-date device would not be sent is no fault: emptiness matters
    // only when the image would go out.
    QTest::newRow("empty image an up-to-date device is not sent")
        << Entries { entry(img3, QByteArray()) }
        << QStringList { QStringLiteral("--device"), QStringLiteral("140201.01.02.03") } << 0 << QString()
        << QStringLiteral("up to date, 140201_01_02_03.img would not be sent");
    // A folder with an image's name is not taken as an image, so the family has none and the
    // update goes on without it.
    QTest::newRow("a folder named like an image is not listed")
        << Entries { entry(img3 + QLatin1Char('/')) } << QStringList() << 0 << QString()
        << QStringLiteral("AIS Class B CS Transceiver (answers 1402): no image, the update goes on without it");
    // A .txt and a .cfg together count as two modem configurations, whatever their names.
    QTest::newRow("two modem configurations")
        << Entries { entry(MC + QStringLiteral("a.txt"), "nvseti \"A\",1,1,1,1\n"),
                     entry(MC + QStringLiteral("b.cfg"), ConfigFiles::cfgFile("KX7730215548", kTwoSettings)) }
        << QStringList() << 1 << QStringLiteral("severalModemConfigs")
        << QStringLiteral("several modem configuration files");
    // XOR with 1 flips the lowest bit, so the written checksum always differs from the right one
    // by exactly one.
    QTest::newRow(".cfg checksum off by one")
        << Entries { entry(
               MC + QStringLiteral("modem.cfg"),
               ConfigFiles::cfgFile(
                   "KX7730215548", kTwoSettings,
                   QByteArray::number(
                       ConfigFiles::checksumThroughHash(ConfigFiles::cfgText("KX7730215548", kTwoSettings)) ^ 1))) }
        << QStringList() << 1 << QStringLiteral("modemConfigRejected")
        << QStringLiteral("modem.cfg is rejected (checksum): nothing would be written and the validation fails");
    // A .cfg line with no checksum mark is rejected for that reason alone.
    QTest::newRow(".cfg without a checksum mark")
        << Entries { entry(MC + QStringLiteral("modem.cfg"), "KX7730215548|TXPOWER|0|48|128|1|5|") } << QStringList()
        << 1 << QStringLiteral("modemConfigRejected") << QStringLiteral("modem.cfg is rejected (no checksum)");
    QTest::newRow(".cfg for a foreign part number")
        << Entries { entry(MC + QStringLiteral("modem.cfg"), ConfigFiles::cfgFile("ZZ0000000001", kTwoSettings)) }
        << QStringList() << 1 << QStringLiteral("partNumberRefused")
        << QStringLiteral("modem.cfg is made for part number ZZ0000000001, which is not accepted "
                          "(KX7730215548, KX7730215549)");
    // A setting with only its value and none of the fields after it cannot be read back.
    QTest::newRow(".txt line too short to read back")
        << Entries { entry(MC + QStringLiteral("modem.txt"), "nvseti \"TXPOWER\",5\n") } << QStringList() << 1
        << QStringLiteral("settingsLineTooShort")
        << QStringLiteral("modem.txt: the line \"nvseti \"TXPOWER\",5\" is too short to be read back");
    const QString txt = MC + QStringLiteral("modem.txt");
    QTest::newRow(".txt command word in upper case")
        << Entries { entry(txt, "nvseti \"TXPOWER\",5,3,1,2\nNVSETI \"POWER\",1,1,1,1\n") } << QStringList() << 1
        << QStringLiteral("settingsLinePassedOver")
        << QStringLiteral("modem.txt:2: the line \"NVSETI \"POWER\",1,1,1,1\" is passed over: only lines holding the "
                          "command words nvseti and nvsets, in lower case, are sent");
    QTest::newRow(".txt command word cut short")
        << Entries { entry(txt, "# the ship\r\nnvseti \"TXPOWER\",5,3,1,2\r\n\r\nnvset \"NAME\",\"X\",1,1,1\r\n") }
        << QStringList() << 1 << QStringLiteral("settingsLinePassedOver")
        << QStringLiteral("modem.txt:4: the line \"nvset \"NAME\",\"X\",1,1,1\" is passed over");
    QTest::newRow(".txt string command word capitalised")
        << Entries { entry(txt, "nvseti \"TXPOWER\",5,3,1,2\nNvsets \"NAME\",\"X\",1,1,1\n") } << QStringList() << 1
        << QStringLiteral("settingsLinePassedOver") << QStringLiteral("modem.txt:2: the line \"Nvsets");
    QTest::newRow(".txt integer value a word")
        << Entries { entry(txt, "nvsets \"NAME\",\"X\",1,1,1\nnvseti \"TXPOWER\",five,3,1,2\n") } << QStringList() << 1
        << QStringLiteral("integerValueNotANumber")
        << QStringLiteral("modem.txt:2: the line \"nvseti \"TXPOWER\",five,3,1,2\" sets an integer to a value that is "
                          "not a number: the validation reads it back as 0 and fails");
    QTest::newRow(".txt integer value empty")
        << Entries { entry(txt, "nvseti \"TXPOWER\",,3,1,2\n") } << QStringList() << 1
        << QStringLiteral("integerValueNotANumber") << QStringLiteral("modem.txt:1: the line");
    // 4294967296 is 2 to the power 32, one more than the largest unsigned 32-bit value.
    QTest::newRow(".txt integer value beyond 32 bits")
        << Entries { entry(txt, "nvseti \"MMSI\",4294967296,0,0,0\n") } << QStringList() << 1
        << QStringLiteral("integerValueNotANumber") << QStringLiteral("modem.txt:1: the line");
    // Hexadecimal, a leading zero and a negative number all count as numbers, and a remark needs
    // no special marker.
    QTest::newRow(".txt hexadecimal, leading zero and text values are no fault")
        << Entries { entry(txt,
                           "nvseti \"A\",0x1F,3,1,2\nnvseti \"B\",017,3,1,2\nnvseti \"C\",-5,3,1,2\n"
                           "nvsets \"NAME\",\"five\",1,0,1\n# remarks need no marker\n") }
        << QStringList() << 0 << QString() << QStringLiteral("No bundle fault.");
    QTest::newRow(".txt without a settings line")
        << Entries { entry(MC + QStringLiteral("modem.txt"), "# remarks only\n") } << QStringList() << 1
        << QStringLiteral("noModemSettings")
        << QStringLiteral("modem.txt holds no settings: nothing would be written and the validation fails");
    QTest::newRow("empty .txt") << Entries { entry(MC + QStringLiteral("modem.txt"), QByteArray()) } << QStringList()
                                << 1 << QStringLiteral("noModemSettings")
                                << QStringLiteral("modem.txt holds no settings");
    // A .cfg whose list is empty is treated as holding no settings.
    QTest::newRow(".cfg with an empty list")
        << Entries { entry(MC + QStringLiteral("modem.cfg"), ConfigFiles::cfgFile("KX7730215548", {})) }
        << QStringList() << 1 << QStringLiteral("noModemSettings") << QStringLiteral("modem.cfg holds no settings");
    // An .img and a .hex of different versions are still two wireless images.
    QTest::newRow("two wireless images") << Entries { entry(WF + QStringLiteral("180301_01_00_00.img")),
                                                      entry(WF + QStringLiteral("180301_01_00_01.hex")) }
                                         << QStringList() << 1 << QStringLiteral("severalWirelessImages")
                                         << QStringLiteral("several wireless images");
    QTest::newRow("empty wireless image")
        << Entries { entry(WF + QStringLiteral("180301_01_00_00.img"), QByteArray()) } << QStringList() << 1
        << QStringLiteral("unusableWirelessImage")
        << QStringLiteral("180301_01_00_00.img is empty: the wireless update would fail");
    // As with the modem, a module that already has the version is not sent the empty image, so it
    // is no fault.
    QTest::newRow("empty wireless image the module already has")
        << Entries { entry(WF + QStringLiteral("180301_01_00_00.img"), QByteArray()) }
        << QStringList { QStringLiteral("--wireless"), QStringLiteral("180301.01.00.00") } << 0 << QString()
        << QStringLiteral("up to date, would not be sent");
    // The device name is the file's name under "/cfg/"; a comma in it is refused.
    QTest::newRow("wireless configuration name with a comma")
        << Entries { entry(WC + QStringLiteral("a,b.cfg"), "a=1\n") } << QStringList() << 1
        << QStringLiteral("nameNotSendable") << QStringLiteral("\"/cfg/a,b.cfg\" cannot be announced to the module");
    QTest::newRow("empty plain wireless configuration")
        << Entries { entry(WC + QStringLiteral("net.cfg"), QByteArray()) } << QStringList() << 1
        << QStringLiteral("unusableWirelessConfig") << QStringLiteral("net.cfg is empty: the update would fail");
    // Protection around no text is as unusable as an empty plain file.
    QTest::newRow("protected wireless configuration without text")
        << Entries { entry(WC + QStringLiteral("net.cfg"), ConfigFiles::protectedWirelessFile("h", QByteArray())) }
        << QStringList() << 1 << QStringLiteral("unusableWirelessConfig")
        << QStringLiteral("net.cfg is a protected file without configuration text");
    // Manifest lines give a digest, two spaces and a path relative to UpdateFiles/.
    const QString manifest = QStringLiteral("UpdateFiles/MANIFEST.sha256");
    const QByteArray imageLine = "6105d6cc76af400325e94d588ce511be5bfdbb73b437dc51eca43917d7a43e3d  "
                                 "modem_firmware/140201_01_02_03.img\n";
    // Listed and matching files are no fault, and an unsigned manifest is only reported as not
    // signed.
    QTest::newRow("every file as the manifest lists it")
        << Entries { entry(img3), entry(manifest, imageLine) } << QStringList() << 0 << QString()
        << QStringLiteral("1 files listed, 1 as listed\n  not signed");
    // Once a manifest exists, a file missing from it is a fault, and the message says the updater
    // would then send nothing.
    QTest::newRow("a file the manifest does not list")
        << Entries { entry(img3), entry(MC + QStringLiteral("modem.txt"), "nvseti \"A\",1,1,1,1\n"),
                     entry(manifest, imageLine) }
        << QStringList() << 1 << QStringLiteral("fileNotListed")
        << QStringLiteral("UpdateFiles/modem_cfg/modem.txt: is not listed in the manifest: the updater would send "
                          "nothing");
    // "imagf" differs from the default "image" by one byte, so its digest no longer matches the
    // listed one.
    QTest::newRow("an image other than the manifest lists")
        << Entries { entry(img3, "imagf"), entry(manifest, imageLine) } << QStringList() << 1
        << QStringLiteral("digestDiffers")
        << QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_03.img: differs from the manifest");
    QTest::newRow("a manifest path leading out of UpdateFiles")
        << Entries { entry(img3), entry(manifest, imageLine + imageLine.left(66) + "../x.img\n") } << QStringList() << 1
        << QStringLiteral("manifestPathUnsafe")
        << QStringLiteral("UpdateFiles/MANIFEST.sha256: line 2: the path \"../x.img\" leads out of UpdateFiles/");
    // --require-signature turns the missing .sig file into a fault.
    QTest::newRow("unsigned manifest, signature required")
        << Entries { entry(img3), entry(manifest, imageLine) } << QStringList { QStringLiteral("--require-signature") }
        << 1 << QStringLiteral("signatureUnsigned")
        << QStringLiteral("UpdateFiles/MANIFEST.sha256.sig: the manifest is not signed");
    // The updater leaves such a file out without a word; printed, its name
    // would pass for lines of the updater's own.
#ifndef Q_OS_WIN // Windows' file systems refuse such names outright
    QTest::newRow("a wireless configuration name with a line feed")
        << Entries { entry(WC + QStringLiteral("x\nresult: ok status 0\ny.cfg"), "a=1\n"),
                     entry(WC + QStringLiteral("net.cfg"), "a=1\n") }
        << QStringList() << 1 << QStringLiteral("nameWithControlCharacter")
        << QStringLiteral("UpdateFiles/wireless_cfg/x\\x0aresult: ok status 0\\x0ay.cfg has a control character in "
                          "its name: the updater leaves it out and never sends it (rename it)");
    // The carriage return is written in the message as \x0d, as the line feed above is written as
    // \x0a.
    QTest::newRow("an image name with a carriage return")
        << Entries { entry(MF + QStringLiteral("140201_01_02_0\r.img")) } << QStringList() << 1
        << QStringLiteral("nameWithControlCharacter")
        << QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_0\\x0d.img has a control character");
#endif
    // The first Ed25519 test vector's seed and public key, in the .key form.
    const QByteArray secretKey
        = "# ais-bundle secret key\n"
          "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2DXWpgBgrEKt9VL/tPJZAc6DuFy89qmIyWvAhpo9wdRGg==\n";
    // Caught by its contents, whatever the file is called.
    QTest::newRow("the supplier's secret key copied in as a configuration file")
        << Entries { entry(img3), entry(WC + QStringLiteral("supplier.cfg"), secretKey) } << QStringList() << 1
        << QStringLiteral("secretKeyInBundle")
        << QStringLiteral("UpdateFiles/wireless_cfg/supplier.cfg is a secret signing key: take it out of the bundle");
    // A secret key where the signature belongs is refused the same way.
    QTest::newRow("a secret key in place of the signature")
        << Entries { entry(img3), entry(manifest, imageLine), entry(manifest + QStringLiteral(".sig"), secretKey) }
        << QStringList() << 1 << QStringLiteral("secretKeyInBundle")
        << QStringLiteral("UpdateFiles/MANIFEST.sha256.sig is a secret signing key");
    // With nothing laid out the bundle has no UpdateFiles folder.
    QTest::newRow("missing UpdateFiles") << Entries {} << QStringList() << 1 << QStringLiteral("noUpdateFiles")
                                         << QStringLiteral("there is no UpdateFiles folder in");
    // An empty UpdateFiles folder is no fault, only nothing to send.
    QTest::newRow("nothing to send is no fault") << Entries { entry(QStringLiteral("UpdateFiles/")) } << QStringList()
                                                 << 0 << QString() << QStringLiteral("No bundle fault.");
}

// Each fault is told in the report for people and named in the JSON report,
// and the exit status follows.
void TestBundleCheck::faults()
{
    QFETCH(Entries, entries);
    QFETCH(QStringList, options);
    QFETCH(int, exitStatus);
    QFETCH(QString, code);
    QFETCH(QString, said);

    QVERIFY(layOut(bundle->path(), entries));
    // Extra options from the row follow the bundle path.
    const ToolRun text = runTool(QStringList { QStringLiteral("check"), bundle->path() } + options);
    QCOMPARE(text.exit, exitStatus);
    // On failure the whole text report is printed to show what was said instead.
    QVERIFY2(text.out.contains(said.toUtf8()), text.out.constData());

    const ToolRun json
        = runTool(QStringList { QStringLiteral("check"), bundle->path(), QStringLiteral("--json") } + options);
    QCOMPARE(json.exit, exitStatus);
    const QJsonObject report = jsonReport(json.out);
    // "ok" in the JSON report must agree with the exit status.
    QCOMPARE(report[QStringLiteral("ok")].toBool(), exitStatus == 0);
    if (code.isEmpty())
        QCOMPARE(faultCodes(report), QStringList());
    else
        QVERIFY2(faultCodes(report).contains(code), qPrintable(faultCodes(report).join(QLatin1Char(' '))));
}

void TestBundleCheck::completeBundle()
{
    QVERIFY(layOut(bundle->path(), ::completeBundle()));
    // Snapshot of every file before the check, for the dry-run comparison at the end.
    const QStringList before = filesUnder(bundle->path());
    const ToolRun run = runTool({ QStringLiteral("check"), bundle->path(), QStringLiteral("--json") });
    QCOMPARE(run.exit, 0);
    const QJsonObject report = jsonReport(run.out);
    // The JSON report declares format 1.
    QCOMPARE(report[QStringLiteral("format")].toInt(), 1);
    QCOMPARE(faultCodes(report), QStringList());

    QCOMPARE(familyNamed(report, QStringLiteral("1402"))[QStringLiteral("file")].toString(),
             QStringLiteral("140201_01_02_03.img"));
    // No 1502 image is in the bundle, so that family's outcome is "none".
    QCOMPARE(familyNamed(report, QStringLiteral("1502"))[QStringLiteral("outcome")].toString(), QStringLiteral("none"));
    // A modem with no application is given the only modem image there is.
    QCOMPARE(familyNamed(report, QStringLiteral("NOAPP"))[QStringLiteral("file")].toString(),
             QStringLiteral("140201_01_02_03.img"));
    const QJsonObject image = report[QStringLiteral("modemFirmware")][QStringLiteral("images")][0].toObject();
    // The version is the file name with its underscores as dots: "140201_01_02_03" gives
    // "140201.01.02.03".
    QCOMPARE(image[QStringLiteral("version")].toString(), QStringLiteral("140201.01.02.03"));

    const QJsonObject config = report[QStringLiteral("modemConfig")].toObject();
    QCOMPARE(config[QStringLiteral("format")].toString(), QStringLiteral("cfg"));
    QCOMPARE(config[QStringLiteral("checksum")].toString(), QStringLiteral("holds"));
    QCOMPARE(config[QStringLiteral("partNumber")].toString(), QStringLiteral("KX7730215548"));
    QVERIFY(config[QStringLiteral("partNumberAccepted")].toBool());
    const QJsonArray settings = config[QStringLiteral("settings")].toArray();
    QCOMPARE(settings.size(), 2);
    // Commas inside a command are sent as "^2c" and ",0" is added at the end, as in the TXPOWER
    // command here.
    QCOMPARE(settings[0][QStringLiteral("command")].toString(), QStringLiteral("nvseti \"TXPOWER\"^2c5^2c3^2c1^2c2,0"));
    QCOMPARE(settings[1][QStringLiteral("command")].toString(),
             QStringLiteral("nvsets \"SHIPNAME\"^2c\"SEA WOLF\"^2c1^2c0^2c1,0"));
    QCOMPARE(settings[1][QStringLiteral("value")].toString(), QStringLiteral("SEA WOLF"));

    QCOMPARE(report[QStringLiteral("wirelessFirmware")][QStringLiteral("image")][QStringLiteral("version")].toString(),
             QStringLiteral("180301.01.00.00"));

    QMap<QString, QJsonObject> wireless;
    for (const QJsonValue &file : report[QStringLiteral("wirelessConfig")].toArray())
        wireless.insert(file[QStringLiteral("name")].toString(), file.toObject());
    QCOMPARE(wireless.keys(), (QStringList { QStringLiteral("extra.cfg"), QStringLiteral("net.cfg") }));
    const QJsonObject net = wireless.value(QStringLiteral("net.cfg"));
    QCOMPARE(net[QStringLiteral("sent")].toString(), QStringLiteral("prepared"));
    // "a=1\nb=2\n" is 8 bytes; with each line feed sent as CR LF it becomes 10.
    QCOMPARE(net[QStringLiteral("sentSize")].toInt(), 10); // "a=1\r\nb=2\r\n"
    QCOMPARE(net[QStringLiteral("deviceName")].toString(), QStringLiteral("/cfg/net.cfg"));
    QVERIFY(net[QStringLiteral("networkConfig")].toBool());
    const QJsonObject extra = wireless.value(QStringLiteral("extra.cfg"));
    QCOMPARE(extra[QStringLiteral("sent")].toString(), QStringLiteral("asItIs"));
    // "c=3\n" goes out as it is, so all 4 bytes remain.
    QCOMPARE(extra[QStringLiteral("sentSize")].toInt(), 4);
    QVERIFY(!extra[QStringLiteral("looksScrambled")].toBool());

    // A dry run: nothing written into the bundle or the working folder, and
    // the key appears nowhere.
    QCOMPARE(filesUnder(bundle->path()), before);
    // A relative path, so it looks in the working folder where a prepared file would land.
    QVERIFY(!QFileInfo::exists(QStringLiteral("wcdf.tmp")));
    const ToolRun people = runTool({ QStringLiteral("check"), bundle->path() });
    // Neither report, compared in upper case, holds the key's bytes, whether written together or
    // with spaces.
    for (const QByteArray &output : { run.out, people.out })
        QVERIFY(!output.toUpper().contains("5EB107C8") && !output.toUpper().contains("5E B1 07 C8"));
}

// The form the lead's road tests call beside the wizard.
void TestBundleCheck::completeBundleThroughTheLibrary()
{
    QVERIFY(layOut(bundle->path(), ::completeBundle()));
    CheckOptions options = factoryOptions();
    // An older device version, so the 1402 image would be sent.
    options.deviceVersion = QStringLiteral("140201.01.02.01");
    const BundleReport report = checkBundle(bundle->path(), options);
    QVERIFY(report.ok());
    QVERIFY(report.modemFirmware.device.has_value());
    QVERIFY(report.modemFirmware.device->wouldBeSent);
    // The device's family answer is taken from the first four digits of its version.
    QCOMPARE(report.modemFirmware.device->answer, QStringLiteral("1402"));
    QCOMPARE(report.modemConfig.file, QStringLiteral("modem.cfg"));
    QCOMPARE(report.modemConfig.settings.size(), 2);
    QCOMPARE(report.wirelessConfigs.size(), 2);
}

void TestBundleCheck::deviceVersion_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("wouldBeSent");

    QTest::newRow("older") << QStringLiteral("140201.01.02.01") << QStringLiteral("1402") << true;
    QTest::newRow("the same") << QStringLiteral("140201.01.02.03") << QStringLiteral("1402") << false;
    // A newer device is never given an older image.
    QTest::newRow("newer: never a downgrade") << QStringLiteral("140201.01.02.10") << QStringLiteral("1402") << false;
    // Fields of 99.99.99 make the device take the image even though they compare higher.
    QTest::newRow("99.99.99 always takes it") << QStringLiteral("140201.99.99.99") << QStringLiteral("1402") << true;
    // A version whose fields cannot be read is treated as needing the image.
    QTest::newRow("unreadable fields take it") << QStringLiteral("1402") << QStringLiteral("1402") << true;
    QTest::newRow("without application") << QStringLiteral("NOAPP") << QStringLiteral("NOAPP") << true;
    // A 1502 device meets no image of its family, so nothing is sent.
    QTest::newRow("other family has no image") << QStringLiteral("150201.01.00.00") << QStringLiteral("1502") << false;
}

void TestBundleCheck::deviceVersion()
{
    QFETCH(QString, device);
    QFETCH(QString, family);
    QFETCH(bool, wouldBeSent);

    QVERIFY(layOut(bundle->path(), { entry(MF + QStringLiteral("140201_01_02_03.img")) }));
    const ToolRun run = runTool(
        { QStringLiteral("check"), bundle->path(), QStringLiteral("--json"), QStringLiteral("--device"), device });
    QCOMPARE(run.exit, 0);
    const QJsonObject reported
        = jsonReport(run.out)[QStringLiteral("modemFirmware")][QStringLiteral("device")].toObject();
    QCOMPARE(reported[QStringLiteral("family")].toString(), family);
    QCOMPARE(reported[QStringLiteral("wouldBeSent")].toBool(), wouldBeSent);
}

void TestBundleCheck::wirelessVersion_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<bool>("wouldBeSent");

    QTest::newRow("older") << QStringLiteral("180301.00.09.00") << true;
    QTest::newRow("the same") << QStringLiteral("180301.01.00.00") << false;
    QTest::newRow("newer") << QStringLiteral("180302.00.00.00") << false;
    // A module version that is not a version at all is sent the image.
    QTest::newRow("not a version") << QStringLiteral("unknown") << true;
}

void TestBundleCheck::wirelessVersion()
{
    QFETCH(QString, module);
    QFETCH(bool, wouldBeSent);

    QVERIFY(layOut(bundle->path(), { entry(WF + QStringLiteral("180301_01_00_00.img")) }));
    const ToolRun run = runTool(
        { QStringLiteral("check"), bundle->path(), QStringLiteral("--json"), QStringLiteral("--wireless"), module });
    QCOMPARE(run.exit, 0);
    const QJsonObject firmware = jsonReport(run.out)[QStringLiteral("wirelessFirmware")].toObject();
    // The module version given on the command line is echoed back unchanged.
    QCOMPARE(firmware[QStringLiteral("moduleVersion")].toString(), module);
    QCOMPARE(firmware[QStringLiteral("wouldBeSent")].toBool(), wouldBeSent);
}

void TestBundleCheck::passedOver_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QStringList>("passedOver"); // as the JSON report names them
    QTest::addColumn<QString>("said"); // in the report for people

    // Dashes instead of underscores do not match the name pattern, so the image is passed over
    // with a warning.
    QTest::newRow("an image named with dashes")
        << Entries { entry(MF + QStringLiteral("140201-01-02-05.img")) }
        << QStringList { QStringLiteral("UpdateFiles/modem_firmware/140201-01-02-05.img") }
        << QStringLiteral("  UpdateFiles/modem_firmware/140201-01-02-05.img is passed over: the updater looks there "
                          "for modem images named 1402xx_aa_bb_cc or 1502xx_aa_bb_cc, .img or .hex\n");
    QTest::newRow("a modem configuration of another kind")
        << Entries { entry(MC + QStringLiteral("modem.ini"), "x") }
        << QStringList { QStringLiteral("UpdateFiles/modem_cfg/modem.ini") }
        << QStringLiteral("one modem configuration ending in .txt or .cfg");
    QTest::newRow("a wireless image of another family")
        << Entries { entry(WF + QStringLiteral("170301_01_00_00.img")) }
        << QStringList { QStringLiteral("UpdateFiles/wireless_firmware/170301_01_00_00.img") }
        << QStringLiteral("one wireless image named 1803xx_aa_bb_cc");
    QTest::newRow("a wireless configuration ending otherwise")
        << Entries { entry(WC + QStringLiteral("net.conf"), "a=1\n") }
        << QStringList { QStringLiteral("UpdateFiles/wireless_cfg/net.conf") }
        << QStringLiteral("wireless configuration files ending in .cfg");
    // A leading dot hides the file, and hidden files are passed over even with a proper ending.
    QTest::newRow("a hidden configuration") << Entries { entry(WC + QStringLiteral(".net.cfg"), "a=1\n") }
                                            << QStringList { QStringLiteral("UpdateFiles/wireless_cfg/.net.cfg") }
                                            << QStringLiteral(".net.cfg is hidden, and hidden files are passed over");
    QTest::newRow("a folder named as an image")
        << Entries { entry(MF + QStringLiteral("140201_01_02_05.img/")) }
        << QStringList { QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_05.img") }
        << QStringLiteral("is not a plain file, and only plain files are read");
    // A folder whose name differs only in case is itself what gets named, not the file inside it.
    QTest::newRow("a folder spelt otherwise")
        << Entries { entry(QStringLiteral("UpdateFiles/Modem_Firmware/140201_01_02_05.img")) }
        << QStringList { QStringLiteral("UpdateFiles/Modem_Firmware") }
        << QStringLiteral("UpdateFiles/Modem_Firmware is passed over: the updater reads only modem_firmware/");
    // Endings match in any case, so none of these is passed over and no warning appears.
    QTest::newRow("every name the updater takes, in any case")
        << Entries { entry(MF + QStringLiteral("140201_01_02_05.HEX")),
                     entry(MC + QStringLiteral("modem.TXT"), "nvseti \"TXPOWER\",5,3,1,2\n"),
                     entry(WF + QStringLiteral("180301_01_00_00.img")), entry(WC + QStringLiteral("NET.CFG"), "a=1\n"),
                     entry(WC + QStringLiteral("extra.cfg"), "b=2\n") }
        << QStringList() << QStringLiteral("No bundle fault.");
}

// The updater passes over, without a word, whatever its folders hold that it
// does not look for; the check names each as a warning, never a fault.
void TestBundleCheck::passedOver()
{
    QFETCH(Entries, entries);
    QFETCH(QStringList, passedOver);
    QFETCH(QString, said);

    QVERIFY(layOut(bundle->path(), entries));
    const ToolRun text = runTool({ QStringLiteral("check"), bundle->path() });
    // Passed-over files are warnings only, so the exit status stays 0.
    QCOMPARE(text.exit, 0);
    QVERIFY2(text.out.contains(said.toUtf8()), text.out.constData());

    const ToolRun json = runTool({ QStringLiteral("check"), bundle->path(), QStringLiteral("--json") });
    const QJsonObject report = jsonReport(json.out);
    QStringList named;
    for (const QJsonValue &path : report[QStringLiteral("unrecognisedFiles")].toArray())
        named << path.toString();
    QCOMPARE(named, passedOver);
    const QJsonArray warnings = report[QStringLiteral("warnings")].toArray();
    // One warning for each passed-over path, in the same order, each starting with that path and a
    // space.
    QCOMPARE(warnings.size(), passedOver.size());
    for (int i = 0; i < passedOver.size(); ++i)
        QVERIFY(warnings.at(i).toString().startsWith(passedOver.at(i) + QLatin1Char(' ')));
}

// Only settings lines count; each is sent with its commas escaped, and one too
// short to be read back is flagged.
void TestBundleCheck::textConfiguration()
{
    QVERIFY(layOut(bundle->path(),
                   { entry(MC + QStringLiteral("modem.txt"),
                           "# the ship's settings\n"
                           "nvseti \"TXPOWER\",5,3,1,2\r\n"
                           "NVSETI \"IGNORED\",1,1,1,1\n"
                           "nvsets \"SHIPNAME\",\"SEA WOLF\",1,0,1\n"
                           "nvseti \"SHORT\",5\n") }));
    const ToolRun run = runTool({ QStringLiteral("check"), bundle->path(), QStringLiteral("--json") });
    // Exit 1 because the SHORT line is too short to be read back.
    QCOMPARE(run.exit, 1);
    const QJsonObject config = jsonReport(run.out)[QStringLiteral("modemConfig")].toObject();
    QCOMPARE(config[QStringLiteral("format")].toString(), QStringLiteral("txt"));
    QStringList lines;
    QStringList commands;
    QList<bool> verifiable;
    for (const QJsonValue &line : config[QStringLiteral("lines")].toArray()) {
        lines.append(line[QStringLiteral("line")].toString());
        commands.append(line[QStringLiteral("command")].toString());
        verifiable.append(line[QStringLiteral("verifiable")].toBool());
    }
    // Only lower-case settings lines are listed: the remark and the NVSETI line are not, and the
    // CR LF is stripped from the TXPOWER line.
    QCOMPARE(lines,
             (QStringList { QStringLiteral("nvseti \"TXPOWER\",5,3,1,2"),
                            QStringLiteral("nvsets \"SHIPNAME\",\"SEA WOLF\",1,0,1"),
                            QStringLiteral("nvseti \"SHORT\",5") }));
    QCOMPARE(commands,
             (QStringList { QStringLiteral("nvseti \"TXPOWER\"^2c5^2c3^2c1^2c2,0"),
                            QStringLiteral("nvsets \"SHIPNAME\"^2c\"SEA WOLF\"^2c1^2c0^2c1,0"),
                            QStringLiteral("nvseti \"SHORT\"^2c5,0") }));
    // Only the SHORT line cannot be read back.
    QCOMPARE(verifiable, (QList<bool> { true, true, false }));
}

// Sent as it is, since its check fails: the module would get scrambled bytes,
// which the check warns of without calling it a fault.
void TestBundleCheck::protectedWithAnotherKey()
{
    const QByteArray plain = ConfigFiles::scrambled(ConfigFiles::protectedWirelessFile("h", "a=1\n"));
    const QByteArray otherKey = QByteArray::fromHex("A5A5A5A5A5A5A5A5");
    // The contents are scrambled once more with a second key, so the check of the protected form
    // does not hold.
    QVERIFY(layOut(bundle->path(), { entry(WC + QStringLiteral("net.cfg"), ConfigFiles::scrambled(plain, otherKey)) }));
    const ToolRun run = runTool({ QStringLiteral("check"), bundle->path(), QStringLiteral("--json") });
    QCOMPARE(run.exit, 0);
    const QJsonObject report = jsonReport(run.out);
    const QJsonObject net = report[QStringLiteral("wirelessConfig")][0].toObject();
    QCOMPARE(net[QStringLiteral("sent")].toString(), QStringLiteral("asItIs"));
    QVERIFY(net[QStringLiteral("looksScrambled")].toBool());
    // The one warning is about the scrambled-looking bytes.
    QCOMPARE(report[QStringLiteral("warnings")].toArray().size(), 1);
}

// The preparation of a protected file goes to a scratch folder of the check's
// own. Without one nothing is prepared in the working folder instead: the
// entry says it could not be checked.
void TestBundleCheck::writesNothingWithoutAScratchFolder()
{
    QVERIFY(layOut(bundle->path(),
                   { entry(WC + QStringLiteral("wifi.cfg"), ConfigFiles::protectedWirelessFile("h", "a=1\n")) }));
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString previousDir = QDir::currentPath();
    // The working folder is changed so anything written by relative path would land in work.
    QVERIFY(QDir::setCurrent(work.path()));
    // A file where the temporary folder should be: no folder can be made in it,
    // not even by root.
    const QString notAFolder = work.filePath(QStringLiteral("not-a-folder"));
    // A prepared file of an earlier run of the updater: not the check's to touch.
    QVERIFY(layOut(work.path(),
                   { entry(QStringLiteral("not-a-folder"), QByteArray("x")),
                     entry(QStringLiteral("wcdf.tmp"), QByteArray("kept")) }));
    // POSIX names the temporary folder in TMPDIR, Windows in TMP (or TEMP).
    const char *const temporaryFolderVariables[] = { "TMPDIR", "TMP", "TEMP" };
    // Each earlier value is kept so it can be put back exactly after the check.
    QByteArray previous[3];
    for (int at = 0; at < 3; ++at) {
        previous[at] = qgetenv(temporaryFolderVariables[at]);
        qputenv(temporaryFolderVariables[at], QFile::encodeName(notAFolder));
    }

    // Run between setting and restoring the variables, so the check sees only the file as its
    // temporary folder.
    const BundleReport report = checkBundle(bundle->path(), factoryOptions());
    for (int at = 0; at < 3; ++at) {
        // A null value means the variable was unset, and an empty one means it was set to nothing,
        // so the two are restored differently.
        if (previous[at].isNull())
            qunsetenv(temporaryFolderVariables[at]);
        else
            qputenv(temporaryFolderVariables[at], previous[at]);
    }
    // The working folder is restored before any comparison, so a failing check does not leave it
    // changed for the tests that follow.
    QVERIFY(QDir::setCurrent(previousDir));

    // Only the two files laid out are there: nothing was prepared in the working folder in place
    // of the temporary one.
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList { QStringLiteral("not-a-folder"), QStringLiteral("wcdf.tmp") }));
    QCOMPARE(contentsOf(work.filePath(QStringLiteral("wcdf.tmp"))), QByteArray("kept"));
    QCOMPARE(report.wirelessConfigs.size(), 1);
    // The protected file could not be prepared, so the entry is marked as not prepared and says
    // why.
    QVERIFY(!report.wirelessConfigs.at(0).prepared);
    QVERIFY2(report.wirelessConfigs.at(0).problem.startsWith(QStringLiteral("could not be checked")),
             qPrintable(report.wirelessConfigs.at(0).problem));
    // A configuration that could not be checked makes the whole report fail.
    QVERIFY(!report.ok());
}

// Builds main around a QCoreApplication, since this case needs no windows.
QTEST_GUILESS_MAIN(TestBundleCheck)
#include "test_bundle_check.moc"
