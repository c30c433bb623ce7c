/*
 * Runs the bundle tool's file commands (make-cfg, show-cfg, protect, unprotect) and its argument
 * handling, then checks the exit status, the standard error text and the files left on disk. Each
 * test writes its inputs into a fresh temporary folder, runs the tool through runTool and compares
 * the results with files built separately by ConfigFiles. Where it can, it also compares them with
 * what ModemConfiguration's reader and wireless preparation produce. initTestCase sets up the
 * settings folder once, and init replaces the working folder before every row. Failing runs start
 * with a sentinel output file, which must survive unchanged.
 */
#include "modemcfg/modemconfiguration.h"
#include "tests/bundle/bundletesthelpers.h"
#include "tests/support/configfiles.h"
#include "tests/support/isolatedsettings.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace bundletest;

namespace {

// Default part number for make-cfg. It is one of the two numbers the reader in cfgRoundTrip
// accepts, so files made with it load as accepted.
const QByteArray kPartA = "KX7730215548";
// Sentinel placed where an output file would go, so a refused run can be shown to leave that file
// byte for byte as it was.
const QByteArray kEarlierOutput = "earlier output";
// Long enough for the program to start and answer under the sanitizers on a
// loaded machine.
constexpr int kProgramBoundMs = 30000;

// The settings as the list's lines, written here from the fields the reader
// gave, independently of the tool's own printing.
QByteArrayList listLines(const std::vector<ModemSetting> &settings)
{
    // Rebuilds each parsed setting in the list's own layout name|kind|param1|param2|flag|value, so
    // it can be compared line for line with the expected rows.
    QByteArrayList lines;
    for (const ModemSetting &s : settings) {
        // Only kind 1 prints textValue; every other kind, including 2 in the data, prints
        // intValue. For example, kind 0 with intValue 5 gives "...|5".
        const QByteArray value = s.kind == 1 ? QByteArray::fromStdString(s.textValue) : QByteArray::number(s.intValue);
        // The flag is printed as "1" or "0", matching how the list writes it, so a parsed true
        // flag compares equal to the text "1".
        lines.append(QByteArray::fromStdString(s.name) + '|' + QByteArray::number(s.kind) + '|'
                     + QByteArray::number(s.param1) + '|' + QByteArray::number(s.param2) + '|' + (s.flag ? "1" : "0")
                     + '|' + value);
    }
    return lines;
}

// The lines of show-cfg's output that are settings, not remarks.
QByteArrayList settingLinesOf(const QByteArray &shown)
{
    // Keeps the order show-cfg printed the settings in, so the comparison also checks their order.
    QByteArrayList lines;
    for (const QByteArray &line : shown.split('\n')) {
        // Drops empty pieces and lines starting with '#'. The empty piece after the final '\n' of
        // split() is dropped the same way.
        if (!line.isEmpty() && !line.startsWith('#'))
            lines.append(line);
    }
    return lines;
}

// Turns each expected line into its fields by splitting at every '|'. The error table shows that
// '|' in a name or text is refused, so six fields per setting is exact here.
QList<QByteArrayList> rowsOf(const QByteArrayList &lines)
{
    QList<QByteArrayList> rows;
    for (const QByteArray &line : lines)
        rows.append(line.split('|'));
    // The result is what ConfigFiles::cfgFile takes as its rows.
    return rows;
}

} // namespace

// Qt Test fixture. Each private slot is a test, and each slot ending in _data supplies that test's
// rows.
class TestBundleFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cfgRoundTrip_data();
    void cfgRoundTrip();
    void settingsListErrors_data();
    void settingsListErrors();
    void partNumber_data();
    void partNumber();
    void showCfgRejects_data();
    void showCfgRejects();
    void wirelessRoundTrip_data();
    void wirelessRoundTrip();
    void protectRefuses_data();
    void protectRefuses();
    void unprotectRefusesAPlainFile();
    void unprotectWritesForTheOwnerOnly_data();
    void unprotectWritesForTheOwnerOnly();
    void outputIsTheInput_data();
    void outputIsTheInput();
    void standardOutputFull_data();
    void standardOutputFull();
    void outputFolderMissing();
    void usageErrors_data();
    void usageErrors();
    void helpAndVersion();

private:
    // Resolves a name inside the current row's temporary folder. It is valid only after init has
    // created dir.
    QString path(const QString &name) const { return dir->filePath(name); }

    // Lives as long as the fixture, so the folder handed to isolateIn stays in place for every
    // test.
    QTemporaryDir settingsDir;
    // Held by pointer so init can replace it. The old QTemporaryDir is destroyed, which removes
    // its folder, and the next row starts empty.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestBundleFiles::initTestCase()
{
    QVERIFY(settingsDir.isValid());
    // Called once, before the first test, with the folder that outlives all tests.
    testsettings::isolateIn(settingsDir.path());
}

void TestBundleFiles::init()
{
    // Runs before every row of every test. settingsListErrors relies on the fresh folder holding
    // nothing but its two files.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestBundleFiles::cfgRoundTrip_data()
{
    QTest::addColumn<QByteArray>("list");
    // Expected settings after parsing, in the same name|kind|param1|param2|flag|value layout that
    // listLines and show-cfg use.
    QTest::addColumn<QByteArrayList>("settings"); // as the list states them

    QTest::newRow("integer and string settings")
        << QByteArray("TXPOWER|0|48|128|1|5\nSHIPNAME|1|16|64|0|SEA WOLF\n")
        << QByteArrayList { "TXPOWER|0|48|128|1|5", "SHIPNAME|1|16|64|0|SEA WOLF" };
    // Remarks, blank and space-only lines, indented remarks and CR LF endings are all dropped, and
    // a last line without '\n' still counts.
    QTest::newRow("remarks, blank lines, CR LF, no last line end")
        << QByteArray("# ship\r\n\r\n   \nTXPOWER|0|48|128|1|5\r\n  # indented remark\nMMSI|0|0|0|0|235000000")
        << QByteArrayList { "TXPOWER|0|48|128|1|5", "MMSI|0|0|0|0|235000000" };
    // Text is kept exactly, including leading and trailing blanks and quote marks.
    QTest::newRow("text kept exactly") << QByteArray("NOTE|1|0|0|1| a, b \"c\" \n")
                                       << QByteArrayList { "NOTE|1|0|0|1| a, b \"c\" " };
    // An empty text after the last '|' is a valid setting, not a missing field.
    QTest::newRow("empty text") << QByteArray("CALLSIGN|1|0|0|0|\n") << QByteArrayList { "CALLSIGN|1|0|0|0|" };
    // Both extremes of a signed 32-bit integer must survive in the params and in the value.
    QTest::newRow("32-bit limits") << QByteArray("LOW|0|-2147483648|2147483647|0|-2147483648\n")
                                   << QByteArrayList { "LOW|0|-2147483648|2147483647|0|-2147483648" };
    // A kind other than 0 and 1 passes through, and its value is read as an integer.
    QTest::newRow("kind 2 carried") << QByteArray("SPARE|2|0|0|0|7\n") << QByteArrayList { "SPARE|2|0|0|0|7" };
    // A byte order mark at the very start of the list is dropped rather than kept in the first
    // name. Non-ASCII UTF-8 bytes in the text are kept.
    QTest::newRow("UTF-8") << QByteArray("\xEF\xBB\xBFHOME|1|0|0|0|\xC3\x86r\xC3\xB8\n")
                           << QByteArrayList { "HOME|1|0|0|0|\xC3\x86r\xC3\xB8" };
    // 255 bytes is the longest name accepted; the error table refuses 256.
    QTest::newRow("255-byte name") << QByteArray(255, 'N') + "|0|0|0|0|1\n"
                                   << QByteArrayList { QByteArray(255, 'N') + "|0|0|0|0|1" };
    // A list with only remarks still yields a valid file, with no settings.
    QTest::newRow("no settings") << QByteArray("# nothing yet\n") << QByteArrayList {};
}

// make-cfg writes what the independent writer writes; show-cfg prints the
// settings back, and the updater's reader loads the same ones.
void TestBundleFiles::cfgRoundTrip()
{
    // Fetch order and types must match the columns declared in cfgRoundTrip_data.
    QFETCH(QByteArray, list);
    QFETCH(QByteArrayList, settings);

    QVERIFY(writeFile(path(QStringLiteral("settings.txt")), list));
    const ToolRun make
        = runTool({ QStringLiteral("make-cfg"), path(QStringLiteral("settings.txt")), path(QStringLiteral("modem.cfg")),
                    QStringLiteral("--part-number"), QString::fromLatin1(kPartA) });
    QCOMPARE(make.exit, 0);
    // The file must equal one built from the same rows by ConfigFiles, with "\n" passed as the
    // line ending, so the tool's writer is checked against a separate one.
    QCOMPARE(contentsOf(path(QStringLiteral("modem.cfg"))),
             ConfigFiles::cfgFile(kPartA, rowsOf(settings), std::nullopt, "\n"));

    const ToolRun show = runTool({ QStringLiteral("show-cfg"), path(QStringLiteral("modem.cfg")) });
    QCOMPARE(show.exit, 0);
    // show-cfg must print exactly the settings, in order. Its remark lines are filtered out first.
    QCOMPARE(settingLinesOf(show.out), settings);
    // The part-number line is a remark, so settingLinesOf removed it above. It is checked here
    // separately.
    QVERIFY(show.out.contains("# part number KX7730215548, accepted"));

    // The reader is given both factory part numbers, so a file made with kPartA must load as
    // accepted.
    ModemConfiguration reader(kDefaultConfigFileKey, { "KX7730215548", "KX7730215549" });
    QVERIFY(reader.load(path(QStringLiteral("modem.cfg")).toStdString()));
    QVERIFY(reader.partNumberAccepted());
    // The updater's own parser must yield the same fields, printed by listLines rather than by the
    // tool.
    QCOMPARE(listLines(reader.settings), settings);

    // show-cfg's output is itself a list make-cfg takes.
    QVERIFY(writeFile(path(QStringLiteral("shown.txt")), show.out));
    // show-cfg's remarks are skipped when the output is read back as a list, so the rebuilt file
    // must match the first one byte for byte.
    QCOMPARE(runTool({ QStringLiteral("make-cfg"), path(QStringLiteral("shown.txt")), path(QStringLiteral("again.cfg")),
                       QStringLiteral("--part-number"), QString::fromLatin1(kPartA) })
                 .exit,
             0);
    QCOMPARE(contentsOf(path(QStringLiteral("again.cfg"))), contentsOf(path(QStringLiteral("modem.cfg"))));
}

void TestBundleFiles::settingsListErrors_data()
{
    QTest::addColumn<QByteArray>("list");
    // The message must name the file and the physical line, counting remark and blank lines.
    QTest::addColumn<QString>("error"); // with the file's name and the line number

    const QByteArray good = "TXPOWER|0|48|128|1|5\n";
    QTest::newRow("name holding #") << good + "A#B|0|0|0|0|1\n"
                                    << QStringLiteral("settings.txt:2: the name holds \"#\"");
    QTest::newRow("name holding |") << "# r\n" + good + "A|B|0|0|0|0|1\n"
                                    << QStringLiteral("settings.txt:3: has 7 fields where a setting has 6");
    // Text cannot hold '|', because the splitting gives it a seventh field.
    QTest::newRow("text holding |") << QByteArray("NOTE|1|0|0|0|a|b\n")
                                    << QStringLiteral("settings.txt:1: has 7 fields where a setting has 6");
    // '#' is refused inside a value as well as inside a name.
    QTest::newRow("text holding #") << QByteArray("NOTE|1|0|0|0|a # b\n")
                                    << QStringLiteral("settings.txt:1: the value holds \"#\"");
    // A missing value is a field count error, not an empty text.
    QTest::newRow("too few fields") << QByteArray("TXPOWER|0|48|128|1\n")
                                    << QStringLiteral("settings.txt:1: has 5 fields where a setting has 6");
    // One byte past the 255-byte limit of the "255-byte name" round-trip row.
    QTest::newRow("name over 255 bytes") << QByteArray(256, 'N') + "|0|0|0|0|1\n"
                                         << QStringLiteral("settings.txt:1: the name is longer than 255 bytes");
    // Text values have the same 255-byte limit as names.
    QTest::newRow("text over 255 bytes") << "NOTE|1|0|0|0|" + QByteArray(256, 'v') + '\n'
                                         << QStringLiteral("settings.txt:1: the value is longer than 255 bytes");
    // A CR is accepted only as part of a CR LF line end. A CR anywhere else on the line is
    // refused.
    QTest::newRow("CR inside") << QByteArray("NOTE|1|0|0|0|a\rb\n")
                               << QStringLiteral("settings.txt:1: holds a carriage return inside");
    // The value is one above the largest signed 32-bit integer, so it is rejected, not wrapped.
    QTest::newRow("integer beyond 32 bits") << QByteArray("BIG|0|0|0|0|2147483648\n")
                                            << QStringLiteral("settings.txt:1: the value \"2147483648\" is not a whole "
                                                              "number that fits 32 bits");
    // The kind field must be numeric; a type word such as "int" is refused.
    QTest::newRow("kind not a number") << QByteArray("A|int|0|0|0|1\n")
                                       << QStringLiteral("settings.txt:1: the kind \"int\" is not a whole number");
    // Numbers are not trimmed: a leading blank makes the field invalid.
    QTest::newRow("blank before a number")
        << QByteArray("A|0| 48|0|0|1\n") << QStringLiteral("settings.txt:1: PARAM1 \" 48\" is not a whole number");
    // The flag is strictly 0 or 1, so 2 is refused even though it is a whole number.
    QTest::newRow("flag 2") << QByteArray("A|0|0|0|2|1\n")
                            << QStringLiteral("settings.txt:1: the flag \"2\" is neither 0 nor 1");
    // A line starting with '|' has an empty name, which is refused.
    QTest::newRow("empty name") << QByteArray("|0|0|0|0|1\n") << QStringLiteral("settings.txt:1: the name is empty");
    // Two lists saved with a mark and joined: printed first, the name would lose it.
    QTest::newRow("byte order mark starting a later line")
        << "\xEF\xBB\xBF" + good + "\xEF\xBB\xBFMMSI|0|0|0|0|235000000\n"
        << QStringLiteral("settings.txt:2: the name begins with a byte order mark (U+FEFF)");
    QTest::newRow("every bad line named")
        << QByteArray("A|x|0|0|0|1\nB|0|0|0|0|1\nC|0|0|0|9|1\n") << QStringLiteral("settings.txt:3: the flag \"9\"");
}

// Each error names its line; nothing is written, and an earlier output stays.
void TestBundleFiles::settingsListErrors()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, error);

    // Fetching both columns first means each row's list is written fresh into the row's empty
    // folder.
    QVERIFY(writeFile(path(QStringLiteral("settings.txt")), list));
    // Sentinel output; the refused run must not replace or truncate it.
    QVERIFY(writeFile(path(QStringLiteral("modem.cfg")), kEarlierOutput));
    const ToolRun run
        = runTool({ QStringLiteral("make-cfg"), path(QStringLiteral("settings.txt")), path(QStringLiteral("modem.cfg")),
                    QStringLiteral("--part-number"), QString::fromLatin1(kPartA) });
    // Content errors exit with status 1; usage mistakes use 2, as usageErrors checks.
    QCOMPARE(run.exit, 1);
    // The expected text may be a prefix of the full message, as in the last row. contains()
    // accepts a partial match.
    QVERIFY2(run.err.contains(error.toUtf8()), run.err.constData());
    // Nothing was written over the earlier output.
    QCOMPARE(contentsOf(path(QStringLiteral("modem.cfg"))), kEarlierOutput);
    // Hidden files are counted too, so any leftover temporary file would push the count past
    // settings.txt and modem.cfg.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestBundleFiles::partNumber_data()
{
    QTest::addColumn<QString>("partNumber");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<QString>("message");

    const QStringList none;
    const QStringList targetAccepts { QStringLiteral("--accepted-by-target") };
    // The second factory number is accepted without any option and gives no message.
    QTest::newRow("the other factory number") << QStringLiteral("KX7730215549") << none << 0 << QString();
    // A foreign number is refused. The message names the accepted numbers and the option that
    // would allow writing anyway.
    QTest::newRow("foreign: refused")
        << QStringLiteral("ZZ0000000001") << none << 1
        << QStringLiteral("this updater accepts only part numbers KX7730215548, KX7730215549 and would refuse a file "
                          "for ZZ0000000001; nothing written (--accepted-by-target writes it");
    // With --accepted-by-target the same foreign number is written, but standard error still
    // carries a warning.
    QTest::newRow("foreign, the target set up for it: written, with a warning")
        << QStringLiteral("ZZ0000000001") << targetAccepts << 0
        << QStringLiteral("warning: this updater accepts only part numbers KX7730215548, KX7730215549");
    // The option is harmless when the number is already accepted.
    QTest::newRow("accepted, the target option needless")
        << QStringLiteral("KX7730215548") << targetAccepts << 0 << QString();
    // An empty part number is refused outright.
    QTest::newRow("empty") << QString() << none << 1 << QStringLiteral("the part number is empty");
    QTest::newRow("holding |") << QStringLiteral("KX|1") << none << 1 << QStringLiteral("the part number holds \"|\"");
    // --accepted-by-target lifts only the acceptance check: a '#' in the number is still refused.
    QTest::newRow("holding #") << QStringLiteral("KX#1") << targetAccepts << 1
                               << QStringLiteral("the part number holds \"#\"");
}

void TestBundleFiles::partNumber()
{
    QFETCH(QString, partNumber);
    QFETCH(QStringList, options);
    QFETCH(int, exitStatus);
    QFETCH(QString, message);

    // A single known setting, so the expected file below can be built from one fixed row.
    QVERIFY(writeFile(path(QStringLiteral("settings.txt")), "TXPOWER|0|48|128|1|5\n"));
    QVERIFY(writeFile(path(QStringLiteral("modem.cfg")), kEarlierOutput));
    // The row's options are appended after the required arguments.
    const ToolRun run
        = runTool(QStringList { QStringLiteral("make-cfg"), path(QStringLiteral("settings.txt")),
                                path(QStringLiteral("modem.cfg")), QStringLiteral("--part-number"), partNumber }
                  + options);
    QCOMPARE(run.exit, exitStatus);
    // An empty expected message matches any standard error, so rows without one check only the
    // status and the file.
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // On a refusal the sentinel must remain, and there is no written file to compare.
    if (exitStatus != 0) {
        QCOMPARE(contentsOf(path(QStringLiteral("modem.cfg"))), kEarlierOutput);
        return;
    }
    // Written files carry the given part number, even a foreign one, with the one TXPOWER row.
    QCOMPARE(
        contentsOf(path(QStringLiteral("modem.cfg"))),
        ConfigFiles::cfgFile(partNumber.toUtf8(), { { "TXPOWER", "0", "48", "128", "1", "5" } }, std::nullopt, "\n"));
}

void TestBundleFiles::showCfgRejects_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");

    const QList<QByteArrayList> rows = { { "TXPOWER", "0", "48", "128", "1", "5" } };
    // Builds an otherwise valid file whose checksum is the correct value with its lowest bit
    // flipped. For example, 1000 becomes 1001, so only the checksum check can refuse it.
    QTest::newRow("checksum off by one") << ConfigFiles::cfgFile(
        kPartA, rows,
        QByteArray::number(
            ConfigFiles::checksumThroughHash(ConfigFiles::cfgText(kPartA, rows))
            ^ 1)) << QStringLiteral("modem.cfg is not a modem configuration the updater would load (checksum)");
    // The fields of a configuration with no checksum at all, which needs a different message from
    // a wrong checksum.
    QTest::newRow("plain text") << QByteArray("KX7730215548|TXPOWER|0|48|128|1|5|")
                                << QStringLiteral("would load (no checksum)");
    // An empty file has its own reason in the message.
    QTest::newRow("empty") << QByteArray() << QStringLiteral("would load (empty)");
}

void TestBundleFiles::showCfgRejects()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);

    QVERIFY(writeFile(path(QStringLiteral("modem.cfg")), file));
    const ToolRun run = runTool({ QStringLiteral("show-cfg"), path(QStringLiteral("modem.cfg")) });
    // Refusal exits with status 1, the same as make-cfg's content errors.
    QCOMPARE(run.exit, 1);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // When refused, show-cfg prints nothing on standard output, not even a partial listing.
    QCOMPARE(run.out, QByteArray());
}

void TestBundleFiles::wirelessRoundTrip_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("header");
    // Each '\n' in the body becomes "\r\n" in the prepared file.
    QTest::addColumn<QByteArray>("prepared"); // what the module receives
    QTest::addColumn<bool>("warned");

    // LF lines are the plain case: no warning, and each line end becomes CR LF when prepared.
    QTest::newRow("LF lines") << QByteArray("a=1\nb=2\n") << QStringLiteral("net v1") << QByteArray("a=1\r\nb=2\r\n")
                              << false;
    // The CR already in the body is kept as data, so each line end is prepared as "\r\r\n".
    // protect warns about it but still succeeds.
    QTest::newRow("CR LF lines kept, with a warning")
        << QByteArray("a=1\r\nb=2\r\n") << QStringLiteral("net v1") << QByteArray("a=1\r\r\nb=2\r\r\n") << true;
    // No trailing line end is added, so "a=1" is prepared unchanged.
    QTest::newRow("no last line end") << QByteArray("a=1") << QStringLiteral("h") << QByteArray("a=1") << false;
    // An empty header is allowed and is stored as zero bytes.
    QTest::newRow("empty header") << QByteArray("a=1\n") << QString() << QByteArray("a=1\r\n") << false;
    // The header is stored as UTF-8, and non-ASCII text survives the body round trip.
    QTest::newRow("UTF-8") << QByteArray("name=\xC3\x86r\xC3\xB8\n") << QStringLiteral("h\u00E9")
                           << QByteArray("name=\xC3\x86r\xC3\xB8\r\n") << false;
}

// protect writes what the independent writer writes; unprotect gives the body
// back exactly; the updater's preparation sends it with CR LF.
void TestBundleFiles::wirelessRoundTrip()
{
    // The four fetches must match the column types declared in wirelessRoundTrip_data.
    QFETCH(QByteArray, body);
    QFETCH(QString, header);
    QFETCH(QByteArray, prepared);
    QFETCH(bool, warned);

    QVERIFY(writeFile(path(QStringLiteral("net.txt")), body));
    const ToolRun protect = runTool({ QStringLiteral("protect"), path(QStringLiteral("net.txt")),
                                      path(QStringLiteral("net.cfg")), QStringLiteral("--header"), header });
    QCOMPARE(protect.exit, 0);
    // The warning must appear exactly when the row expects it: a missing warning and an unexpected
    // one both fail.
    QCOMPARE(protect.err.contains("warning: "), warned);
    // protect's output must equal the separately built protected file for the same header bytes
    // and body.
    QCOMPARE(contentsOf(path(QStringLiteral("net.cfg"))), ConfigFiles::protectedWirelessFile(header.toUtf8(), body));

    const ToolRun unprotect
        = runTool({ QStringLiteral("unprotect"), path(QStringLiteral("net.cfg")), path(QStringLiteral("back.txt")) });
    QCOMPARE(unprotect.exit, 0);
    // unprotect returns the body byte for byte, CR LF rows included.
    QCOMPARE(contentsOf(path(QStringLiteral("back.txt"))), body);
    // unprotect reports the header on standard output, not inside the body file.
    QVERIFY2(unprotect.out.contains("header: " + header.toUtf8()), unprotect.out.constData());

    // No accepted part numbers are given, and preparation of the wireless file must still succeed.
    const ModemConfiguration updater(kDefaultConfigFileKey, {});
    // Preparation reads the protected file and writes the payload that goes to the module into
    // wcdf.tmp.
    QCOMPARE(updater.prepareWirelessConfig(path(QStringLiteral("net.cfg")).toStdString(),
                                           path(QStringLiteral("wcdf.tmp")).toStdString()),
             PreparedConfig::Prepared);
    QCOMPARE(contentsOf(path(QStringLiteral("wcdf.tmp"))), prepared);
}

void TestBundleFiles::protectRefuses_data()
{
    QTest::addColumn<QByteArray>("body"); // "<folder>": the input is a folder; "<none>": there is none
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("message");

    // '#' anywhere in the configuration text is refused.
    QTest::newRow("body holding #") << QByteArray("a=1 # remark\n") << QStringLiteral("h")
                                    << QStringLiteral("the configuration text holds \"#\"");
    // The header is checked for '#' the same way as the body.
    QTest::newRow("header holding #") << QByteArray("a=1\n") << QStringLiteral("v#2")
                                      << QStringLiteral("the header holds \"#\"");
    // An empty input is refused, so the module is never sent an empty file.
    QTest::newRow("empty input") << QByteArray() << QStringLiteral("h")
                                 << QStringLiteral("is empty: the module would be sent an empty file");
    QTest::newRow("missing input") << QByteArray("<none>") << QStringLiteral("h") << QStringLiteral("does not exist");
    // The "<folder>" marker puts a folder where the input file should be.
    QTest::newRow("input is a folder") << QByteArray("<folder>") << QStringLiteral("h")
                                       << QStringLiteral("is not a plain file");
}

void TestBundleFiles::protectRefuses()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, header);
    QFETCH(QString, message);

    const QString input = path(QStringLiteral("net.txt"));
    // The markers from the body column choose the input: a folder, no file at all, or a file
    // holding the body.
    if (body == "<folder>")
        QVERIFY(QDir().mkpath(input));
    else if (body != "<none>")
        QVERIFY(writeFile(input, body));
    // Sentinel output; each refusal must leave it unchanged.
    QVERIFY(writeFile(path(QStringLiteral("net.cfg")), kEarlierOutput));
    const ToolRun run = runTool(
        { QStringLiteral("protect"), input, path(QStringLiteral("net.cfg")), QStringLiteral("--header"), header });
    // These refusals use status 1, not the usage status 2.
    QCOMPARE(run.exit, 1);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    QCOMPARE(contentsOf(path(QStringLiteral("net.cfg"))), kEarlierOutput);
}

void TestBundleFiles::unprotectRefusesAPlainFile()
{
    // A plain file without protection. unprotect refuses it instead of copying it through as clear
    // text.
    QVERIFY(writeFile(path(QStringLiteral("net.cfg")), "a=1\n"));
    QVERIFY(writeFile(path(QStringLiteral("back.txt")), kEarlierOutput));
    const ToolRun run
        = runTool({ QStringLiteral("unprotect"), path(QStringLiteral("net.cfg")), path(QStringLiteral("back.txt")) });
    QCOMPARE(run.exit, 1);
    // The message also tells what the updater would do with such a file.
    QVERIFY2(run.err.contains("is not a valid protected file (no checksum): the updater would send it as it is"),
             run.err.constData());
    // The earlier output is left untouched.
    QCOMPARE(contentsOf(path(QStringLiteral("back.txt"))), kEarlierOutput);
}

void TestBundleFiles::unprotectWritesForTheOwnerOnly_data()
{
    QTest::addColumn<bool>("earlierOutput"); // a readable file of the same name is there before

    QTest::newRow("new output") << false;
    // Mode 0646 (owner read and write, group read, others read and write). The replaced file must
    // not keep those bits.
    QTest::newRow("over a world-readable earlier output") << true;
}

// The clear text carries the network's keys: the group and others may not read
// it, whatever the umask and whatever file it replaces.
void TestBundleFiles::unprotectWritesForTheOwnerOnly()
{
    QFETCH(bool, earlierOutput);

    const QString output = path(QStringLiteral("net.txt"));
    // A valid protected file whose body stands for network keys.
    QVERIFY(writeFile(path(QStringLiteral("net.cfg")), ConfigFiles::protectedWirelessFile("net v1", "key=secret\n")));
    if (earlierOutput) {
        QVERIFY(writeFile(output, kEarlierOutput));
        // Gives the existing output group and other access. If the tool reused the existing file's
        // mode, the check at the end would fail.
        QVERIFY(QFile::setPermissions(
            output, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther));
    }
    // Under umask 022 a new file would normally be 0644, so a result of 0600 shows the tool
    // narrows the mode itself. The previous mask is restored right after the run.
    const mode_t previousMask = ::umask(022);
    const ToolRun run = runTool({ QStringLiteral("unprotect"), path(QStringLiteral("net.cfg")), output });
    ::umask(previousMask);
    QCOMPARE(run.exit, 0);
    // The clear text is written in full before its mode is checked.
    QCOMPARE(contentsOf(output), QByteArray("key=secret\n"));
    struct stat written;
    QCOMPARE(::stat(QFile::encodeName(output).constData(), &written), 0);
    // Only the permission bits are compared: read and write for the owner, nothing for the group
    // or others.
    QCOMPARE(written.st_mode & 0777, mode_t(0600));
}

void TestBundleFiles::outputIsTheInput_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("naming"); // how the output names the input

    // One entry per command that writes a file, with an input the command would otherwise accept.
    struct Command
    {
        const char *name;
        QByteArray input;
        QStringList options;
    };
    // unprotect's input is a real protected file, so any refusal can only come from the output
    // naming its own input.
    const QList<Command> commands = {
        { "make-cfg", "TXPOWER|0|48|128|1|5\n", { QStringLiteral("--part-number"), QString::fromLatin1(kPartA) } },
        { "protect", "a=1\n", { QStringLiteral("--header"), QStringLiteral("h") } },
        { "unprotect", ConfigFiles::protectedWirelessFile("h", "a=1\n"), {} },
    };
    // Three commands times four namings give twelve rows, each titled "command, naming".
    for (const Command &command : commands) {
        for (const char *naming : { "same path", "through ./", "symbolic link", "hard link" })
            QTest::addRow("%s, %s", command.name, naming)
                << QString::fromLatin1(command.name) << command.input << command.options << QString::fromLatin1(naming);
    }
}

// Refused before anything is read or written: the input stays as it was.
void TestBundleFiles::outputIsTheInput()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, options);
    QFETCH(QString, naming);

    const QString inputPath = path(QStringLiteral("same.txt"));
    QVERIFY(writeFile(inputPath, input));
    // "same path" keeps the output identical to the input path.
    QString output = inputPath;
    if (naming == QLatin1String("through ./")) {
        // A "./" component makes the two strings differ while they name the same file.
        output = dir->path() + QStringLiteral("/./same.txt");
    } else if (naming == QLatin1String("symbolic link")) {
        output = path(QStringLiteral("link.txt"));
        // A symbolic link makes a second name that resolves to the input.
        QVERIFY(QFile::link(inputPath, output));
    } else if (naming == QLatin1String("hard link")) {
        output = path(QStringLiteral("link.txt"));
        // A hard link is a second name for the same file with no link to follow, so only a
        // comparison of the files themselves, not their paths, can detect it.
        QCOMPARE(::link(QFile::encodeName(inputPath).constData(), QFile::encodeName(output).constData()), 0);
    }
    const ToolRun run = runTool(QStringList { command, inputPath, output } + options);
    // Same-file outputs exit with status 2, the same status as usage errors.
    QCOMPARE(run.exit, 2);
    QVERIFY2(run.err.contains("are the same file: the output would replace its input; nothing written"),
             run.err.constData());
    // The input's bytes are unchanged, so nothing was truncated before the refusal.
    QCOMPARE(contentsOf(inputPath), input);
}

void TestBundleFiles::standardOutputFull_data()
{
    QTest::addColumn<QStringList>("arguments");

    // "<dir>" stands for the row's folder and is substituted in the test once dir exists.
    QTest::newRow("check of a bundle without fault")
        << QStringList { QStringLiteral("check"), QStringLiteral("<dir>") };
    QTest::newRow("check --json") << QStringList { QStringLiteral("check"), QStringLiteral("<dir>"),
                                                   QStringLiteral("--json") };
    QTest::newRow("show-cfg") << QStringList { QStringLiteral("show-cfg"), QStringLiteral("<dir>/modem.cfg") };
    // --help also writes to standard output, so it must report a failed write too.
    QTest::newRow("--help") << QStringList { QStringLiteral("--help") };
}

// The real program, its standard output on a device that is always full: a
// lost report is not a success.
void TestBundleFiles::standardOutputFull()
{
    QFETCH(QStringList, arguments);

    // Skipped rather than failed where the device is not available.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("this system has no /dev/full");
    // Prepares the row's folder so that check sees a bundle without faults.
    QVERIFY(writeFile(path(QStringLiteral("UpdateFiles/")), QByteArray()));
    // A valid configuration, so show-cfg would succeed if its output could be written.
    QVERIFY(writeFile(path(QStringLiteral("modem.cfg")),
                      ConfigFiles::cfgFile(kPartA, { { "TXPOWER", "0", "48", "128", "1", "5" } })));
    // The placeholder is replaced inside each argument, so "<dir>/modem.cfg" becomes a full path.
    arguments.replaceInStrings(QStringLiteral("<dir>"), dir->path());
    QProcess tool;
    // Every write to /dev/full fails with "no space", so the tool's reports cannot be delivered.
    tool.setStandardOutputFile(QStringLiteral("/dev/full"));
    const QString emulator = QStringLiteral(AIS_PROGRAM_EMULATOR);
    // With an empty emulator setting the program runs directly. Otherwise the program becomes the
    // emulator's first argument.
    if (emulator.isEmpty())
        tool.start(QStringLiteral(AIS_BUNDLE_PROGRAM), arguments);
    else
        tool.start(emulator, QStringList { QStringLiteral(AIS_BUNDLE_PROGRAM) } + arguments);
    // Bounded wait; a hung program fails the test instead of blocking it.
    QVERIFY(tool.waitForFinished(kProgramBoundMs));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    // Status 1 even though the command itself would succeed: a lost report is counted as a
    // failure.
    QCOMPARE(tool.exitCode(), 1);
    // Standard error is not redirected, so the tool can still explain the failure there.
    const QByteArray said = tool.readAllStandardError();
    QVERIFY2(said.contains("ais-bundle: cannot write the standard output"), said.constData());
}

void TestBundleFiles::outputFolderMissing()
{
    QVERIFY(writeFile(path(QStringLiteral("settings.txt")), "TXPOWER|0|48|128|1|5\n"));
    // The parent folder does not exist, so the output cannot be created.
    const QString output = path(QStringLiteral("missing/modem.cfg"));
    const ToolRun run = runTool({ QStringLiteral("make-cfg"), path(QStringLiteral("settings.txt")), output,
                                  QStringLiteral("--part-number"), QString::fromLatin1(kPartA) });
    QCOMPARE(run.exit, 1);
    // The message names the output path as given.
    QVERIFY2(run.err.contains("cannot write " + output.toUtf8()), run.err.constData());
    // The tool does not create missing folders on its own.
    QVERIFY(!QFileInfo::exists(path(QStringLiteral("missing"))));
}

void TestBundleFiles::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // The usage text is expected after the message; an empty value means no usage text at all.
    QTest::addColumn<QString>("usage"); // the usage shown after the message; empty: none, the call was well formed

    // Only the first usage line. The check in usageErrors is a prefix match, so a prefix is
    // enough.
    const QString everyCommand = QStringLiteral("Usage: ais-bundle check DIR [--device VERSION]");
    // check's full usage line including its "\n", so the whole line must match.
    const QString check = QStringLiteral("Usage: ais-bundle check DIR [--device VERSION] [--wireless VERSION] [--json] "
                                         "[--trusted-key FILE]... [--require-signature]\n");
    // No arguments at all is a usage error that shows the usage of every command.
    QTest::newRow("no command") << QStringList() << QStringLiteral("no command given") << everyCommand;
    QTest::newRow("unknown command") << QStringList { QStringLiteral("verify") }
                                     << QStringLiteral("unknown command \"verify\"") << everyCommand;
    // An unknown option after a known command shows only that command's usage.
    QTest::newRow("unknown option") << QStringList { QStringLiteral("check"), QStringLiteral("."),
                                                     QStringLiteral("--frob") }
                                    << QStringLiteral("Unknown option 'frob'") << check;
    QTest::newRow("unknown option before any command")
        << QStringList { QStringLiteral("--frob") } << QStringLiteral("Unknown option 'frob'") << everyCommand;
    // A missing folder is a well-formed call: still status 2, but with no usage text.
    QTest::newRow("missing folder") << QStringList { QStringLiteral("check"), QStringLiteral("/nonexistent/bundle") }
                                    << QStringLiteral("/nonexistent/bundle is not a folder") << QString();
    // The count in the message is the number of file arguments actually given.
    QTest::newRow("check without a folder")
        << QStringList { QStringLiteral("check") } << QStringLiteral("check takes 1 file arguments, not 0") << check;
    QTest::newRow("check with an argument too many")
        << QStringList { QStringLiteral("check"), QStringLiteral("."), QStringLiteral("extra") }
        << QStringLiteral("check takes 1 file arguments, not 2") << check;
    // An option that belongs to another command is named as such, not as unknown.
    QTest::newRow("another command's option")
        << QStringList { QStringLiteral("check"), QStringLiteral("."), QStringLiteral("--header"), QStringLiteral("h") }
        << QStringLiteral("--header is not an option of check") << check;
    // A required option that is missing shows that command's usage.
    QTest::newRow("make-cfg without a part number")
        << QStringList { QStringLiteral("make-cfg"), QStringLiteral("a.txt"), QStringLiteral("b.cfg") }
        << QStringLiteral("make-cfg needs --part-number")
        << QStringLiteral("Usage: ais-bundle make-cfg SETTINGS.txt OUT.cfg --part-number N [--accepted-by-target]\n");
    // make-cfg's option is refused when given to protect.
    QTest::newRow("another command's make-cfg option")
        << QStringList { QStringLiteral("protect"),  QStringLiteral("a.txt"), QStringLiteral("b.cfg"),
                         QStringLiteral("--header"), QStringLiteral("h"),     QStringLiteral("--accepted-by-target") }
        << QStringLiteral("--accepted-by-target is not an option of protect")
        << QStringLiteral("Usage: ais-bundle protect IN OUT --header TEXT\n");
    QTest::newRow("protect without a header")
        << QStringList { QStringLiteral("protect"), QStringLiteral("a.txt"), QStringLiteral("b.cfg") }
        << QStringLiteral("protect needs --header")
        << QStringLiteral("Usage: ais-bundle protect IN OUT --header TEXT\n");
    // A --device value the tool does not take for a modem version is a bad value, not a malformed
    // call, so no usage is shown.
    QTest::newRow("a device that is not the transceiver")
        << QStringList { QStringLiteral("check"), QStringLiteral("."), QStringLiteral("--device"),
                         QStringLiteral("ERROR") }
        << QStringLiteral("--device ERROR: a modem answers with a version starting 1402 or 1502, or NOAPP")
        << QString();
    // sign needs --key and shows its own usage line when it is missing.
    QTest::newRow("sign without a key") << QStringList { QStringLiteral("sign"), QStringLiteral(".") }
                                        << QStringLiteral("sign needs --key")
                                        << QStringLiteral("Usage: ais-bundle sign DIR --key FILE\n");
    // A missing key file is reported, with no usage.
    QTest::newRow("a trusted key file that is not there")
        << QStringList { QStringLiteral("check"), QStringLiteral("."), QStringLiteral("--trusted-key"),
                         QStringLiteral("/nonexistent/k.pub") }
        << QStringLiteral("--trusted-key /nonexistent/k.pub does not exist") << QString();
    // A check-only option is refused when given to manifest.
    QTest::newRow("a check option to manifest")
        << QStringList { QStringLiteral("manifest"), QStringLiteral("."), QStringLiteral("--require-signature") }
        << QStringLiteral("--require-signature is not an option of manifest")
        << QStringLiteral("Usage: ais-bundle manifest DIR\n");
    // manifest rejects a missing folder the same way check does, with no usage.
    QTest::newRow("manifest of a missing folder")
        << QStringList { QStringLiteral("manifest"), QStringLiteral("/nonexistent/bundle") }
        << QStringLiteral("/nonexistent/bundle is not a folder") << QString();
}

void TestBundleFiles::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(QString, usage);

    const ToolRun run = runTool(arguments);
    // Every row exits with status 2, whether or not usage text follows.
    QCOMPARE(run.exit, 2);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    if (usage.isEmpty()) {
        // Calls that were well formed must not show usage text anywhere.
        QVERIFY2(!run.err.contains("Usage:"), run.err.constData());
        return;
    }
    // The usage follows the message.
    const int at = run.err.indexOf("\nUsage: ");
    // indexOf gives -1 when the usage text is missing, and -1 can never exceed the found message's
    // position, so a missing usage also fails here.
    QVERIFY2(at > run.err.indexOf(message.toUtf8()), run.err.constData());
    // at points at the "\n", so mid(at + 1) starts at "Usage: ".
    QVERIFY2(run.err.mid(at + 1).startsWith(usage.toUtf8()), run.err.constData());
}

void TestBundleFiles::helpAndVersion()
{
    // Help goes to standard output with status 0, unlike usage errors.
    const ToolRun help = runTool({ QStringLiteral("--help") });
    QCOMPARE(help.exit, 0);
    // Each command's synopsis, option names and the exit status section must all appear in the
    // help text.
    for (const char *command : { "check DIR", "make-cfg SETTINGS.txt OUT.cfg", "show-cfg FILE.cfg", "protect IN OUT",
                                 "unprotect IN OUT", "manifest DIR", "keygen PREFIX", "sign DIR --key FILE",
                                 "--trusted-key <FILE>", "--part-number <N>", "Exit status" })
        QVERIFY2(help.out.contains(command), command);

    const ToolRun version = runTool({ QStringLiteral("--version") });
    QCOMPARE(version.exit, 0);
    // The exact version line, trailing newline included, on standard output.
    QCOMPARE(version.out, QByteArray("ais-bundle 200200.01.00.02\n"));
}

// Supplies main() with a non-GUI application object, so the tests run without a display.
QTEST_GUILESS_MAIN(TestBundleFiles)
#include "test_bundle_files.moc"
