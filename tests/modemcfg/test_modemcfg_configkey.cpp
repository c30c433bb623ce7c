/*
 * Tests that the modem configuration's file key and accepted part numbers come from stored
 * settings: the text forms a key may take, the fallback to the built-in key and factory part
 * numbers, whether a setting counts as configured, where the key came from, a single warning that
 * hides the value, and that a ModemConfiguration built without arguments uses these settings.
 * initTestCase points the settings at a temporary directory before any case runs, and cleanup
 * empties them after every row, so each row starts with nothing stored. store writes a value, and
 * collectMessage gathers Qt messages while it is installed.
 */
#include "modemcfg/configkey.h"
#include "modemcfg/modemconfiguration.h"
#include "tests/support/configfiles.h"
#include "tests/support/isolatedsettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Setting names shared by store and by the warning check, which expects the message to name the
// key's setting.
const QString kKey = QStringLiteral("modem/configFileKey");
const QString kPartNumbers = QStringLiteral("modem/partNumbers");

// Copies the key's bytes into a QByteArray so QCOMPARE can compare them and print both sides when
// they differ.
QByteArray bytesOf(const ConfigFileKey &key)
{
    return QByteArray(reinterpret_cast<const char *>(key.data()), static_cast<int>(key.size()));
}

// Keeps the order of the numbers, so the comparisons also check order, which the reversed-factory
// row depends on.
QByteArrayList listOf(const std::vector<std::string> &numbers)
{
    QByteArrayList list;
    for (const std::string &number : numbers)
        list.append(QByteArray::fromStdString(number));
    return list;
}

// Writes through a local QSettings and syncs before it goes out of scope, so the code under test
// reads the new value.
void store(const QString &name, const QVariant &value)
{
    QSettings settings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater"));
    settings.setValue(name, value);
    settings.sync();
}

// Collects what the code under test sends to Qt's message channels.
QStringList messages;
// Type and context are ignored; any message level counts towards the total the warning test
// checks.
void collectMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    messages.append(message);
}

} // namespace

class TestModemCfgConfigKey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void parse_data();
    void parse();
    void keyFromSettings_data();
    void keyFromSettings();
    void unreadableKeyWarnsOnceWithoutItsValue();
    void partNumbersFromSettings_data();
    void partNumbersFromSettings();
    void configurationUsesTheSettings();

private:
    // A member, so the directory and the settings redirected into it last for every case.
    QTemporaryDir settingsDir;
};

void TestModemCfgConfigKey::initTestCase()
{
    QVERIFY(settingsDir.isValid());
    // Settings are redirected and then checked to be in the directory before any case stores a
    // value, so the tests never touch real settings.
    testsettings::isolateIn(settingsDir.path());
    AIS_REQUIRE_ISOLATED_SETTINGS(settingsDir.path());
}

void TestModemCfgConfigKey::cleanup()
{
    // Runs after every data row, so a stored value cannot leak into the next row; the "nothing
    // set" rows depend on this.
    testsettings::clear();
}

void TestModemCfgConfigKey::parse_data()
{
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QByteArray>("key"); // empty: not a key

    // Accepted: blanks or tabs between or around bytes, either case, and 8-bit text as well as a
    // string. Rejected: anything other than exactly eight bytes, a 0x prefix, commas, and non-text
    // values.
    const QByteArray factory = QByteArray::fromHex("5EB107C8932AF46D");
    const QByteArray counting = QByteArray::fromHex("0102030405060708");
    QTest::newRow("bytes with blanks") << QVariant(QStringLiteral("5E B1 07 C8 93 2A F4 6D")) << factory;
    QTest::newRow("lower case, no blanks") << QVariant(QStringLiteral("5eb107c8932af46d")) << factory;
    QTest::newRow("groups of two bytes") << QVariant(QStringLiteral("5EB1 07C8 932A F46D")) << factory;
    QTest::newRow("tabs and blanks around") << QVariant(QStringLiteral(" 01\t02 03 04 05 06 07 08 ")) << counting;
    QTest::newRow("8-bit text") << QVariant(QByteArray("0102030405060708")) << counting;
    QTest::newRow("seven bytes") << QVariant(QStringLiteral("01 02 03 04 05 06 07")) << QByteArray();
    QTest::newRow("nine bytes") << QVariant(QStringLiteral("01 02 03 04 05 06 07 08 09")) << QByteArray();
    QTest::newRow("odd digit count") << QVariant(QStringLiteral("0102030405060708 9")) << QByteArray();
    // This still has 16 digits, but the blank splits one byte after a single digit, so blanks may
    // only fall between whole bytes; "5EB1 07C8" passes because each group has an even number of
    // digits.
    QTest::newRow("blank inside a byte") << QVariant(QStringLiteral("0 102030405060708")) << QByteArray();
    QTest::newRow("0x prefix") << QVariant(QStringLiteral("0x0102030405060708")) << QByteArray();
    QTest::newRow("not a hex digit") << QVariant(QStringLiteral("01 02 03 04 05 06 07 0G")) << QByteArray();
    QTest::newRow("commas") << QVariant(QStringLiteral("01,02,03,04,05,06,07,08")) << QByteArray();
    QTest::newRow("empty text") << QVariant(QString()) << QByteArray();
    // The same eight bytes stored as a number are not read as a key.
    QTest::newRow("number") << QVariant(qlonglong(0x0102030405060708LL)) << QByteArray();
    QTest::newRow("list") << QVariant(QStringList { QStringLiteral("01020304"), QStringLiteral("05060708") })
                          << QByteArray();
}

void TestModemCfgConfigKey::parse()
{
    QFETCH(QVariant, setting);
    QFETCH(QByteArray, key);

    const std::optional<ConfigFileKey> parsed = parseConfigFileKey(setting);
    // Success must match the expectation, and the bytes are compared only when parsing succeeded.
    QCOMPARE(parsed.has_value(), !key.isEmpty());
    if (parsed)
        QCOMPARE(bytesOf(*parsed), key);
}

void TestModemCfgConfigKey::keyFromSettings_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("configured");
    QTest::addColumn<int>("source");

    const QByteArray factory = QByteArray::fromHex("5EB107C8932AF46D");
    // The source is compared as an int, so the enum needs no metatype for the data column.
    const int builtIn = int(ConfigFileKeySource::BuiltIn);
    const int settings = int(ConfigFileKeySource::Settings);
    QTest::newRow("nothing set") << QVariant() << factory << false << builtIn;
    QTest::newRow("another key") << QVariant(QStringLiteral("01 02 03 04 05 06 07 08"))
                                 << QByteArray::fromHex("0102030405060708") << true << settings;
    // The stored text equals the built-in key's bytes, so this row expects configured to be false
    // while the source still reports Settings.
    QTest::newRow("factory key written another way")
        << QVariant(QStringLiteral("5eb107c8932af46d")) << factory << false << settings;
}

void TestModemCfgConfigKey::keyFromSettings()
{
    QFETCH(QVariant, stored);
    QFETCH(QByteArray, key);
    QFETCH(bool, configured);
    QFETCH(int, source);

    // An invalid value means nothing is stored, so the built-in key must be reported.
    if (stored.isValid())
        store(kKey, stored);
    QCOMPARE(bytesOf(configFileKey()), key);
    QCOMPARE(configFileKeyConfigured(), configured);
    QCOMPARE(int(configFileKeySource()), source);
}

// The only case that reads an unreadable key, since the warning comes once per run.
void TestModemCfgConfigKey::unreadableKeyWarnsOnceWithoutItsValue()
{
    const QString nearlyAKey = QStringLiteral("5E B1 07 C8 93 2A F4 6Z");
    store(kKey, nearlyAKey);
    messages.clear();
    // The handler is installed only around the reads and restored before any check, so the test
    // framework's own output is not collected and failures are reported normally.
    const QtMessageHandler saved = qInstallMessageHandler(collectMessage);
    const ConfigFileKey first = configFileKey();
    // A second read must give the same fallback key without a second warning.
    const ConfigFileKey second = configFileKey();
    const bool configured = configFileKeyConfigured();
    qInstallMessageHandler(saved);

    QCOMPARE(bytesOf(first), QByteArray::fromHex("5EB107C8932AF46D"));
    QCOMPARE(bytesOf(second), bytesOf(first));
    QVERIFY(!configured);
    QCOMPARE(configFileKeySource(), ConfigFileKeySource::UnreadableSetting);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains(kKey), qPrintable(messages.first()));
    // No blank-separated part of the stored value may appear in the message in any case, so the
    // warning names the setting but not its content.
    for (const QString &part : nearlyAKey.split(QLatin1Char(' ')))
        QVERIFY2(!messages.first().contains(part, Qt::CaseInsensitive), qPrintable(part));
}

void TestModemCfgConfigKey::partNumbersFromSettings_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<QByteArrayList>("numbers");
    QTest::addColumn<bool>("configured");

    const QByteArrayList factory = { "KX7730215548", "KX7730215549" };
    const QByteArrayList two = { "ZX100", "ZX200" };
    QTest::newRow("nothing set") << QVariant() << factory << false;
    QTest::newRow("list") << QVariant(QStringList { QStringLiteral("ZX100"), QStringLiteral("ZX200") }) << two << true;
    QTest::newRow("text with commas") << QVariant(QStringLiteral("ZX100, ZX200")) << two << true;
    QTest::newRow("text with blanks") << QVariant(QStringLiteral(" ZX100\tZX200 ")) << two << true;
    QTest::newRow("one number") << QVariant(QStringLiteral("ZX100")) << QByteArrayList { "ZX100" } << true;
    // More numbers than the factory list count as configured.
    QTest::newRow("factory numbers and one more") << QVariant(QStringLiteral("KX7730215548 KX7730215549 ZX100"))
                                                  << QByteArrayList { "KX7730215548", "KX7730215549", "ZX100" } << true;
    // The factory numbers in reverse order are returned in that order but do not count as
    // configured.
    QTest::newRow("factory numbers the other way round") << QVariant(QStringLiteral("KX7730215549,KX7730215548"))
                                                         << QByteArrayList { "KX7730215549", "KX7730215548" } << false;
    QTest::newRow("empty text") << QVariant(QString()) << factory << false;
    // Empty text, or text with only separators, falls back to the factory list.
    QTest::newRow("separators only") << QVariant(QStringLiteral(" , ,")) << factory << false;
}

void TestModemCfgConfigKey::partNumbersFromSettings()
{
    QFETCH(QVariant, stored);
    QFETCH(QByteArrayList, numbers);
    QFETCH(bool, configured);

    if (stored.isValid())
        store(kPartNumbers, stored);
    QCOMPARE(listOf(acceptedModemPartNumbers()), numbers);
    QCOMPARE(partNumbersConfigured(), configured);
}

// A configuration built without arguments reads files with the configured key
// and accepts the configured part numbers.
void TestModemCfgConfigKey::configurationUsesTheSettings()
{
    const QByteArray key = QByteArray::fromHex("0102030405060708");
    // Both settings are stored before the configuration is built, so it picks them up when it is
    // constructed.
    store(kKey, QStringLiteral("01 02 03 04 05 06 07 08"));
    store(kPartNumbers, QStringLiteral("ZX100"));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray plain = ConfigFiles::cfgText("ZX100", { { "N", "0", "0", "0", "0", "5" } });
    const QString cfg = dir.filePath(QStringLiteral("re-keyed.cfg"));
    QFile cfgFile(cfg);
    QVERIFY(cfgFile.open(QIODevice::WriteOnly));
    // The checksum is appended in decimal after the plain text, and the result is scrambled with
    // the stored key rather than the built-in one.
    cfgFile.write(ConfigFiles::scrambled(plain + QByteArray::number(ConfigFiles::checksumThroughHash(plain)), key));
    cfgFile.close();

    ModemConfiguration configured;
    QVERIFY(configured.load(cfg.toStdString()));
    QVERIFY(configured.partNumberAccepted());
    QCOMPARE(configured.count(), 1);

    // Built with the built-in key and factory numbers, this configuration cannot read the re-keyed
    // file, which shows the success above came from the settings.
    ModemConfiguration factory(kDefaultConfigFileKey, { "KX7730215548", "KX7730215549" });
    QVERIFY(!factory.load(cfg.toStdString()));

    // The text ends in the "#" mark, so the checksum written after it is found.
    const QByteArray wirelessPlain = "header\na=1\n#";
    const QString wireless = dir.filePath(QStringLiteral("re-keyed.wcf"));
    QFile wirelessFile(wireless);
    QVERIFY(wirelessFile.open(QIODevice::WriteOnly));
    wirelessFile.write(ConfigFiles::scrambled(
        wirelessPlain + QByteArray::number(ConfigFiles::checksumThroughHash(wirelessPlain)), key));
    wirelessFile.close();
    const std::string output = dir.filePath(QStringLiteral("wcdf.tmp")).toStdString();
    QCOMPARE(configured.prepareWirelessConfig(wireless.toStdString(), output), PreparedConfig::Prepared);
    // With the wrong key the wireless file is not recognised as protected, rather than reported as
    // failing its checksum.
    QCOMPARE(factory.prepareWirelessConfig(wireless.toStdString(), output), PreparedConfig::NotProtected);
}

QTEST_GUILESS_MAIN(TestModemCfgConfigKey)
#include "test_modemcfg_configkey.moc"
