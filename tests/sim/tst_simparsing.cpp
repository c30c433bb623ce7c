// The simulated transceiver's own reading of sentences, console commands and
// image headers: if it read them wrongly, every test that runs the updater
// against it would prove nothing. Also its command line, which the demo and
// anyone trying the updater by hand set the device up with.
#include "sim/cmdline.h"
#include "sim/firmware.h"
#include "sim/nvcommand.h"
#include "sim/sentence.h"

#include <QtTest>

// Qt's test data tables can only carry types registered as metatypes, so these four sim enums must
// be declared here before addColumn and QFETCH can use them in the rows below.
Q_DECLARE_METATYPE(sim::LineCheck)
Q_DECLARE_METATYPE(sim::NvParse)
Q_DECLARE_METATYPE(sim::NvCommand::Kind)
Q_DECLARE_METATYPE(sim::ParseResult)

namespace {

// The fault knobs a command line set, in a few words of the test's own.
QString faultKnobs(const sim::Options &o)
{
    QStringList words;
    // Adds "name=value" only when the value differs from its unset default, so a knob left at its
    // default leaves no word. QString::arg(double) prints the shortest form: 0.05 stays "0.05", a
    // parsed ".2" comes out "0.2", and a seed of 9 prints "9".
    const auto number = [&](const char *name, double value, double unset) {
        if (value != unset)
            words << QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(value);
    };
    // The order of these calls fixes the order of the words, and the expected strings depend on
    // it. For example, reset-never-ends is checked before long-lines and binary-noise, so that row
    // expects "reset-never-ends long-lines=10240 binary-noise" even though the command line names
    // it last.
    number("corrupt", o.corruptRate, 0);
    number("drop", o.dropRate, 0);
    number("ack-lost", o.ackLostRate, 0);
    number("ack-garbled", o.ackGarbledRate, 0);
    // The seed's unset value is 1, not 0. Passing "--fault-seed 1" would therefore print nothing,
    // exactly like leaving it out.
    number("seed", o.faultSeed, 1);
    number("cancel", o.cancelAfterBlocks, 0);
    number("eot-lost", o.eotLost, 0);
    // Once a moment is set, the count is always printed. A plain "--vanish announcement" therefore
    // reads back as "vanish=announcement:0".
    if (o.vanishAt != sim::Vanish::Never)
        words << QStringLiteral("vanish=%1:%2").arg(QLatin1String(sim::vanishName(o.vanishAt))).arg(o.vanishCount);
    // The return delay's unset value is -1, so an explicit 0 ms would still show as "return=0".
    number("return", o.returnAfterMs, -1);
    if (!o.linkPath.empty())
        words << QStringLiteral("link=") + QString::fromStdString(o.linkPath);
    if (o.resetNeverEnds)
        words << QStringLiteral("reset-never-ends");
    number("long-lines", o.longLineBytes, 0);
    if (o.binaryNoise)
        words << QStringLiteral("binary-noise");
    return words.join(QLatin1Char(' '));
}

// Runs parseCommandLine on the given words, with the program name put first as argv[0]. Its error
// text is thrown away, so callers see only the result and whatever landed in line.
sim::ParseResult parseWords(const QStringList &arguments, sim::CommandLine &line)
{
    std::vector<std::string> words { "ais-transceiver-sim" };
    for (const QString &argument : arguments)
        words.push_back(argument.toStdString());
    // argv holds c_str() pointers into words. Nothing may be pushed onto words after this point,
    // or a reallocation would leave those pointers dangling.
    std::vector<const char *> argv;
    for (const std::string &word : words)
        argv.push_back(word.c_str());
    std::string error;
    return sim::parseCommandLine(int(argv.size()), argv.data(), line, error);
}

} // namespace

// Checks the simulator's own parsers, one data-driven slot pair per parser, plus the usage text
// that documents the options.
class SimParsingTest : public QObject
{
    Q_OBJECT

private slots:
    void checkLine_data();
    void checkLine();
    void makeSentence_data();
    void makeSentence();
    void decodeCommas_data();
    void decodeCommas();
    void parseNvCommand_data();
    void parseNvCommand();
    void imageVersion_data();
    void imageVersion();
    void withoutPadding_data();
    void withoutPadding();
    void commandLine_data();
    void commandLine();
    void helpNamesLineAndFileOptions();
    void faultOptions_data();
    void faultOptions();
    void helpNamesFaultOptions();
};

void SimParsingTest::checkLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<sim::LineCheck>("expected");
    // The count includes the address field, PQVM, and every empty field. "$PQVM,EPV,Q,1,,,*39"
    // splits into PQVM, EPV, Q, 1 and three empty fields, which makes 7.
    QTest::addColumn<int>("fieldCount");

    using C = sim::LineCheck;
    QTest::newRow("proprietary sentence") << QByteArray("$PQVM,UPD,4*6F") << C::Ok << 3;
    QTest::newRow("empty fields kept") << QByteArray("$PQVM,EPV,Q,1,,,*39") << C::Ok << 7;
    QTest::newRow("starts with bang") << QByteArray("!PQVM,UPD,4*6F") << C::Ok << 3;
    // Bytes before the start character are skipped. The checksum is 6E here, not 6F, because the
    // body ends in 5 instead of 4.
    QTest::newRow("noise before the start") << QByteArray("\x01zz$PQVM,UPD,5*6E") << C::Ok << 3;
    QTest::newRow("checksum digit changed") << QByteArray("$PQVM,UPD,4*6E") << C::BadChecksum << 0;
    // Hex digits must be upper case. A lower-case checksum is reported as BadDigits, not compared
    // case-insensitively.
    QTest::newRow("lower-case checksum digits")
        << QByteArray("$PQVM,0,3,0x6D31A9C4,2,appver,0*2c") << C::BadDigits << 0;
    QTest::newRow("no star") << QByteArray("$PQVM,UPD,4") << C::NoChecksum << 0;
    // A checksum needs exactly two digits, and they must end the line. One digit, or text after
    // the two, both give NoChecksum rather than BadChecksum.
    QTest::newRow("one checksum digit") << QByteArray("$PQVM,UPD,4*6") << C::NoChecksum << 0;
    QTest::newRow("text after the checksum") << QByteArray("$PQVM,UPD,4*6F x") << C::NoChecksum << 0;
    QTest::newRow("garbage") << QByteArray("hello there") << C::NoStart << 0;
}

void SimParsingTest::checkLine()
{
    QFETCH(QByteArray, line);
    QFETCH(sim::LineCheck, expected);
    QFETCH(int, fieldCount);

    sim::Sentence sentence;
    QCOMPARE(sim::checkLine(line.toStdString(), sentence), expected);
    // Fields are only meaningful on Ok. For the other results the fieldCount column is a
    // placeholder 0 and is not read.
    if (expected == sim::LineCheck::Ok) {
        QCOMPARE(int(sentence.fields.size()), fieldCount);
        // The first field is the address without its start character, whether the line began with
        // '$' or '!'.
        QCOMPARE(QByteArray::fromStdString(sentence.fields[0]), QByteArray("PQVM"));
    }
}

void SimParsingTest::makeSentence_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<char>("start");
    QTest::addColumn<QByteArray>("expected");

    // The expected output is the start character, the body, '*', two upper-case hex digits, and CR
    // LF.
    QTest::newRow("module reset") << QByteArray("PQVM,UPD,4") << '$' << QByteArray("$PQVM,UPD,4*6F\r\n");
    QTest::newRow("module update") << QByteArray("PQVM,UPD,0,180300") << '$' << QByteArray("$PQVM,UPD,0,180300*4D\r\n");
    // A checksum below 16 is zero-padded to two digits, "06", never written as one.
    QTest::newRow("checksum below 16 keeps its zero") << QByteArray("PQVM,0") << '$' << QByteArray("$PQVM,0*06\r\n");
    QTest::newRow("bang start") << QByteArray("PQVM,UPD,5") << '!' << QByteArray("!PQVM,UPD,5*6E\r\n");
}

void SimParsingTest::makeSentence()
{
    QFETCH(QByteArray, body);
    QFETCH(char, start);
    QFETCH(QByteArray, expected);

    QCOMPARE(QByteArray::fromStdString(sim::makeSentence(body.toStdString(), start)), expected);
}

void SimParsingTest::decodeCommas_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("no escape") << QByteArray("appver") << QByteArray("appver");
    // Each lower-case "^2c" becomes a comma. That lets commas travel inside a single sentence
    // field, and this row turns four of them back into separators.
    QTest::newRow("four separators") << QByteArray("nvseti \"N\"^2c5^2c3^2c1^2c2")
                                     << QByteArray("nvseti \"N\",5,3,1,2");
    QTest::newRow("escape at the end") << QByteArray("a^2c") << QByteArray("a,");
    // Only the exact lower-case escape is decoded. "^2C", a lone caret, or a "^2" cut short at the
    // end all pass through unchanged.
    QTest::newRow("upper-case escape stays") << QByteArray("a^2Cb") << QByteArray("a^2Cb");
    QTest::newRow("caret alone stays") << QByteArray("a^b^2") << QByteArray("a^b^2");
}

void SimParsingTest::decodeCommas()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);

    QCOMPARE(QByteArray::fromStdString(sim::decodeCommas(text.toStdString())), expected);
}

// The kind, name and value columns are checked only for Ok rows. In the other rows they hold
// placeholders.
void SimParsingTest::parseNvCommand_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<sim::NvParse>("expected");
    QTest::addColumn<sim::NvCommand::Kind>("kind");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");

    using P = sim::NvParse;
    using K = sim::NvCommand::Kind;
    QTest::newRow("integer set") << QByteArray("nvseti \"NAME\",5,3,1,2") << P::Ok << K::SetInt << QByteArray("NAME")
                                 << QByteArray("5");
    // Integer values come back in decimal: 0x1F reads as 31. A leading zero does not mean octal,
    // so 017 reads as 17.
    QTest::newRow("hexadecimal value") << QByteArray("nvseti \"N\",0x1F,0,0,0") << P::Ok << K::SetInt << QByteArray("N")
                                       << QByteArray("31");
    QTest::newRow("leading zero is decimal")
        << QByteArray("nvseti \"N\",017,0,0,0") << P::Ok << K::SetInt << QByteArray("N") << QByteArray("17");
    QTest::newRow("negative value") << QByteArray("nvseti \"N\",-12,0,1,-1") << P::Ok << K::SetInt << QByteArray("N")
                                    << QByteArray("-12");
    QTest::newRow("text set") << QByteArray("nvsets \"SHIP\",\"SEA WITCH\",1,0,2") << P::Ok << K::SetText
                              << QByteArray("SHIP") << QByteArray("SEA WITCH");
    // The quoted text keeps the comma and the quote inside it. The value a,"b ends only at the
    // quote that comes before the attributes.
    QTest::newRow("text with comma and quote")
        << QByteArray("nvsets \"N\",\"a,\"b\",1,0,2") << P::Ok << K::SetText << QByteArray("N") << QByteArray("a,\"b");
    QTest::newRow("empty text") << QByteArray("nvsets \"N\",\"\",1,0,2") << P::Ok << K::SetText << QByteArray("N")
                                << QByteArray("");
    // Text in front of the command word is skipped, so a prefix such as "set: " does not stop the
    // command from being found.
    QTest::newRow("own text before the word")
        << QByteArray("set: nvseti \"N\",1,0,0,0") << P::Ok << K::SetInt << QByteArray("N") << QByteArray("1");
    QTest::newRow("integer get") << QByteArray("nvgeti \"N\"") << P::Ok << K::GetInt << QByteArray("N")
                                 << QByteArray("");
    QTest::newRow("text get") << QByteArray("nvgets \"N\"") << P::Ok << K::GetText << QByteArray("N") << QByteArray("");
    // Get commands take only the quoted name. Anything after it makes the command Malformed.
    QTest::newRow("get with an argument")
        << QByteArray("nvgeti \"N\",1") << P::Malformed << K::GetInt << QByteArray() << QByteArray();
    // A set needs exactly three attributes after the value. Two or four are both Malformed.
    QTest::newRow("two attributes") << QByteArray("nvseti \"N\",1,0,0") << P::Malformed << K::SetInt << QByteArray()
                                    << QByteArray();
    QTest::newRow("four attributes") << QByteArray("nvseti \"N\",1,0,0,0,0") << P::Malformed << K::SetInt
                                     << QByteArray() << QByteArray();
    QTest::newRow("attribute not a number")
        << QByteArray("nvseti \"N\",1,0,x,0") << P::Malformed << K::SetInt << QByteArray() << QByteArray();
    QTest::newRow("value not a number") << QByteArray("nvseti \"N\",abc,0,0,0") << P::Malformed << K::SetInt
                                        << QByteArray() << QByteArray();
    // 2147483648 is one past the largest 32-bit signed int, so it is the first value that is
    // refused.
    QTest::newRow("value beyond 32 bits")
        << QByteArray("nvseti \"N\",2147483648,0,0,0") << P::Malformed << K::SetInt << QByteArray() << QByteArray();
    QTest::newRow("text without quotes") << QByteArray("nvsets \"N\",TEXT,1,0,2") << P::Malformed << K::SetText
                                         << QByteArray() << QByteArray();
    QTest::newRow("name without quotes") << QByteArray("nvseti N,1,0,0,0") << P::Malformed << K::SetInt << QByteArray()
                                         << QByteArray();
    QTest::newRow("no blank after the word")
        << QByteArray("nvseti\"N\",1,0,0,0") << P::Malformed << K::SetInt << QByteArray() << QByteArray();
    QTest::newRow("empty name") << QByteArray("nvgeti \"\"") << P::Malformed << K::GetInt << QByteArray()
                                << QByteArray();
    // The command word must be lower case. "NVSETI" is not recognised as an nv command at all, so
    // it gives NotNv rather than Malformed.
    QTest::newRow("upper-case word") << QByteArray("NVSETI \"N\",1,0,0,0") << P::NotNv << K::SetInt << QByteArray()
                                     << QByteArray();
    QTest::newRow("other command") << QByteArray("appver") << P::NotNv << K::SetInt << QByteArray() << QByteArray();
}

void SimParsingTest::parseNvCommand()
{
    QFETCH(QByteArray, text);
    QFETCH(sim::NvParse, expected);
    QFETCH(sim::NvCommand::Kind, kind);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);

    sim::NvCommand command;
    QCOMPARE(sim::parseNvCommand(text.toStdString(), command), expected);
    // Nothing is compared on failure, so the contents of command are not constrained for non-Ok
    // results.
    if (expected != sim::NvParse::Ok)
        return;
    QCOMPARE(command.kind, kind);
    QCOMPARE(QByteArray::fromStdString(command.name), name);
    QCOMPARE(QByteArray::fromStdString(command.value), value);
}

void SimParsingTest::imageVersion_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("version");

    // The version starts after "AISIMG " and runs until the first CR, LF, blank or 0x1A padding
    // byte, whichever comes first.
    QTest::newRow("header line") << QByteArray("AISIMG 140201.01.02.04\nbody") << true << QByteArray("140201.01.02.04");
    QTest::newRow("header with CR LF") << QByteArray("AISIMG 1.2\r\n") << true << QByteArray("1.2");
    QTest::newRow("blank ends the version") << QByteArray("AISIMG 1.2 size=3") << true << QByteArray("1.2");
    QTest::newRow("padding ends the version") << QByteArray("AISIMG 1.2\x1A\x1A\x1A") << true << QByteArray("1.2");
    QTest::newRow("no header") << QByteArray("\x7F"
                                             "ELF binary")
                               << false << QByteArray();
    QTest::newRow("lower-case header") << QByteArray("aisimg 1.2\n") << false << QByteArray();
    // An empty version, a version containing a comma, or a lower-case header tag all mean no
    // version is found.
    QTest::newRow("header without version") << QByteArray("AISIMG \n") << false << QByteArray();
    QTest::newRow("comma in the version") << QByteArray("AISIMG 1,2\n") << false << QByteArray();
}

void SimParsingTest::imageVersion()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, found);
    QFETCH(QByteArray, version);

    // The output is preset so the test can show that a failed lookup leaves it untouched, not
    // cleared.
    std::string read = "untouched";
    QCOMPARE(sim::imageVersion(image.toStdString(), read), found);
    QCOMPARE(QByteArray::fromStdString(read), found ? version : QByteArray("untouched"));
}

void SimParsingTest::withoutPadding_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QByteArray>("expected");

    // Only trailing 0x1A bytes are stripped. Padding between data bytes stays, and a block made
    // entirely of padding becomes empty.
    QTest::newRow("padded block") << QByteArray("data\x1A\x1A\x1A") << QByteArray("data");
    QTest::newRow("padding inside stays") << QByteArray("a\x1A"
                                                        "b\x1A")
                                          << QByteArray("a\x1A"
                                                        "b");
    QTest::newRow("nothing but padding") << QByteArray("\x1A\x1A") << QByteArray();
    QTest::newRow("no padding") << QByteArray("data") << QByteArray("data");
}

void SimParsingTest::withoutPadding()
{
    QFETCH(QByteArray, received);
    QFETCH(QByteArray, expected);

    QCOMPARE(QByteArray::fromStdString(sim::withoutPadding(received.toStdString())), expected);
}

void SimParsingTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<sim::ParseResult>("result");
    QTest::addColumn<int>("lineRate");
    QTest::addColumn<bool>("fileStartNever");
    QTest::addColumn<int>("fileChatterMs");
    QTest::addColumn<int>("refuseThenAcceptMs");

    using R = sim::ParseResult;
    // With nothing set, the line rate is 0, which means an unpaced line, and every other module
    // behaviour stays at its default.
    QTest::newRow("nothing set: instant line, files asked for") << QStringList() << R::Run << 0 << false << 0 << 0;
    QTest::newRow("line as fast as the device's")
        << QStringList { QStringLiteral("--line-rate"), QStringLiteral("115200") } << R::Run << 115200 << false << 0
        << 0;
    QTest::newRow("module that never asks for the file")
        << QStringList { QStringLiteral("--file-start-never") } << R::Run << 0 << true << 0 << 0;
    // Every valued option accepts both "--opt value" and "--opt=value".
    QTest::newRow("module that chatters, value after an equals sign")
        << QStringList { QStringLiteral("--file-chatter=50") } << R::Run << 0 << false << 50 << 0;
    QTest::newRow("module that refuses, then accepts")
        << QStringList { QStringLiteral("--refuse-then-accept"), QStringLiteral("300") } << R::Run << 0 << false << 0
        << 300;
    QTest::newRow("all together") << QStringList { QStringLiteral("--line-rate=9600"),
                                                   QStringLiteral("--file-start-never"),
                                                   QStringLiteral("--file-chatter"), QStringLiteral("20"),
                                                   QStringLiteral("--refuse-then-accept=100") }
                                  << R::Run << 9600 << true << 20 << 100;
    QTest::newRow("line rate not a number")
        << QStringList { QStringLiteral("--line-rate"), QStringLiteral("fast") } << R::Error << 0 << false << 0 << 0;
    QTest::newRow("line rate missing") << QStringList { QStringLiteral("--line-rate") } << R::Error << 0 << false << 0
                                       << 0;
    // A switch that takes no value is refused if it is given one with '='.
    QTest::newRow("switch given a value")
        << QStringList { QStringLiteral("--file-start-never=1") } << R::Error << 0 << false << 0 << 0;
    // Options that would be passed over, leaving a file or folder asked for unmade.
    const auto words = [](const char *line) { return QString::fromLatin1(line).split(QLatin1Char(' ')); };
    // A rack is the only thing that may take a port folder and openers. A transcript, a link, or
    // either of these two without a rack is refused.
    QTest::newRow("a rack with its port folder and openers")
        << words("--device 140201.01.02.03@1-1 --port-folder /tmp --openers /tmp/o.txt") << R::Run << 0 << false << 0
        << 0;
    QTest::newRow("a transcript of a rack")
        << words("--device 140201.01.02.03 --transcript t.txt") << R::Error << 0 << false << 0 << 0;
    QTest::newRow("a transcript of a replay")
        << words("--replay wire.txt --transcript t.txt") << R::Error << 0 << false << 0 << 0;
    QTest::newRow("a link for a rack") << words("--link /tmp/ttyAIS --device 140201.01.02.03") << R::Error << 0 << false
                                       << 0 << 0;
    QTest::newRow("a port folder without a rack") << words("--port-folder /tmp") << R::Error << 0 << false << 0 << 0;
    QTest::newRow("openers without a rack") << words("--openers o.txt") << R::Error << 0 << false << 0 << 0;
}

void SimParsingTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(sim::ParseResult, result);
    QFETCH(int, lineRate);
    QFETCH(bool, fileStartNever);
    QFETCH(int, fileChatterMs);
    QFETCH(int, refuseThenAcceptMs);

    // This builds argv the same way parseWords does, but keeps the error text so it can be checked
    // as well.
    std::vector<std::string> words { "ais-transceiver-sim" };
    for (const QString &argument : arguments)
        words.push_back(argument.toStdString());
    std::vector<const char *> argv;
    for (const std::string &word : words)
        argv.push_back(word.c_str());
    sim::CommandLine line;
    std::string error;
    QCOMPARE(sim::parseCommandLine(int(argv.size()), argv.data(), line, error), result);
    // A refused command line must always explain itself. The option fields are compared only when
    // the result is Run.
    if (result != sim::ParseResult::Run) {
        QVERIFY(!error.empty());
        return;
    }
    QCOMPARE(line.options.lineRate, lineRate);
    QCOMPARE(line.options.fileStartNever, fileStartNever);
    QCOMPARE(line.options.fileChatterMs, fileChatterMs);
    QCOMPARE(line.options.refuseThenAcceptMs, refuseThenAcceptMs);
}

void SimParsingTest::helpNamesLineAndFileOptions()
{
    const QByteArray help = QByteArray::fromStdString(sim::usage("ais-transceiver-sim"));
    // Each needle includes its value word, or a trailing blank for a switch. A usage line that
    // names the option with a different value word therefore fails the check.
    for (const char *option :
         { "--line-rate BAUD", "--file-start-never ", "--file-chatter MS", "--refuse-then-accept MS" })
        QVERIFY2(help.contains(option), option);
}

void SimParsingTest::faultOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("knobs"); // empty: the line is refused

    const auto words = [](const char *line) { return QString::fromLatin1(line).split(QLatin1Char(' ')); };
    // An empty knob string means refused, except in this row, where the arguments are empty too
    // and the expected result is a plain Run.
    QTest::newRow("none") << QStringList() << QString();
    QTest::newRow("line faults with their seed")
        << words("--corrupt-rate 0.05 --drop-rate=.2 --ack-lost-rate 1 --ack-garbled-rate 0.5 --fault-seed 9")
        << "corrupt=0.05 drop=0.2 ack-lost=1 ack-garbled=0.5 seed=9";
    QTest::newRow("receiver that cancels, EOTs lost")
        << words("--cancel-after 3 --eot-lost 2") << "cancel=3 eot-lost=2";
    QTest::newRow("vanishing after lines, back later")
        << words("--vanish lines:4 --return-after 500 --link /tmp/ttyAIS")
        << "vanish=lines:4 return=500 link=/tmp/ttyAIS";
    QTest::newRow("vanishing in the handshake") << words("--vanish=modem-blocks:0") << "vanish=modem-blocks:0";
    // A moment given without a count reads back with count 0.
    QTest::newRow("vanishing on an announcement") << words("--vanish announcement") << "vanish=announcement:0";
    QTest::newRow("garbage on the application port, a modem that stays in its reset")
        << words("--long-lines 10240 --binary-noise --reset-never-ends")
        << "reset-never-ends long-lines=10240 binary-noise";
    QTest::newRow("rate above 1") << words("--corrupt-rate 1.5") << QString();
    QTest::newRow("rate that is no number") << words("--drop-rate 0.1.2") << QString();
    QTest::newRow("negative rate") << words("--ack-lost-rate -0.1") << QString();
    QTest::newRow("unknown moment") << words("--vanish later") << QString();
    // The boot moment takes no count, so adding ":2" is refused rather than ignored.
    QTest::newRow("count for a moment that has none") << words("--vanish boot:2") << QString();
    QTest::newRow("count that is no number") << words("--vanish file-blocks:x") << QString();
}

void SimParsingTest::faultOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, knobs);
    sim::CommandLine line;
    const sim::ParseResult result = parseWords(arguments, line);
    // Refusal is inferred from the two columns together, so the "none" row expects Run and an
    // empty knob string.
    const bool refused = knobs.isEmpty() && !arguments.isEmpty();
    QCOMPARE(result, refused ? sim::ParseResult::Error : sim::ParseResult::Run);
    // The knobs are compared only after a successful parse. For refused lines the options hold no
    // meaning.
    if (!refused)
        QCOMPARE(faultKnobs(line.options), knobs);
}

void SimParsingTest::helpNamesFaultOptions()
{
    const QByteArray help = QByteArray::fromStdString(sim::usage("ais-transceiver-sim"));
    for (const char *option :
         { "--corrupt-rate P", "--drop-rate P", "--ack-lost-rate P", "--ack-garbled-rate P", "--fault-seed N",
           "--cancel-after N", "--eot-lost K", "--vanish MOMENT[:N]", "--return-after MS", "--link PATH",
           "--reset-never-ends ", "--long-lines BYTES", "--binary-noise ", "--nak-first K" })
        QVERIFY2(help.contains(option), option);
}

// The runner uses a QCoreApplication only, since none of these parsers need a GUI.
QTEST_GUILESS_MAIN(SimParsingTest)
#include "tst_simparsing.moc"
