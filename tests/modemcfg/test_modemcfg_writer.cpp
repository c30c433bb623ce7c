/*
 * Checks the writers of the cfg file and the protected wireless file against the test support's
 * independent builders, then reads their output back through ModemConfiguration. cfgFileBytes is
 * compared byte for byte with ConfigFiles::cfgFile and then loaded, which must give back the same
 * settings and part number. protectedWirelessFileBytes is compared with
 * ConfigFiles::protectedWirelessFile, read back to its header and body, and prepared for the
 * module. The checkers cfgFieldProblem and wirelessTextProblem are tried on single inputs, and so
 * is the rejection readProtectedWirelessConfig reports. One QTemporaryDir serves every case, and
 * cases write over the same few file names in it.
 */
#include "modemcfg/configwriter.h"
#include "tests/support/configfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// These let the three enums serve as QtTest data columns.
Q_DECLARE_METATYPE(CfgFieldProblem)
Q_DECLARE_METATYPE(WirelessTextProblem)
Q_DECLARE_METATYPE(ConfigRejection)

namespace {

using Rows = QList<QByteArrayList>;

// The first of the two part numbers factoryConfiguration is given.
const QByteArray kPartA = "KX7730215548";

// The settings a row of literal fields stands for: NAME, KIND, PARAM1, PARAM2,
// FLAG, VALUE.
std::vector<ModemSetting> settingsOf(const Rows &rows)
{
    std::vector<ModemSetting> settings;
    for (const QByteArrayList &row : rows) {
        ModemSetting s;
        s.name = row.at(0).toStdString();
        s.kind = row.at(1).toInt();
        s.param1 = row.at(2).toInt();
        s.param2 = row.at(3).toInt();
        // Any field other than "0" sets the flag, so "00" would too.
        s.flag = row.at(4) != "0";
        // Kind 1 fills textValue and any other kind intValue, leaving the other field at
        // ModemSetting's default; each row needs six fields, as indices up to 5 are read.
        if (s.kind == 1)
            s.textValue = row.at(5).toStdString();
        else
            s.intValue = row.at(5).toInt();
        settings.push_back(s);
    }
    return settings;
}

// One line per setting, so that a failed comparison shows which field differs.
QByteArrayList described(const std::vector<ModemSetting> &settings)
{
    QByteArrayList lines;
    // Both value fields are listed whatever the kind, so a stray value in the unused one also
    // shows as a difference.
    for (const ModemSetting &s : settings)
        lines.append(QByteArray::fromStdString(s.name) + " kind=" + QByteArray::number(s.kind)
                     + " param1=" + QByteArray::number(s.param1) + " param2=" + QByteArray::number(s.param2)
                     + " flag=" + (s.flag ? "1" : "0") + " int=" + QByteArray::number(s.intValue) + " text=["
                     + QByteArray::fromStdString(s.textValue) + "]");
    return lines;
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

ModemConfiguration factoryConfiguration()
{
    return ModemConfiguration(kDefaultConfigFileKey, { "KX7730215548", "KX7730215549" });
}

} // namespace

class TestModemCfgWriter : public QObject
{
    Q_OBJECT

private slots:
    // The folder is made once for the whole class, not per case.
    void initTestCase() { QVERIFY(dir.isValid()); }
    void cfgFile_data();
    void cfgFile();
    void cfgFileWithAnotherKey();
    void cfgFieldProblems_data();
    void cfgFieldProblems();
    void protectedWireless_data();
    void protectedWireless();
    void protectedWirelessRejections_data();
    void protectedWirelessRejections();
    void wirelessTextProblems_data();
    void wirelessTextProblems();

private:
    QTemporaryDir dir;
};

void TestModemCfgWriter::cfgFile_data()
{
    QTest::addColumn<QByteArray>("partNumber");
    QTest::addColumn<Rows>("rows");

    QTest::newRow("no settings") << kPartA << Rows {};
    QTest::newRow("integer and string settings")
        << kPartA
        << Rows { { "TXPOWER", "0", "48", "128", "1", "5" }, { "SHIPNAME", "1", "16", "64", "0", "SEA WOLF" } };
    // -2147483648 is the smallest 32-bit int, and the next row has the largest.
    QTest::newRow("negative numbers") << kPartA << Rows { { "OFFSET", "0", "-16", "-64", "0", "-2147483648" } };
    QTest::newRow("largest integer") << kPartA << Rows { { "MAX", "0", "2147483647", "0", "1", "2147483647" } };
    // Kinds other than 0 and 1 keep their number and an integer value.
    QTest::newRow("kind 2 is carried") << kPartA << Rows { { "SPARE", "2", "0", "0", "0", "7" } };
    QTest::newRow("empty text value") << kPartA << Rows { { "CALLSIGN", "1", "0", "0", "0", "" } };
    QTest::newRow("text with blanks and commas") << kPartA << Rows { { "NOTE", "1", "0", "0", "1", " a, b " } };
    QTest::newRow("UTF-8 text") << kPartA << Rows { { "HOME", "1", "0", "0", "0", "\xc3\x86r\xc3\xb8" } };
    // 255 bytes is the longest field cfgFieldProblem accepts; 256 is TooLong.
    QTest::newRow("255-byte fields") << QByteArray(255, 'P')
                                     << Rows { { QByteArray(255, 'N'), "1", "0", "0", "0", QByteArray(255, 'v') } };
    // The reader in cfgFile is built with no part numbers, and a part number outside
    // factoryConfiguration's list still loads and is given back.
    QTest::newRow("foreign part number") << QByteArray("ZZ1") << Rows { { "A", "0", "0", "0", "0", "1" } };
}

// The bytes are the independent writer's, one setting per line, and the
// updater's reader gives the settings back.
void TestModemCfgWriter::cfgFile()
{
    QFETCH(QByteArray, partNumber);
    QFETCH(Rows, rows);

    const std::vector<ModemSetting> settings = settingsOf(rows);
    const QByteArray bytes = cfgFileBytes(partNumber.toStdString(), settings, kDefaultConfigFileKey);
    QCOMPARE(bytes, ConfigFiles::cfgFile(partNumber, rows, std::nullopt, "\n"));

    const QString path = dir.filePath(QStringLiteral("written.cfg"));
    QVERIFY(writeFile(path, bytes));
    ModemConfiguration reader(kDefaultConfigFileKey, {});
    QVERIFY(reader.load(path.toStdString()));
    // Compared as described lines, so a failure points at the setting and field that differ.
    QCOMPARE(described(reader.settings), described(settings));
    QCOMPARE(QByteArray::fromStdString(reader.partNumber), partNumber);
}

void TestModemCfgWriter::cfgFileWithAnotherKey()
{
    // Eight key bytes, the same ones fromHex gives in the expected bytes below.
    const ConfigFileKey key = { 1, 2, 3, 4, 5, 6, 7, 8 };
    const Rows rows = { { "TXPOWER", "0", "48", "128", "1", "5" } };
    const QByteArray bytes = cfgFileBytes(kPartA.toStdString(), settingsOf(rows), key);
    // The expected bytes are the default-key builder's output passed through scrambled() once with
    // no key argument and once more with this key.
    QCOMPARE(bytes,
             ConfigFiles::scrambled(ConfigFiles::scrambled(ConfigFiles::cfgFile(kPartA, rows, std::nullopt, "\n")),
                                    QByteArray::fromHex("0102030405060708")));

    const QString path = dir.filePath(QStringLiteral("rekeyed.cfg"));
    QVERIFY(writeFile(path, bytes));
    // A configuration with the default key cannot load the file written with another key.
    QVERIFY(!factoryConfiguration().load(path.toStdString()));
    ModemConfiguration rekeyed(key, { kPartA.toStdString() });
    QVERIFY(rekeyed.load(path.toStdString()));
    // The one row is read back as one setting.
    QCOMPARE(rekeyed.count(), 1);
}

void TestModemCfgWriter::cfgFieldProblems_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<CfgFieldProblem>("problem");

    QTest::newRow("plain") << QByteArray("TXPOWER") << CfgFieldProblem::None;
    QTest::newRow("empty") << QByteArray() << CfgFieldProblem::None;
    QTest::newRow("255 bytes") << QByteArray(255, 'a') << CfgFieldProblem::None;
    QTest::newRow("256 bytes") << QByteArray(256, 'a') << CfgFieldProblem::TooLong;
    QTest::newRow("bar") << QByteArray("a|b") << CfgFieldProblem::HoldsSeparator;
    QTest::newRow("hash") << QByteArray("a#b") << CfgFieldProblem::HoldsChecksumMark;
    QTest::newRow("CR") << QByteArray("a\rb") << CfgFieldProblem::HoldsLineBreak;
    // A line break is refused wherever it stands, the last byte included.
    QTest::newRow("LF at the end") << QByteArray("ab\n") << CfgFieldProblem::HoldsLineBreak;
    // Blanks and commas are allowed; only '|', '#', CR and LF are refused in a field.
    QTest::newRow("blanks and commas") << QByteArray(" a, b ") << CfgFieldProblem::None;
    QTest::newRow("UTF-8") << QByteArray("\xc3\x86r\xc3\xb8") << CfgFieldProblem::None;
}

void TestModemCfgWriter::cfgFieldProblems()
{
    QFETCH(QByteArray, field);
    QFETCH(CfgFieldProblem, problem);
    QCOMPARE(cfgFieldProblem(field.toStdString()), problem);
}

void TestModemCfgWriter::protectedWireless_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("prepared");

    QTest::newRow("LF lines") << QByteArray("net v2") << QByteArray("a=1\nb=2\n") << QByteArray("a=1\r\nb=2\r\n");
    QTest::newRow("CR LF lines") << QByteArray("h") << QByteArray("a=1\r\nb=2\r\n") << QByteArray("a=1\r\r\nb=2\r\r\n");
    QTest::newRow("no LF at the end") << QByteArray("h") << QByteArray("a=1") << QByteArray("a=1");
    QTest::newRow("empty header") << QByteArray() << QByteArray("a=1\n") << QByteArray("a=1\r\n");
    // An empty body prepares to an empty file.
    QTest::newRow("empty body") << QByteArray("h") << QByteArray() << QByteArray();
    QTest::newRow("UTF-8 body") << QByteArray("h") << QByteArray("name=\xc3\x86r\xc3\xb8\n")
                                << QByteArray("name=\xc3\x86r\xc3\xb8\r\n");
}

// protect: the independent writer's bytes; read back: header and body as
// given; prepared for the module: the body with CR LF.
void TestModemCfgWriter::protectedWireless()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, prepared);

    const QByteArray bytes
        = protectedWirelessFileBytes(header.toStdString(), body.toStdString(), kDefaultConfigFileKey);
    QCOMPARE(bytes, ConfigFiles::protectedWirelessFile(header, body));

    const QString path = dir.filePath(QStringLiteral("protected.cfg"));
    QVERIFY(writeFile(path, bytes));
    const ModemConfiguration config = factoryConfiguration();
    const ProtectedWirelessText text = config.readProtectedWirelessConfig(path.toStdString());
    // A file just written is accepted, and header and body come back exactly as given.
    QCOMPARE(text.rejection, ConfigRejection::None);
    QCOMPARE(QByteArray::fromStdString(text.header), header);
    QCOMPARE(QByteArray::fromStdString(text.body), body);

    const QString preparedPath = dir.filePath(QStringLiteral("wcdf.tmp"));
    QCOMPARE(config.prepareWirelessConfig(path.toStdString(), preparedPath.toStdString()), PreparedConfig::Prepared);
    QCOMPARE(contentsOf(preparedPath), prepared);
}

void TestModemCfgWriter::protectedWirelessRejections_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<ConfigRejection>("rejection");
    QTest::addColumn<QByteArray>("header");

    using ConfigFiles::protectedFile;
    QTest::newRow("plain text") << QByteArray("a=1\nb=2\n") << ConfigRejection::NoChecksumMark << QByteArray();
    // XOR with 1 flips the lowest bit, so the number always differs from the true checksum by
    // exactly one.
    QTest::newRow("checksum off by one") << ConfigFiles::protectedWirelessFile(
        "h", "a=1\n", QByteArray::number(ConfigFiles::checksumThroughHash("h\na=1\n#") ^ 1))
                                         << ConfigRejection::Checksum << QByteArray();
    // An empty file has a rejection of its own, apart from NoChecksumMark.
    QTest::newRow("empty") << QByteArray() << ConfigRejection::Empty << QByteArray();
    // A # before any LF is accepted: the text before it is the header and the body is empty.
    QTest::newRow("mark before the first LF") << protectedFile("head#") << ConfigRejection::None << QByteArray("head");
}

void TestModemCfgWriter::protectedWirelessRejections()
{
    QFETCH(QByteArray, file);
    QFETCH(ConfigRejection, rejection);
    QFETCH(QByteArray, header);

    const QString path = dir.filePath(QStringLiteral("rejected.cfg"));
    QVERIFY(writeFile(path, file));
    const ProtectedWirelessText text = factoryConfiguration().readProtectedWirelessConfig(path.toStdString());
    QCOMPARE(text.rejection, rejection);
    QCOMPARE(QByteArray::fromStdString(text.header), header);
    // The body is empty in every row, the accepted one included.
    QVERIFY(text.body.empty());
}

void TestModemCfgWriter::wirelessTextProblems_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<WirelessTextProblem>("problem");

    QTest::newRow("plain") << QByteArray("h") << QByteArray("a=1\n") << WirelessTextProblem::None;
    // A CR in the header is allowed, as in the wireless prepare rows; only LF is refused there.
    QTest::newRow("CR in the header") << QByteArray("h\r") << QByteArray("a=1\n") << WirelessTextProblem::None;
    QTest::newRow("LF in the header") << QByteArray("h\nx") << QByteArray("a=1\n")
                                      << WirelessTextProblem::HeaderHoldsLineBreak;
    QTest::newRow("hash in the header") << QByteArray("h#1") << QByteArray("a=1\n")
                                        << WirelessTextProblem::HeaderHoldsChecksumMark;
    // A # anywhere in the body is refused, even inside a remark.
    QTest::newRow("hash in the body") << QByteArray("h") << QByteArray("a=1 # remark\n")
                                      << WirelessTextProblem::BodyHoldsChecksumMark;
}

void TestModemCfgWriter::wirelessTextProblems()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QFETCH(WirelessTextProblem, problem);
    QCOMPARE(wirelessTextProblem(header.toStdString(), body.toStdString()), problem);
}

QTEST_GUILESS_MAIN(TestModemCfgWriter)
#include "test_modemcfg_writer.moc"
