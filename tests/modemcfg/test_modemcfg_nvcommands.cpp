/*
 * Tests the helpers that turn modem settings into console command text and check the modem's
 * answers. isSettingsLine and readSettingsLines pick the nvseti and nvsets lines out of a ".txt"
 * file read in the locale encoding, and splitSettingsLine breaks such a line into a TextSetting.
 * consoleLineOf builds a line from a loaded ModemSetting, and writeCommandText escapes that line's
 * commas and appends ",0". readCommandText forms the read command, while integerAnswerMatches and
 * textAnswerMatches compare what comes back with the expected value. Test files go into a
 * temporary directory that lasts as long as the test object.
 */
#include "modemcfg/nvcommands.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <climits>

namespace {

// Expected text when consoleLineOf returns no line; value_or turns an empty optional into this
// text so it can be compared.
const QString kNone = QStringLiteral("<none>");

// Returns false when the file can't be created or not every byte is written, so a setup failure
// shows up at the QVERIFY that calls it.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

class TestModemCfgNvCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void settingsLine_data();
    void settingsLine();
    void split_data();
    void split();
    void readLines();
    void readLinesInTheLocaleEncoding_data();
    void readLinesInTheLocaleEncoding();
    void unreadableTextFile_data();
    void unreadableTextFile();
    void commandOfSetting_data();
    void commandOfSetting();
    void commandOfTextLine_data();
    void commandOfTextLine();
    void readCommand();
    void integerAnswer_data();
    void integerAnswer();
    void textAnswer_data();
    void textAnswer();

private:
    QTemporaryDir dir;
};

// A line counts as settings when it contains "nvseti" or "nvsets" anywhere, in lower case only;
// other commands, the shorter "nvset" and an empty line don't count.
void TestModemCfgNvCommands::settingsLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isSettings");

    QTest::newRow("integer command") << QStringLiteral("nvseti \"A\",1,0,0,0") << true;
    QTest::newRow("string command") << QStringLiteral("nvsets \"A\",\"t\",0,0,0") << true;
    QTest::newRow("word inside other text") << QStringLiteral("; see xnvsetsx") << true;
    QTest::newRow("upper case") << QStringLiteral("NVSETI \"A\",1,0,0,0") << false;
    QTest::newRow("capital first letter") << QStringLiteral("Nvsets \"A\",\"t\",0,0,0") << false;
    QTest::newRow("read command") << QStringLiteral("nvgeti \"A\"") << false;
    QTest::newRow("shorter word") << QStringLiteral("nvset \"A\",1") << false;
    QTest::newRow("blank line") << QString() << false;
}

void TestModemCfgNvCommands::settingsLine()
{
    QFETCH(QString, line);
    QFETCH(bool, isSettings);

    QCOMPARE(isSettingsLine(line), isSettings);
}

// complete tells whether the line had every attribute its kind needs; the name comes from between
// the quotes and the text from the second part. The integer is parsed strictly: decimal, or hex
// after 0x or 0X, with blanks around it allowed, and 0 for an empty value, letters after the
// digits, or a value beyond INT_MAX.
void TestModemCfgNvCommands::split_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("isText");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    auto row = [](const char *what, const char *line, bool complete, bool isText, const char *name, const char *text,
                  int value) {
        QTest::newRow(what) << QString::fromUtf8(line) << complete << isText << QString::fromUtf8(name)
                            << QString::fromUtf8(text) << value;
    };
    row("integer", "nvseti \"TXPOWER\",5,48,1,128", true, false, "TXPOWER", "", 5);
    row("string", "nvsets \"SHIPNAME\",\"SEA WOLF\",0,0,0", true, true, "SHIPNAME", "SEA WOLF", 0);
    row("text with blanks kept", "nvsets \"N\",\" a  b \",0,0,0", true, true, "N", " a  b ", 0);
    row("empty text", "nvsets \"N\",\"\",0,0,0", true, true, "N", "", 0);
    row("hex 0x1F", "nvseti \"N\",0x1F,0,0,0", true, false, "N", "", 31);
    row("hex 0X1f", "nvseti \"N\",0X1f,0,0,0", true, false, "N", "", 31);
    // "017" reads as 17, not as the octal value 15.
    row("leading zero is decimal", "nvseti \"N\",017,0,0,0", true, false, "N", "", 17);
    row("negative", "nvseti \"N\",-5,0,0,0", true, false, "N", "", -5);
    row("blanks around the value", "nvseti \"N\", 7 ,0,0,0", true, false, "N", "", 7);
    row("largest 32-bit", "nvseti \"N\",2147483647,0,0,0", true, false, "N", "", INT_MAX);
    // One past INT_MAX reads as 0 instead of being clamped or wrapped.
    row("beyond 32 bits reads 0", "nvseti \"N\",2147483648,0,0,0", true, false, "N", "", 0);
    row("letters after digits read 0", "nvseti \"N\",12abc,0,0,0", true, false, "N", "", 0);
    row("x without digits reads 0", "nvseti \"N\",0x,0,0,0", true, false, "N", "", 0);
    row("empty value reads 0", "nvseti \"N\",,0,0,0", true, false, "N", "", 0);
    // Text before the command word is skipped.
    row("text before the command word", "set: nvsets \"N\",\"t\",0,0,0", true, true, "N", "t", 0);
    // Every comma splits, inside a text too: the text is its first part.
    row("comma inside a text", "nvsets \"N\",\"a,b\",0,0,0", true, true, "N", "a", 0);
    // "nvsets" anywhere makes it a string line, which needs nine pieces.
    row("string word in an integer line", "nvseti \"nvsets\",5,0,0,0", false, true, "nvsets", "0", 0);
    // A line missing its last attribute is incomplete, but the fields it does have are still
    // filled.
    row("integer line one attribute short", "nvseti \"N\",5,0,0", false, false, "N", "", 5);
    row("string line one attribute short", "nvsets \"N\",\"t\",0,0", false, true, "N", "t", 0);
    // With no name present, the name and text stay empty and the value stays 0.
    row("command word only", "nvseti", false, false, "", "", 0);
    row("name only", "nvsets \"N\"", false, true, "N", "", 0);
}

void TestModemCfgNvCommands::split()
{
    QFETCH(QString, line);
    QFETCH(bool, complete);
    QFETCH(bool, isText);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, value);

    const TextSetting setting = splitSettingsLine(line);
    QCOMPARE(setting.complete, complete);
    QCOMPARE(setting.isText, isText);
    QCOMPARE(setting.name, name);
    QCOMPARE(setting.textValue, text);
    QCOMPARE(setting.intValue, value);
}

// Only the lines containing the lower-case command words are kept, in file order and without their
// CR or LF. The heading, the blank line, NVSETI and nvgeti are dropped, and the last line is kept
// even though no line break ends it.
void TestModemCfgNvCommands::readLines()
{
    const QString path = dir.filePath(QStringLiteral("mixed.txt"));
    QVERIFY(writeFile(path,
                      "Modem settings for the harbour fleet\r\n"
                      "nvseti \"A\",1,0,0,0\r\n"
                      "\r\n"
                      "NVSETI \"B\",2,0,0,0\n"
                      "nvgeti \"A\"\n"
                      "x nvsets \"C\",\"t\",0,0,0\n"
                      "nvseti \"D\",4,0,0,0"));

    const std::optional<QStringList> lines = readSettingsLines(path);
    QVERIFY(lines);
    QCOMPARE(*lines,
             QStringList({ QStringLiteral("nvseti \"A\",1,0,0,0"), QStringLiteral("x nvsets \"C\",\"t\",0,0,0"),
                           QStringLiteral("nvseti \"D\",4,0,0,0") }));
}

// The same three characters are written in two encodings; each must decode to the same text when
// the locale codec matches it.
void TestModemCfgNvCommands::readLinesInTheLocaleEncoding_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("Latin-1") << QByteArray("ISO-8859-1") << QByteArray("\xC9t\xE9");
    QTest::newRow("UTF-8") << QByteArray("UTF-8") << QByteArray("\xC3\x89t\xC3\xA9");
}

void TestModemCfgNvCommands::readLinesInTheLocaleEncoding()
{
    QFETCH(QByteArray, codec);
    QFETCH(QByteArray, bytes);

    const QString path = dir.filePath(QStringLiteral("encoded.txt"));
    QVERIFY(writeFile(path, "nvsets \"N\",\"" + bytes + "\",0,0,0\n"));
    // The locale codec is swapped only around the read and put back before any check, because a
    // failed QVERIFY returns early and would leave later tests with the wrong codec.
    QTextCodec *const saved = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(codec));
    const std::optional<QStringList> lines = readSettingsLines(path);
    QTextCodec::setCodecForLocale(saved);

    QVERIFY(lines);
    // Both encodings must give the same QString, so the bytes are decoded by the locale codec, not
    // always as UTF-8 or Latin-1.
    QCOMPARE(*lines, QStringList { QStringLiteral("nvsets \"N\",\"\u00C9t\u00E9\",0,0,0") });
}

// Each path must make readSettingsLines return no list at all, not an empty one.
void TestModemCfgNvCommands::unreadableTextFile_data()
{
    QTest::addColumn<QString>("path");

    QTest::newRow("missing") << dir.filePath(QStringLiteral("missing.txt"));
    QTest::newRow("directory") << dir.path();
    // A bound on what is read: a ".txt" configuration is a page of commands.
    const QString huge = dir.filePath(QStringLiteral("huge.txt"));
    // The file holds 1 MiB plus one byte of line breaks and no settings, so the refusal comes from
    // its size alone.
    QVERIFY(writeFile(huge, QByteArray(1024 * 1024 + 1, '\n')));
    QTest::newRow("over 1 MiB") << huge;
    // A plain file that opens and then fails its first read (the kernel's view
    // of this process's memory), as a bad sector does: an empty list would let
    // a configuration that was never read pass its validation.
    if (QFileInfo(QStringLiteral("/proc/self/mem")).isFile())
        QTest::newRow("reading fails") << QStringLiteral("/proc/self/mem");
}

void TestModemCfgNvCommands::unreadableTextFile()
{
    QFETCH(QString, path);

    QVERIFY(!readSettingsLines(path));
}

// consoleLine is the expected nvseti or nvsets line: the name in quotes, then the value (quoted
// text for kind 1), param1 shifted right by 4, the flag as 1 or 0, and param2 shifted right by 6.
// For example, 48, true and 128 give 3,1,2. writeText is that line with each comma turned into
// "^2c" and ",0" appended.
void TestModemCfgNvCommands::commandOfSetting_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("param1");
    QTest::addColumn<int>("param2");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<int>("intValue");
    QTest::addColumn<QByteArray>("textValue");
    QTest::addColumn<QString>("consoleLine"); // kNone: no command
    QTest::addColumn<QString>("writeText");

    QTest::newRow("integer setting") << 0 << QByteArray("NAME") << 48 << 128 << true << 5 << QByteArray()
                                     << QStringLiteral("nvseti \"NAME\",5,3,1,2")
                                     << QStringLiteral("nvseti \"NAME\"^2c5^2c3^2c1^2c2,0");
    QTest::newRow("string setting") << 1 << QByteArray("SHIPNAME") << 16 << 64 << false << 0 << QByteArray("SEA WOLF")
                                    << QStringLiteral("nvsets \"SHIPNAME\",\"SEA WOLF\",1,0,1")
                                    << QStringLiteral("nvsets \"SHIPNAME\"^2c\"SEA WOLF\"^2c1^2c0^2c1,0");
    QTest::newRow("comma inside a text") << 1 << QByteArray("N") << 0 << 0 << false << 0 << QByteArray("a,b")
                                         << QStringLiteral("nvsets \"N\",\"a,b\",0,0,0")
                                         << QStringLiteral("nvsets \"N\"^2c\"a^2cb\"^2c0^2c0^2c0,0");
    QTest::newRow("string setting ignores the integer")
        << 1 << QByteArray("N") << 0 << 0 << true << 9 << QByteArray() << QStringLiteral("nvsets \"N\",\"\",0,1,0")
        << QStringLiteral("nvsets \"N\"^2c\"\"^2c0^2c1^2c0,0");
    // 47 >> 4 is 2 and 63 >> 6 is 0, so the bits below each shift are lost.
    QTest::newRow("shifts drop the low bits")
        << 0 << QByteArray("N") << 47 << 63 << false << 0 << QByteArray() << QStringLiteral("nvseti \"N\",0,2,0,0")
        << QStringLiteral("nvseti \"N\"^2c0^2c2^2c0^2c0,0");
    // The shifts are arithmetic and round toward minus infinity: -16 >> 4 is -1 and -65 >> 6 is
    // -2.
    QTest::newRow("shifts keep the sign")
        << 0 << QByteArray("N") << -16 << -65 << false << -5 << QByteArray()
        << QStringLiteral("nvseti \"N\",-5,-1,0,-2") << QStringLiteral("nvseti \"N\"^2c-5^2c-1^2c0^2c-2,0");
    // INT_MIN >> 4 is -134217728 and INT_MAX >> 6 is 33554431, while the value itself goes out
    // unchanged.
    QTest::newRow("32-bit extremes") << 0 << QByteArray("N") << INT_MIN << INT_MAX << false << INT_MIN << QByteArray()
                                     << QStringLiteral("nvseti \"N\",-2147483648,-134217728,0,33554431")
                                     << QStringLiteral("nvseti \"N\"^2c-2147483648^2c-134217728^2c0^2c33554431,0");
    // Name and text bytes are read as UTF-8 into the QString.
    QTest::newRow("UTF-8 name and text") << 1 << QByteArray("CAF\xC3\x89") << 0 << 0 << false << 0
                                         << QByteArray("\xC3\xA9t\xC3\xA9")
                                         << QStringLiteral("nvsets \"CAF\u00C9\",\"\u00E9t\u00E9\",0,0,0")
                                         << QStringLiteral("nvsets \"CAF\u00C9\"^2c\"\u00E9t\u00E9\"^2c0^2c0^2c0,0");
    // Kinds 2 and -1 give an empty optional, so no writeText is checked for them.
    QTest::newRow("kind 2 gives no command")
        << 2 << QByteArray("N") << 0 << 0 << false << 1 << QByteArray() << kNone << QString();
    QTest::newRow("kind -1 gives no command")
        << -1 << QByteArray("N") << 0 << 0 << false << 1 << QByteArray() << kNone << QString();
}

void TestModemCfgNvCommands::commandOfSetting()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, name);
    QFETCH(int, param1);
    QFETCH(int, param2);
    QFETCH(bool, flag);
    QFETCH(int, intValue);
    QFETCH(QByteArray, textValue);
    QFETCH(QString, consoleLine);
    QFETCH(QString, writeText);

    ModemSetting setting;
    setting.name = name.toStdString();
    setting.kind = kind;
    setting.param1 = param1;
    setting.param2 = param2;
    setting.flag = flag;
    setting.intValue = intValue;
    setting.textValue = textValue.toStdString();

    // writeCommandText is checked only when a line exists; in the other rows writeText is an empty
    // QString that is never read.
    const std::optional<QString> line = consoleLineOf(setting);
    QCOMPARE(line.value_or(kNone), consoleLine);
    if (line)
        QCOMPARE(writeCommandText(*line), writeText);
}

// A ".txt" settings line travels exactly as written, commas escaped.
void TestModemCfgNvCommands::commandOfTextLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("escaped");

    // Every comma is escaped, including commas in text before the command and commas next to each
    // other, and nothing else in the line changes.
    QTest::newRow("five comma-separated parts")
        << QStringLiteral("nvseti \"A\",1,2,3,4") << QStringLiteral("nvseti \"A\"^2c1^2c2^2c3^2c4");
    QTest::newRow("own text before the command")
        << QStringLiteral("go, nvsets \"A\",\"t\",0,0,0") << QStringLiteral("go^2c nvsets \"A\"^2c\"t\"^2c0^2c0^2c0");
    QTest::newRow("commas next to each other") << QStringLiteral(",,") << QStringLiteral("^2c^2c");
    QTest::newRow("no comma") << QStringLiteral("nvseti \"A\"") << QStringLiteral("nvseti \"A\"");
    // An empty line escapes to an empty line, and writeCommandText still appends ",0".
    QTest::newRow("empty") << QString() << QString();
}

// escapeCommas changes its argument in place, while writeCommandText takes the raw line and
// returns the escaped text plus ",0"; the two checks must agree.
void TestModemCfgNvCommands::commandOfTextLine()
{
    QFETCH(QString, line);
    QFETCH(QString, escaped);

    QString text = line;
    escapeCommas(text);
    QCOMPARE(text, escaped);
    QCOMPARE(writeCommandText(line), escaped + QStringLiteral(",0"));
}

// The second argument picks nvgets over nvgeti; the name goes inside quotes without escaping, so
// its comma stays.
void TestModemCfgNvCommands::readCommand()
{
    QCOMPARE(readCommandText(QStringLiteral("TXPOWER"), false), QStringLiteral("nvgeti \"TXPOWER\""));
    QCOMPARE(readCommandText(QStringLiteral("SHIP,NAME"), true), QStringLiteral("nvgets \"SHIP,NAME\""));
}

// An answer matches when its leading number equals value. The number is read in base 10 after
// white space and an optional sign, and reading stops at the first non-digit, so "12 volts" reads
// as 12 and "0x1F" reads as 0.
void TestModemCfgNvCommands::integerAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("matches");

    QTest::newRow("same number") << QByteArray("12") << 12 << true;
    QTest::newRow("other number") << QByteArray("12") << 13 << false;
    QTest::newRow("leading zeros") << QByteArray("0012") << 12 << true;
    QTest::newRow("unit after a blank") << QByteArray("12 volts") << 12 << true;
    QTest::newRow("leading blank and minus") << QByteArray(" -5") << -5 << true;
    QTest::newRow("leading line breaks and tab") << QByteArray("\r\n\t7") << 7 << true;
    QTest::newRow("plus sign") << QByteArray("+3") << 3 << true;
    QTest::newRow("hex reads its leading 0") << QByteArray("0x1F") << 0 << true;
    QTest::newRow("hex is not its value") << QByteArray("0x1F") << 31 << false;
    QTest::newRow("largest") << QByteArray("2147483647") << INT_MAX << true;
    QTest::newRow("smallest") << QByteArray("-2147483648") << INT_MIN << true;
    // Numbers beyond 32 bits never match, not even the clamped extreme or the value they would
    // wrap to: 4294967308 minus 2^32 is 12.
    QTest::newRow("one past the largest") << QByteArray("2147483648") << INT_MAX << false;
    QTest::newRow("one below the smallest") << QByteArray("-2147483649") << INT_MIN << false;
    QTest::newRow("far beyond 32 bits") << QByteArray("99999999999") << INT_MAX << false;
    QTest::newRow("far beyond 32 bits, wrapped") << QByteArray("4294967308") << 12 << false;
    // An answer with no digits never matches, even against 0, so a reply like "NOAPP" isn't taken
    // for a value of zero.
    QTest::newRow("empty answer") << QByteArray() << 0 << false;
    QTest::newRow("bootloader answer") << QByteArray("NOAPP") << 0 << false;
    QTest::newRow("blank only") << QByteArray(" ") << 0 << false;
    QTest::newRow("sign only") << QByteArray("-") << 0 << false;
    // A blank between the sign and the digits stops the parse before any digit is read.
    QTest::newRow("blank between sign and digits") << QByteArray("- 5") << -5 << false;
}

void TestModemCfgNvCommands::integerAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, value);
    QFETCH(bool, matches);

    QCOMPARE(integerAnswerMatches(answer.toStdString(), value), matches);
}

// Text answers are compared without regard to letter case, letters beyond ASCII included, with the
// answer bytes read as UTF-8. Blanks count, and an empty answer matches only an empty value.
void TestModemCfgNvCommands::textAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("matches");

    QTest::newRow("same text") << QByteArray("SEA WOLF") << QStringLiteral("SEA WOLF") << true;
    QTest::newRow("other letter case") << QByteArray("Sea Wolf") << QStringLiteral("SEA WOLF") << true;
    QTest::newRow("letter case beyond ASCII") << QByteArray("CAF\xC3\x89") << QStringLiteral("caf\u00E9") << true;
    QTest::newRow("trailing blank") << QByteArray("SEA WOLF ") << QStringLiteral("SEA WOLF") << false;
    QTest::newRow("empty answer, empty value") << QByteArray() << QString() << true;
    QTest::newRow("empty answer, a value") << QByteArray() << QStringLiteral("x") << false;
    QTest::newRow("an answer, empty value") << QByteArray("x") << QString() << false;
}

void TestModemCfgNvCommands::textAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, value);
    QFETCH(bool, matches);

    QCOMPARE(textAnswerMatches(answer.toStdString(), value), matches);
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestModemCfgNvCommands)
#include "test_modemcfg_nvcommands.moc"
