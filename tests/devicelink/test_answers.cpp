// What one line from the device means to the answer readers: the modem's
// answer or give-up, the bootloader's greeting, the wireless module's version,
// or something to step over.

#include "testsentences.h"

#include "link/answers.h"

#include <QtTest>

#include <climits>

using namespace linktest;

// Lets ModemLineKind be a QTest column type, so that addColumn<ModemLineKind> and QFETCH can carry
// it.
Q_DECLARE_METATYPE(ModemLineKind)

class TestAnswers : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs each slot without the _data suffix once per row that its matching _data slot
    // adds.
    void classifyModemLine_data();
    void classifyModemLine();
    void wirelessVersionFromLine_data();
    void wirelessVersionFromLine();
    void leadingInteger_data();
    void leadingInteger();
};

// The rows pin the classifier's rules. An answer needs code 255 and takes its text from the fifth
// field; a give-up has code 256 and drops its text. Every other code, a bad or missing checksum,
// or another address gives Other.
void TestAnswers::classifyModemLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<ModemLineKind>("expectedKind");
    QTest::addColumn<QByteArray>("expectedText");

    const auto answer = ModemLineKind::Answer;
    const auto other = ModemLineKind::Other;
    QTest::newRow("answer text in field 5") << sentence("PQVM,255,3,0,1.02,0") << answer << QByteArray("1.02");
    QTest::newRow("answer with empty field 5") << sentence("PQVM,255,3,0,,0") << answer << QByteArray();
    QTest::newRow("answer without field 5") << sentence("PQVM,255,3") << answer << QByteArray();
    QTest::newRow("answer text with blanks") << sentence("PQVM,255,3,0,SEA BIRD,0") << answer << QByteArray("SEA BIRD");
    // The address only has to start with PQVM, so PQVMX is still read as the modem's.
    QTest::newRow("address longer than PQVM") << sentence("PQVMX,255,3,0,1.02,0") << answer << QByteArray("1.02");
    // Bytes before the '$' are stepped over, unlike bytes before a greeting.
    QTest::newRow("noise before the sentence")
        << "~#" + sentence("PQVM,255,3,0,1.02,0") << answer << QByteArray("1.02");
    QTest::newRow("give-up") << sentence("PQVM,256,0,0,,0") << ModemLineKind::GiveUp << QByteArray();
    // A give-up leaves text empty even when the field carries "WRONG".
    QTest::newRow("give-up carrying a text")
        << sentence("PQVM,256,0,0,WRONG,0") << ModemLineKind::GiveUp << QByteArray();
    QTest::newRow("other code") << sentence("PQVM,100,3,0,WRONG,0") << other << QByteArray();
    QTest::newRow("code not a number") << sentence("PQVM,ok,3,0,WRONG,0") << other << QByteArray();
    QTest::newRow("empty code") << sentence("PQVM,,3,0,WRONG,0") << other << QByteArray();
    QTest::newRow("another talker's sentence") << sentence("GPTXT,255,3,0,WRONG,0") << other << QByteArray();
    QTest::newRow("AIS sentence") << sentence("AIVDO,1,1,,A,B5NU=J@0005Wf=5<ru9Qwp`5kP06,0", '!') << other
                                  << QByteArray();
    // The frame is complete but its fixed "*00" checksum must not be accepted.
    QTest::newRow("checksum digit changed") << QByteArray("$PQVM,255,3,0,WRONG,0*00\r\n") << other << QByteArray();
    QTest::newRow("no checksum") << QByteArray("$PQVM,255,3,0,WRONG,0\r\n") << other << QByteArray();
    QTest::newRow("empty line") << QByteArray() << other << QByteArray();
    QTest::newRow("eight U") << QByteArray("UUUUUUUU\r\n") << ModemLineKind::BootloaderGreeting << QByteArray();
    // Forty U with no CR LF still counts: the greeting needs no line end.
    QTest::newRow("a burst of U without line end")
        << QByteArray(40, 'U') << ModemLineKind::BootloaderGreeting << QByteArray();
    // Seven U is one short of the eight a greeting needs.
    QTest::newRow("seven U") << QByteArray("UUUUUUU\r\n") << other << QByteArray();
    // The U run has to start the line; one byte in front of it makes the line Other.
    QTest::newRow("eight U after another byte") << QByteArray("xUUUUUUUU\r\n") << other << QByteArray();
}

void TestAnswers::classifyModemLine()
{
    QFETCH(QByteArray, line);
    QFETCH(ModemLineKind, expectedKind);
    QFETCH(QByteArray, expectedText);

    const ModemLine result = ::classifyModemLine(line.constData(), line.size());

    // Both sides are cast to int, so a mismatch is reported as two numbers.
    QCOMPARE(int(result.kind), int(expectedKind));
    // Converting the std::string makes an empty result equal the empty expected QByteArray().
    QCOMPARE(QByteArray::fromStdString(result.text), expectedText);
}

// A line matches only if it starts with prefix exactly, case included. The value is then the sixth
// comma part, cut at '|' and at the checksum. For example, "…,S,1.2|build 7,0" gives "1.2". On no
// match the value is left alone.
void TestAnswers::wirelessVersionFromLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("expectedFound");
    QTest::addColumn<QString>("expectedValue");

    const QString prefix = QStringLiteral("$PQVM,EPV,R,1,S,");
    // This is the same sentinel the test slot puts in value first, so a row can prove the value
    // was not touched.
    const QString unchanged = QStringLiteral("unchanged");
    const auto line = [](const char *body) { return QString::fromLatin1(sentence(body)); };
    QTest::newRow("version answer") << line("PQVM,EPV,R,1,S,180300.01.00.00,0") << prefix << true
                                    << QStringLiteral("180300.01.00.00");
    QTest::newRow("version as the last field")
        << line("PQVM,EPV,R,1,S,180300.01.00.00") << prefix << true << QStringLiteral("180300.01.00.00");
    QTest::newRow("parts split at a bar")
        << line("PQVM,EPV,R,1,S,1.2|build 7,0") << prefix << true << QStringLiteral("1.2");
    QTest::newRow("empty version") << line("PQVM,EPV,R,1,S,,0") << prefix << true << QString();
    // The query carries Q where the answer carries R, so the prefix fails.
    QTest::newRow("the query itself") << QStringLiteral("$PQVM,EPV,Q,1,,,*39\r\n") << prefix << false << unchanged;
    QTest::newRow("prefix not at the start")
        << QStringLiteral("x") + line("PQVM,EPV,R,1,S,1.0,0") << prefix << false << unchanged;
    QTest::newRow("prefix in other letter case") << line("pqvm,epv,r,1,s,1.0,0") << prefix << false << unchanged;
    QTest::newRow("empty line") << QString() << prefix << false << unchanged;
    // With a shorter prefix a matching line can lack the sixth part.
    QTest::newRow("fewer than six parts")
        << QStringLiteral("$PQVM,EPV,R*00\r\n") << QStringLiteral("$PQVM,EPV") << false << unchanged;
}

void TestAnswers::wirelessVersionFromLine()
{
    QFETCH(QString, line);
    QFETCH(QString, prefix);
    QFETCH(bool, expectedFound);
    QFETCH(QString, expectedValue);

    // This has to stay equal to the "unchanged" sentinel used by the rows.
    QString value = QStringLiteral("unchanged");
    QCOMPARE(::wirelessVersionFromLine(line, prefix, value), expectedFound);
    QCOMPARE(value, expectedValue);
}

// The rows show the rules. Leading blanks are skipped, then a sign and digits are read up to the
// first non-digit. No digits gives 0, and results are clamped to the int range: "140201.01.02.03"
// gives 140201 and "99999999999" gives INT_MAX.
void TestAnswers::leadingInteger_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("number") << QByteArray("12") << 12;
    QTest::newRow("leading zeros") << QByteArray("0012") << 12;
    QTest::newRow("leading blanks") << QByteArray("  7") << 7;
    QTest::newRow("number and unit") << QByteArray("12 knots") << 12;
    QTest::newRow("version text") << QByteArray("140201.01.02.03") << 140201;
    QTest::newRow("negative") << QByteArray("-5") << -5;
    QTest::newRow("letters") << QByteArray("NOAPP") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("beyond the int range") << QByteArray("99999999999") << INT_MAX;
    QTest::newRow("below the int range") << QByteArray("-99999999999") << INT_MIN;
}

void TestAnswers::leadingInteger()
{
    QFETCH(QByteArray, text);
    QFETCH(int, expected);
    QCOMPARE(::leadingInteger(text.toStdString()), expected);
}

// The class is declared in this .cpp, so the moc output included after the macro supplies its
// meta-object code.
QTEST_MAIN(TestAnswers)
#include "test_answers.moc"
