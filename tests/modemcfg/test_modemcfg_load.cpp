/*
 * Tests that ModemConfiguration::load reads a scrambled, checksummed settings file built by the
 * ConfigFiles helpers, and that it either fills settings and partNumber or rejects the file with a
 * ConfigRejection reason. Each test writes its bytes to a new numbered file in a shared temporary
 * directory through write(). It loads that file into a configuration built from the two factory
 * part numbers and compares the result as one text line per setting, so a mismatch shows the field
 * that differs. The cases cover the checksum syntax and size bound, unreadable paths, field
 * parsing and cutting, line breaks, part-number acceptance, what a failed load keeps, and lookup
 * of a setting by index.
 */
#include "modemcfg/modemconfiguration.h"
#include "tests/support/configfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <climits>

// Registers ConfigRejection as a metatype so that addColumn and QFETCH can carry it as a data
// column.
Q_DECLARE_METATYPE(ConfigRejection)

namespace {

using Rows = QList<QByteArrayList>;

// The two part numbers that factoryConfiguration accepts; kPartA is also the part number written
// into most test files.
const QByteArray kPartA = "KX7730215548";
const QByteArray kPartB = "KX7730215549";

// One line per setting, so that a failed comparison shows which field differs.
QByteArray described(const ModemSetting &s)
{
    return QByteArray("name=") + QByteArray::fromStdString(s.name) + " kind=" + QByteArray::number(s.kind) + " param1="
        + QByteArray::number(s.param1) + " param2=" + QByteArray::number(s.param2) + " flag=" + (s.flag ? "1" : "0")
        + " int=" + QByteArray::number(s.intValue) + " text=[" + QByteArray::fromStdString(s.textValue) + "]";
}

// Turns a settings list into one line per setting, in the same order, so QCOMPARE shows the line
// that differs.
QByteArrayList described(const std::vector<ModemSetting> &settings)
{
    QByteArrayList lines;
    for (const ModemSetting &s : settings)
        lines.append(described(s));
    return lines;
}

// Builds the expected line for a setting with an integer value; kind defaults to 0 and textValue
// stays empty, as it must for a loaded integer setting.
QByteArray integerSetting(const QByteArray &name, int param1, int param2, bool flag, int value, int kind = 0)
{
    ModemSetting s;
    s.name = name.toStdString();
    s.kind = kind;
    s.param1 = param1;
    s.param2 = param2;
    s.flag = flag;
    s.intValue = value;
    return described(s);
}

// Builds the expected line for a kind 1 setting; intValue is left as a default-constructed
// ModemSetting has it, so a loaded text setting must not set it either.
QByteArray textSetting(const QByteArray &name, int param1, int param2, bool flag, const QByteArray &text)
{
    ModemSetting s;
    s.name = name.toStdString();
    s.kind = 1;
    s.param1 = param1;
    s.param2 = param2;
    s.flag = flag;
    s.textValue = text.toStdString();
    return described(s);
}

// Two settings most rows share, and what they read as.
const Rows kTwoRows = { { "TXPOWER", "0", "48", "128", "1", "5" }, { "SHIPNAME", "1", "16", "64", "0", "SEA WOLF" } };
// kTwoRows is read field by field as name, kind, param1, param2, flag and value. TXPOWER, with
// flag "1", reads as true with value 5, and SHIPNAME, with kind 1, keeps "SEA WOLF" as text.
const QByteArrayList kTwoSettings
    = { integerSetting("TXPOWER", 48, 128, true, 5), textSetting("SHIPNAME", 16, 64, false, "SEA WOLF") };

// A configuration that accepts both factory part numbers; rejectedLoadKeepsThePartNumber shows
// that it starts valid, with kPartA as its partNumber, before any load.
ModemConfiguration factoryConfiguration()
{
    return ModemConfiguration(kDefaultConfigFileKey, { "KX7730215548", "KX7730215549" });
}

} // namespace

class TestModemCfgLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void checksum_data();
    void checksum();
    void unreadable_data();
    void unreadable();
    void fields_data();
    void fields();
    void lineBreaks_data();
    void lineBreaks();
    void partNumbers_data();
    void partNumbers();
    void rejectedLoadKeepsThePartNumber();
    void settingByIndex();

private:
    QString write(const QByteArray &contents);

    QTemporaryDir dir;
    // Counter behind write's file names, so each write goes to a new file (config1.cfg,
    // config2.cfg and so on) and no case reads an earlier case's bytes.
    int written = 0;
};

// Returns an empty path when the file can't be created or can't be fully written; the load then
// fails, as the "empty path" row in unreadable expects.
QString TestModemCfgLoad::write(const QByteArray &contents)
{
    const QString path = dir.filePath(QStringLiteral("config%1.cfg").arg(++written));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    return path;
}

// Each row is a whole file whose checksum text varies. Per these rows, the checksum is read as a
// decimal number after optional white space and a plus sign, with leading zeros and anything after
// the digits ignored. A minus sign, letters, a hex form, a value beyond 32 bits or no digits at
// all must each give Checksum.
void TestModemCfgLoad::checksum_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<ConfigRejection>("rejection");

    using ConfigFiles::cfgFile;
    const QByteArray plain = ConfigFiles::cfgText(kPartA, kTwoRows);
    // sum is the value a right checksum must have, so the rows with one more and one less must
    // fail.
    const int sum = ConfigFiles::checksumThroughHash(plain);
    QVERIFY(sum > 1); // so that "off by one" below and the hex form differ from it
    const QByteArray right = QByteArray::number(sum);
    const auto None = ConfigRejection::None;
    const auto Checksum = ConfigRejection::Checksum;

    QTest::newRow("right checksum") << cfgFile(kPartA, kTwoRows) << None;
    QTest::newRow("one more") << cfgFile(kPartA, kTwoRows, QByteArray::number(sum + 1)) << Checksum;
    QTest::newRow("one less") << cfgFile(kPartA, kTwoRows, QByteArray::number(sum - 1)) << Checksum;
    QTest::newRow("blanks and line breaks before the number") << cfgFile(kPartA, kTwoRows, " \r\n\t" + right) << None;
    QTest::newRow("plus sign") << cfgFile(kPartA, kTwoRows, "+" + right) << None;
    QTest::newRow("text after the number") << cfgFile(kPartA, kTwoRows, right + "|junk\r\n") << None;
    QTest::newRow("leading zeros") << cfgFile(kPartA, kTwoRows, "000" + right) << None;
    QTest::newRow("minus sign") << cfgFile(kPartA, kTwoRows, "-" + right) << Checksum;
    QTest::newRow("no number") << cfgFile(kPartA, kTwoRows, "") << Checksum;
    QTest::newRow("only white space") << cfgFile(kPartA, kTwoRows, " \r\n") << Checksum;
    QTest::newRow("sign without digits") << cfgFile(kPartA, kTwoRows, "+") << Checksum;
    QTest::newRow("letters") << cfgFile(kPartA, kTwoRows, "x" + right) << Checksum;
    // "0x..." parses as 0 followed by text, so it is compared as 0, which differs from sum because
    // sum > 1.
    QTest::newRow("hexadecimal reads as its leading 0")
        << cfgFile(kPartA, kTwoRows, "0x" + QByteArray::number(sum, 16)) << Checksum;
    // Adding 2^32 checks that the number isn't cut to 32 bits: for example, sum 1000 written as
    // 4294968296 must not read as 1000.
    QTest::newRow("right value plus 2^32 does not wrap round")
        << cfgFile(kPartA, kTwoRows, QByteArray::number(sum + 4294967296LL)) << Checksum;
    // Forty nines overflow any integer type and must be refused, not clamped into a match.
    QTest::newRow("forty digits") << cfgFile(kPartA, kTwoRows, QByteArray(40, '9')) << Checksum;
    // Scrambled text with no '#' gives no place where the checksum starts, which is its own
    // rejection, apart from a wrong checksum.
    QTest::newRow("no #") << ConfigFiles::scrambled("KX7730215548|TXPOWER|0|48|128|1|5|")
                          << ConfigRejection::NoChecksumMark;
    // A zero-byte file is rejected as Empty, not as Unreadable or NoChecksumMark.
    QTest::newRow("empty file") << QByteArray() << ConfigRejection::Empty;
    // The size bound: a valid file padded after its checksum up to the limit
    // still loads; one byte more is refused without looking at it.
    const QByteArray valid = cfgFile(kPartA, kTwoRows);
    // Scrambling a whole 1 MiB of blanks and dropping its first valid.size() bytes leaves the
    // padding that brings atLimit to 1 MiB; the blanks sit after the checksum digits, where text
    // is ignored.
    const QByteArray atLimit = valid + ConfigFiles::scrambled(QByteArray(1024 * 1024, ' ')).mid(valid.size());
    QTest::newRow("1 MiB") << atLimit.left(1024 * 1024) << None;
    // One more byte gives Unreadable rather than Checksum, so the size check comes before any
    // parsing.
    QTest::newRow("1 MiB and one byte") << atLimit.left(1024 * 1024) + ' ' << ConfigRejection::Unreadable;
}

// Each row checks that load's result and valid agree, that rejection() names the expected reason,
// and that a rejected file leaves no settings.
void TestModemCfgLoad::checksum()
{
    QFETCH(QByteArray, file);
    QFETCH(ConfigRejection, rejection);

    ModemConfiguration config = factoryConfiguration();
    const bool loads = rejection == ConfigRejection::None;
    QCOMPARE(config.load(write(file).toStdString()), loads);
    QCOMPARE(config.valid, loads);
    QCOMPARE(config.rejection(), rejection);
    QCOMPARE(described(config.settings), loads ? kTwoSettings : QByteArrayList());
}

// Paths that can't be read as a file: no file, a directory, an empty path and, on Unix, a FIFO;
// each must fail with Unreadable.
void TestModemCfgLoad::unreadable_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("missing file") << dir.filePath(QStringLiteral("missing.cfg"));
    QTest::newRow("directory") << dir.path();
    QTest::newRow("empty path") << QString();
#ifdef Q_OS_UNIX
    // Opening a FIFO waits for a writer that never comes.
    const QString fifo = dir.filePath(QStringLiteral("fifo.cfg"));
    // mkfifo returns 0 on success; checking it keeps the row from silently testing a missing file.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QTest::newRow("FIFO") << fifo;
#endif
}

// Besides the reason, count() must be 0, so a failed open leaves no settings.
void TestModemCfgLoad::unreadable()
{
    QFETCH(QString, path);

    ModemConfiguration config = factoryConfiguration();
    QVERIFY(!config.load(path.toStdString()));
    QVERIFY(!config.valid);
    QCOMPARE(config.rejection(), ConfigRejection::Unreadable);
    QCOMPARE(config.count(), 0);
}

// Each row is a valid file whose setting fields vary; fields() needs every row to load, so these
// rows test how fields are read, not rejections.
void TestModemCfgLoad::fields_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("settings");

    using ConfigFiles::cfgFile;
    const QByteArray name255(255, 'N');
    const QByteArray text256 = QByteArray(255, 'T') + 'U';
    const Rows nextRow = { { "NEXT", "0", "0", "0", "0", "1" } };
    const QByteArray next = integerSetting("NEXT", 0, 0, false, 1);

    QTest::newRow("no settings") << cfgFile(kPartA, {}) << QByteArrayList();
    QTest::newRow("two settings") << cfgFile(kPartA, kTwoRows) << kTwoSettings;
    QTest::newRow("text kept exactly") << cfgFile(kPartA, { { "N", "1", "0", "0", "0", "  two  words " } })
                                       << QByteArrayList { textSetting("N", 0, 0, false, "  two  words ") };
    QTest::newRow("text bytes beyond ASCII kept")
        << cfgFile(kPartA, { { "N\xC3\xA9", "1", "0", "0", "0", "\xFF\x01" } })
        << QByteArrayList { textSetting("N\xC3\xA9", 0, 0, false, "\xFF\x01") };
    QTest::newRow("integer value with letters after it") << cfgFile(kPartA, { { "N", "0", "0", "0", "0", "12abc" } })
                                                         << QByteArrayList { integerSetting("N", 0, 0, false, 12) };
    // Numeric fields are read the atoi way: " +0" gives kind 0, "  -32" gives param1 -32, "x9"
    // gives param2 0 because no digit leads, and "\t-7" gives -7.
    QTest::newRow("numbers the atoi way") << cfgFile(kPartA, { { "N", " +0", "  -32", "x9", "0", "\t-7" } })
                                          << QByteArrayList { integerSetting("N", -32, 0, false, -7) };
    // Out-of-range numbers clamp rather than wrap: 4294967301 would wrap to 5 in 32 bits but reads
    // as INT_MAX.
    QTest::newRow("numbers beyond 32 bits are clamped")
        << cfgFile(kPartA, { { "N", "0", "99999999999", "-99999999999", "0", "4294967301" } })
        << QByteArrayList { integerSetting("N", INT_MAX, INT_MIN, false, INT_MAX) };
    // Any nonzero flag reads as true, negative values included.
    QTest::newRow("flag 0, 2 and -1") << cfgFile(
        kPartA,
        { { "F0", "0", "0", "0", "0", "1" }, { "F2", "0", "0", "0", "2", "1" }, { "FM", "0", "0", "0", "-1", "1" } })
                                      << QByteArrayList { integerSetting("F0", 0, 0, false, 1),
                                                          integerSetting("F2", 0, 0, true, 1),
                                                          integerSetting("FM", 0, 0, true, 1) };
    // A kind other than 1 keeps the value as an integer and carries the kind as written.
    QTest::newRow("kind 2 carried with an integer value")
        << cfgFile(kPartA, { { "K2", "2", "16", "64", "1", "7" } })
        << QByteArrayList { integerSetting("K2", 16, 64, true, 7, 2) };
    // Kind 1 alone decides that the value is text, even when it looks numeric; intValue stays
    // unset.
    QTest::newRow("kind 1 text that looks like a number") << cfgFile(kPartA, { { "N", "1", "0", "0", "0", "12" } })
                                                          << QByteArrayList { textSetting("N", 0, 0, false, "12") };
    // A row of empty fields still yields a setting, with kind 0 and every number 0.
    QTest::newRow("empty fields") << cfgFile(kPartA, { { "", "", "", "", "", "" } })
                                  << QByteArrayList { integerSetting("", 0, 0, false, 0) };

    // The first "#" ends the list even inside a name, as long as the checksum follows it.
    const QByteArray throughHashInName
        = ConfigFiles::cfgText(kPartA, { { "A", "0", "0", "0", "0", "5" } }).chopped(1) + "B";
    // The checksum is taken over the text through this first '#', so the file is valid even though
    // "B" and what follows never become settings.
    const QByteArray checksum = QByteArray::number(ConfigFiles::checksumThroughHash(throughHashInName + '#'));
    QTest::newRow("# inside a name ends the list")
        << ConfigFiles::protectedFile(throughHashInName + '#', checksum + "|0|0|0|0|7|C|0|0|0|0|1|")
        << QByteArrayList { integerSetting("A", 0, 0, false, 5) };

    // A truncated last setting is kept with what it has: here its PARAM1 field
    // is the checksum field and the rest is missing.
    QTest::newRow("truncated last setting")
        << cfgFile(kPartA, { { "A", "0", "0", "0", "0", "5" }, { "B", "1" } })
        << QByteArrayList { integerSetting("A", 0, 0, false, 5), textSetting("B", 0, 0, false, "") };
    // A field beyond the sixth is the next setting's NAME.
    QTest::newRow("extra field becomes a name")
        << cfgFile(kPartA, { { "A", "0", "0", "0", "0", "5", "X" } })
        << QByteArrayList { integerSetting("A", 0, 0, false, 5), integerSetting("X", 0, 0, false, 0) };

    // 255 characters is the longest field; a longer one is cut to 255, its
    // setting kept with empty fields after it, and the reading ends.
    QTest::newRow("255-character name read whole")
        << cfgFile(kPartA, Rows { { name255, "0", "0", "0", "0", "3" } } + nextRow)
        << QByteArrayList { integerSetting(name255, 0, 0, false, 3), next };
    QTest::newRow("256-character name cut, reading ends")
        << cfgFile(kPartA, Rows { { name255 + 'M', "0", "16", "0", "0", "3" } } + nextRow)
        << QByteArrayList { integerSetting(name255, 0, 0, false, 0) };
    QTest::newRow("256-character text cut, reading ends")
        << cfgFile(kPartA, Rows { { "N", "1", "16", "64", "1", text256 } } + nextRow)
        << QByteArrayList { textSetting("N", 16, 64, true, text256.left(255)) };
    // A part number that is too long ends reading before any setting, yet the load still succeeds,
    // since fields() requires it.
    QTest::newRow("256-character part number, no settings read")
        << cfgFile(QByteArray(256, 'P'), kTwoRows) << QByteArrayList();
}

// Only accepted files reach here; the comparison covers the order of the settings as well as their
// contents.
void TestModemCfgLoad::fields()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, settings);

    ModemConfiguration config = factoryConfiguration();
    QVERIFY(config.load(write(file).toStdString()));
    QCOMPARE(config.rejection(), ConfigRejection::None);
    QCOMPARE(described(config.settings), settings);
}

// A file written one setting per line, or with line breaks anywhere, reads as
// the same settings as the one-line file (its checksum covers its own breaks).
void TestModemCfgLoad::lineBreaks_data()
{
    QTest::addColumn<QByteArray>("file");

    using ConfigFiles::cfgFile;
    // No checksum text is given (std::nullopt), so a right checksum is written; the last argument
    // is the break put after each setting.
    QTest::newRow("LF after each setting") << cfgFile(kPartA, kTwoRows, std::nullopt, "\n");
    QTest::newRow("CR LF after each setting") << cfgFile(kPartA, kTwoRows, std::nullopt, "\r\n");
    // CR and LF bytes are dropped wherever they fall, even inside the part number, a name or a
    // number: "4\r\n8" reads as 48, and "KX77302\r\n15548" still counts as an accepted number.
    QTest::newRow("inside fields") << cfgFile("KX77302\r\n15548",
                                              { { "TX\nPOW\rER", "0", "4\r\n8", "128", "1", "\n5\n" },
                                                { "SHIPNAME", "\r1", "16", "64", "0", "SEA\r\n WOLF" } },
                                              std::nullopt, "\r\n");
    // The blank lines sit before the '#', so they are inside the checksummed text and must still
    // be skipped when reading.
    QTest::newRow("before the #") << ConfigFiles::protectedFile(ConfigFiles::cfgText(kPartA, kTwoRows).chopped(1)
                                                                + "\r\n\r\n#");
}

// An empty partNumber after the load means the file's number was one of the accepted ones, as
// partNumbers shows.
void TestModemCfgLoad::lineBreaks()
{
    QFETCH(QByteArray, file);

    ModemConfiguration config = factoryConfiguration();
    QVERIFY(config.load(write(file).toStdString()));
    QCOMPARE(described(config.settings), kTwoSettings);
    QCOMPARE(config.partNumber, std::string());
}

// The partNumber column is what config.partNumber must hold after the load: empty when the file's
// number is in the accepted list, otherwise the file's number. The match is exact, so letter case
// or a trailing blank makes a number foreign, and only the configured list counts, not the factory
// numbers.
void TestModemCfgLoad::partNumbers_data()
{
    QTest::addColumn<QByteArrayList>("accepted");
    QTest::addColumn<QByteArray>("filePartNumber");
    QTest::addColumn<QByteArray>("partNumber"); // empty: accepted

    const QByteArrayList factory = { kPartA, kPartB };
    QTest::newRow("first factory number") << factory << kPartA << QByteArray();
    QTest::newRow("second factory number") << factory << kPartB << QByteArray();
    QTest::newRow("foreign number") << factory << QByteArray("KX7730215550") << QByteArray("KX7730215550");
    QTest::newRow("lower case is foreign") << factory << QByteArray("kx7730215548") << QByteArray("kx7730215548");
    QTest::newRow("trailing blank is foreign") << factory << kPartA + ' ' << kPartA + ' ';
    QTest::newRow("configured number") << QByteArrayList { "ZX100" } << QByteArray("ZX100") << QByteArray();
    QTest::newRow("factory number not in the configured list") << QByteArrayList { "ZX100" } << kPartA << kPartA;
}

void TestModemCfgLoad::partNumbers()
{
    QFETCH(QByteArrayList, accepted);
    QFETCH(QByteArray, filePartNumber);
    QFETCH(QByteArray, partNumber);

    std::vector<std::string> acceptedNumbers;
    for (const QByteArray &number : accepted)
        acceptedNumbers.push_back(number.toStdString());
    // The list given here takes the place of the factory pair, which the last row depends on.
    ModemConfiguration config(kDefaultConfigFileKey, acceptedNumbers);
    QVERIFY(config.load(write(ConfigFiles::cfgFile(filePartNumber, kTwoRows)).toStdString()));
    QCOMPARE(QByteArray::fromStdString(config.partNumber), partNumber);
    QCOMPARE(config.partNumberAccepted(), partNumber.isEmpty());
    // The outcome never stops the load.
    QCOMPARE(described(config.settings), kTwoSettings);
}

// A new configuration is valid and holds the first accepted number before any load. A foreign
// number then replaces it, and a later rejected load keeps that number while dropping every
// setting.
void TestModemCfgLoad::rejectedLoadKeepsThePartNumber()
{
    ModemConfiguration config = factoryConfiguration();
    QCOMPARE(config.partNumber, std::string("KX7730215548"));
    QVERIFY(config.valid);

    QVERIFY(config.load(write(ConfigFiles::cfgFile("KX0000000001", kTwoRows)).toStdString()));
    QCOMPARE(config.partNumber, std::string("KX0000000001"));

    // Checksum text "0" makes this load fail.
    QVERIFY(!config.load(write(ConfigFiles::cfgFile(kPartA, kTwoRows, "0")).toStdString()));
    QCOMPARE(config.partNumber, std::string("KX0000000001"));
    QCOMPARE(config.count(), 0);
}

// setting(index, out) fills out only for an index from 0 to count()-1. Any other index, including
// both 32-bit extremes, returns false and leaves out as it was, which the loop checks by comparing
// out with the setting read before.
void TestModemCfgLoad::settingByIndex()
{
    ModemConfiguration config = factoryConfiguration();
    QVERIFY(config.load(write(ConfigFiles::cfgFile(kPartA, kTwoRows)).toStdString()));
    QCOMPARE(config.count(), 2);

    ModemSetting out;
    QVERIFY(config.setting(1, out));
    QCOMPARE(described(out), kTwoSettings.at(1));

    for (int32_t outside : { -1, 2, INT_MIN, INT_MAX }) {
        QVERIFY2(!config.setting(outside, out), QByteArray::number(outside).constData());
        QCOMPARE(described(out), kTwoSettings.at(1));
    }
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestModemCfgLoad)
#include "test_modemcfg_load.moc"
