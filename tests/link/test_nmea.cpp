/*
 * Tests the NMEA sentence code. NmeaSentence::parse finds the first acceptable sentence in a byte
 * range, checks its checksum and its 80-character limit, and stores it NUL-terminated with CR LF.
 * fieldText and fieldInt then read its comma-separated fields. A failed parse leaves the object
 * invalid, and every later field read fails. The builders and fixed sentences are compared with
 * whole expected strings, and maskAccessValue must hide an access value's eight hex digits and the
 * checksum after them.
 */
#include "link/nmea.h"

#include <QtTest>

#include <cstring>

namespace {

// Builder results are std::string, and QCOMPARE needs both sides as QByteArray.
QByteArray bytes(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

// "$" + body + "*" + checksum, the checksum worked out here (XOR of the body,
// two upper-case hex digits) so that a fault of the updater's own checksum
// cannot make its own inputs look right.
QByteArray framed(const QByteArray &body)
{
    // The sum is unsigned, so QByteArray::number sees 0 to 255; a negative char would print with a
    // minus sign. For "PQVM,1" the XOR runs 0x50, 0x01, 0x57, 0x1A, 0x36, 0x07, which gives "07"
    // after padding, as the builders' first row expects.
    unsigned char sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    return '$' + body + '*' + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0');
}

// "$PQVM,AAA...*HH" with a correct checksum, n characters from "$" through the
// second checksum digit.
QByteArray sentenceOfLength(int n)
{
    QByteArray body = "PQVM,";
    // n counts "$", the body, "*" and two digits, so the body is n - 4 bytes: n = 80 gives "PQVM,"
    // plus 71 letters A. n must therefore be at least 9.
    body.append(QByteArray(n - 4 - body.size(), 'A'));
    return framed(body);
}

QByteArray accepted(const QByteArray &sentence)
{
    // A successful parse always stores CR LF after the checksum, whether or not the input had it.
    return sentence + "\r\n";
}

} // namespace

class TestNmea : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void parseGuardsItsArguments_data();
    void parseGuardsItsArguments();
    void parseClearsTheLastResult();
    void fieldText_data();
    void fieldText();
    void fieldTextNeedsAValidSentence();
    void fieldInt_data();
    void fieldInt();
    void builders_data();
    void builders();
    void fixedSentencesCarryTheirChecksum_data();
    void fixedSentencesCarryTheirChecksum();
    void maskAccessValue_data();
    void maskAccessValue();
};

void TestNmea::parse_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected"); // the accepted text; empty when nothing is accepted

    const QByteArray upd4 = "$PQVM,UPD,4*6F";
    const QByteArray upd5 = "$PQVM,UPD,5*6E";

    QTest::newRow("proprietary sentence") << upd4 + "\r\n" << accepted(upd4);
    QTest::newRow("no CR LF after the checksum") << upd4 << accepted(upd4);
    // A wrong value in either checksum digit on its own rejects the sentence.
    QTest::newRow("first checksum digit changed") << QByteArray("$PQVM,UPD,4*7F\r\n") << QByteArray();
    QTest::newRow("second checksum digit changed") << QByteArray("$PQVM,UPD,4*6E\r\n") << QByteArray();
    // Scanning starts at the first "$", so the "*6E" inside the leading junk is never read as a
    // checksum.
    QTest::newRow("bytes before the dollar") << "\x01xx PQVM garbage*6E" + upd5 + "\r\n" << accepted(upd5);
    // A "!" start is accepted and kept as it stands.
    QTest::newRow("exclamation mark start") << QByteArray("!PQVM,UPD,4*6F\r\n") << QByteArray("!PQVM,UPD,4*6F\r\n");
    QTest::newRow("checksum below 16") << QByteArray("$PQVM,1*07") << QByteArray("$PQVM,1*07\r\n");
    QTest::newRow("standard AIS talker") << QByteArray("$GPGGA,1*4B\r\n") << QByteArray("$GPGGA,1*4B\r\n");
    // The most that is accepted is 80 characters from "$" to the last checksum digit; one more
    // character rejects the sentence, and so does any longer length.
    QTest::newRow("80 characters") << sentenceOfLength(80) << accepted(sentenceOfLength(80));
    QTest::newRow("81 characters") << sentenceOfLength(81) << QByteArray();
    QTest::newRow("300 characters") << sentenceOfLength(300) << QByteArray();
    // An overlong sentence is skipped rather than ending the search: parse goes on to the next "$"
    // and accepts that sentence.
    QTest::newRow("overlong sentence then a good one") << sentenceOfLength(120) + "\r\n" + upd4 << accepted(upd4);
    // The checksum here counts the LF, so only the LF rule rejects the line.
    QTest::newRow("LF in the body") << QByteArray("$PQVM,UP\nD,4*65\r\n") << QByteArray();
    // The LF ends the broken candidate, and the search resumes at the following "$".
    QTest::newRow("LF in the body, sentence on the next line") << "$PQVM,UP\n" + upd4 << accepted(upd4);
    QTest::newRow("CR in the body is stored and checksummed")
        << QByteArray("$PQVM,UPD,4\r*62") << QByteArray("$PQVM,UPD,4\r*62\r\n");
    // A "$" inside a body stays part of it. The checksum "6F" then covers the wrong bytes, and the
    // inner sentence is not accepted on its own.
    QTest::newRow("dollar in the body does not restart") << "$PQVM," + upd4 << QByteArray();
    QTest::newRow("dollar in the body is checksummed")
        << QByteArray("$PQVM,$PQVM,UPD,4*7D") << QByteArray("$PQVM,$PQVM,UPD,4*7D\r\n");
    // Bytes above 127 and NUL are summed and stored like any other byte. The NUL row passes
    // explicit lengths, 11 and 13, so the byte arrays are not cut at the NUL.
    QTest::newRow("byte above 127 in the body") << QByteArray("$PQVM,\xE9*DF") << QByteArray("$PQVM,\xE9*DF\r\n");
    QTest::newRow("NUL in the body") << QByteArray("$PQVM,\0X*6E", 11) << QByteArray("$PQVM,\0X*6E\r\n", 13);
    // Without a "*" and two characters after it there is no checksum to check, so each of these
    // rows is rejected.
    QTest::newRow("no asterisk") << QByteArray("$PQVM,UPD,4\r\n") << QByteArray();
    QTest::newRow("nothing after the asterisk") << QByteArray("$PQVM,UPD,4*") << QByteArray();
    QTest::newRow("one checksum digit") << QByteArray("$PQVM,UPD,4*6") << QByteArray();
    QTest::newRow("empty input") << QByteArray() << QByteArray();
    QTest::newRow("only a dollar") << QByteArray("$") << QByteArray();
    // The digits are decoded as code - 55 above '9': a lower-case 'f' gives 0x2F,
    // and 0x60 | 0x2F happens to be 0x6F, while 0x40 | 0x2D is not 0x4D.
    QTest::newRow("lower-case digit that decodes to the checksum")
        << QByteArray("$PQVM,UPD,4*6f") << QByteArray("$PQVM,UPD,4*6f\r\n");
    QTest::newRow("lower-case digit that does not") << QByteArray("$PQVM,UPD,0,180300*4d") << QByteArray();
    // ':' is code 58, one above '9', so 58 - 55 gives 3 and ":9" reads as 0x39. That is the
    // checksum of this body, as the wireless version query row confirms.
    QTest::newRow("colon decodes as 3") << QByteArray("$PQVM,EPV,Q,1,,,*:9") << QByteArray("$PQVM,EPV,Q,1,,,*:9\r\n");
    // Only the first accepted sentence is stored; the rest of the input is ignored.
    QTest::newRow("second sentence is ignored") << upd4 + "\r\n" + upd5 + "\r\n" << accepted(upd4);
    // A sentence with a wrong checksum is skipped, and the search goes on.
    QTest::newRow("bad sentence, then a good one") << "$PQVM,UPD,4*00\r\n" + upd5 << accepted(upd5);
}

void TestNmea::parse()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);

    NmeaSentence sentence;
    const bool ok = sentence.parse(input.constData(), input.size());

    QCOMPARE(ok, !expected.isEmpty());
    QCOMPARE(sentence.valid, ok);
    if (ok) {
        // The stored text must also be NUL-terminated right after length.
        QCOMPARE(QByteArray(sentence.text, sentence.length), expected);
        QCOMPARE(sentence.text[sentence.length], '\0');
    }
}

void TestNmea::parseGuardsItsArguments_data()
{
    QTest::addColumn<bool>("nullData");
    QTest::addColumn<int>("length");

    // Null data is rejected even with a length that covers the whole 14-byte sentence.
    QTest::newRow("null data") << true << 14;
    QTest::newRow("negative length") << false << -1;
    QTest::newRow("zero length") << false << 0;
    // Thirteen bytes stop after the first checksum digit, so the sentence is incomplete.
    QTest::newRow("length stops before the checksum") << false << 13;
}

void TestNmea::parseGuardsItsArguments()
{
    QFETCH(bool, nullData);
    QFETCH(int, length);

    const char line[] = "$PQVM,UPD,4*6F";
    NmeaSentence sentence;
    QVERIFY(!sentence.parse(nullData ? nullptr : line, length));
    QVERIFY(!sentence.valid);
}

void TestNmea::parseClearsTheLastResult()
{
    const char good[] = "$PQVM,UPD,4*6F\r\n";
    const char bad[] = "$PQVM,UPD,4*00\r\n";
    NmeaSentence sentence;
    QVERIFY(sentence.parse(good, int(std::strlen(good))));
    // The failed parse must clear the earlier good result instead of leaving it readable.
    QVERIFY(!sentence.parse(bad, int(std::strlen(bad))));
    QVERIFY(!sentence.valid);
    char out[8];
    QVERIFY(!sentence.fieldText(1, out, sizeof out));
}

void TestNmea::fieldText_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");

    // Fixture: "$PQVM,255,3,A,,hello,0*08".
    QTest::newRow("address field") << 1 << 16 << true << QByteArray("PQVM");
    QTest::newRow("first data field") << 2 << 16 << true << QByteArray("255");
    QTest::newRow("one letter") << 4 << 16 << true << QByteArray("A");
    // An empty field reads as a failure, not as an empty string.
    QTest::newRow("empty field") << 5 << 16 << false << QByteArray();
    QTest::newRow("word") << 6 << 16 << true << QByteArray("hello");
    QTest::newRow("last field stops at the asterisk") << 7 << 16 << true << QByteArray("0");
    QTest::newRow("one past the last field") << 8 << 16 << false << QByteArray();
    QTest::newRow("field 9") << 9 << 16 << false << QByteArray();
    QTest::newRow("huge index") << 1000000 << 16 << false << QByteArray();
    QTest::newRow("index zero") << 0 << 16 << false << QByteArray();
    QTest::newRow("negative index") << -1 << 16 << false << QByteArray();
    // A short destination truncates the text but still succeeds: size 3 holds "he" and a NUL, and
    // size 1 holds only the NUL.
    QTest::newRow("field longer than the destination") << 6 << 3 << true << QByteArray("he");
    QTest::newRow("destination of one byte") << 6 << 1 << true << QByteArray();
    // A size of zero or below leaves no room even for the NUL, so the call fails without writing.
    QTest::newRow("destination of no byte") << 6 << 0 << false << QByteArray();
    QTest::newRow("negative size") << 6 << -4 << false << QByteArray();
}

void TestNmea::fieldText()
{
    QFETCH(int, index);
    QFETCH(int, size);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);

    const char line[] = "$PQVM,255,3,A,,hello,0*08\r\n";
    NmeaSentence sentence;
    QVERIFY(sentence.parse(line, int(std::strlen(line))));

    // The destination sits in a larger buffer so that a write past size shows.
    char buffer[32];
    // The buffer is filled with 'x' so each check below can tell written bytes from untouched
    // ones.
    std::memset(buffer, 'x', sizeof buffer);
    QCOMPARE(sentence.fieldText(index, buffer, size), ok);

    if (!ok) {
        // A failed call must write nothing at all.
        QCOMPARE(QByteArray(buffer, sizeof buffer), QByteArray(sizeof buffer, 'x'));
        return;
    }
    QCOMPARE(QByteArray(buffer), expected);
    // On success the destination is filled up to size with NULs after the text. For "A" with size
    // 16, bytes 1 to 15 are zero and bytes 16 to 31 are still 'x'.
    QCOMPARE(QByteArray(buffer + expected.size(), size - expected.size()), QByteArray(size - expected.size(), '\0'));
    QCOMPARE(QByteArray(buffer + size, int(sizeof buffer) - size), QByteArray(int(sizeof buffer) - size, 'x'));
}

void TestNmea::fieldTextNeedsAValidSentence()
{
    const NmeaSentence empty;
    char out[8] = "keep";
    // A default-constructed sentence is not valid, and the destination keeps its contents.
    QVERIFY(!empty.fieldText(1, out, sizeof out));
    QCOMPARE(QByteArray(out), QByteArray("keep"));

    const char line[] = "$PQVM,UPD,4*6F";
    NmeaSentence sentence;
    QVERIFY(sentence.parse(line, int(std::strlen(line))));
    QVERIFY(!sentence.fieldText(1, nullptr, 8));
    int value = 0;
    // A null destination or a null out pointer fails even on a valid sentence; field 3 of
    // "$PQVM,UPD,4" then reads as 4.
    QVERIFY(!sentence.fieldInt(3, nullptr));
    QVERIFY(sentence.fieldInt(3, &value));
    QCOMPARE(value, 4);
}

void TestNmea::fieldInt_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("expected");

    QTest::newRow("answer code 255") << QByteArray("PQVM,255,3,A,,hello,0") << 2 << true << 255;
    QTest::newRow("letters") << QByteArray("PQVM,255,3,A,,hello,0") << 4 << false << 0;
    QTest::newRow("empty field") << QByteArray("PQVM,255,3,A,,hello,0") << 5 << false << 0;
    QTest::newRow("missing field") << QByteArray("PQVM,255,3,A,,hello,0") << 9 << false << 0;
    // Only the leading number is read: "12ab" gives 12 and "1.02" gives 1. A sign and a leading
    // blank are accepted.
    QTest::newRow("digits then letters") << QByteArray("PQVM,12ab") << 2 << true << 12;
    QTest::newRow("version text") << QByteArray("PQVM,1.02") << 2 << true << 1;
    QTest::newRow("negative number") << QByteArray("PQVM,-5") << 2 << true << -5;
    QTest::newRow("leading blank") << QByteArray("PQVM, 7") << 2 << true << 7;
    QTest::newRow("largest int") << QByteArray("PQVM,2147483647") << 2 << true << 2147483647;
    // Values past INT_MAX fail instead of wrapping.
    QTest::newRow("beyond int") << QByteArray("PQVM,2147483648") << 2 << false << 0;
    // Read modulo 2^32 this would be the answer code 255.
    QTest::newRow("255 plus 2^32") << QByteArray("PQVM,4294967551") << 2 << false << 0;
    // The field is cut to 24 characters before it is read. Twenty zeros plus "123456" keeps twenty
    // zeros plus "1234", so the result is 1234.
    QTest::newRow("digits cut to 24 characters") << QByteArray("PQVM,00000000000000000000123456") << 2 << true << 1234;
}

void TestNmea::fieldInt()
{
    QFETCH(QByteArray, body);
    QFETCH(int, index);
    QFETCH(bool, ok);
    QFETCH(int, expected);

    const QByteArray line = framed(body) + "\r\n";
    NmeaSentence sentence;
    QVERIFY(sentence.parse(line.constData(), line.size()));

    // A failed read must leave this sentinel value unchanged.
    int value = -12345;
    QCOMPARE(sentence.fieldInt(index, &value), ok);
    QCOMPARE(value, ok ? expected : -12345);
}

void TestNmea::builders_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("checksum below 16 has a leading zero") << bytes(nmeaSentence("PQVM,1")) << QByteArray("$PQVM,1*07");
    // An empty body XORs to 0, which gives "$*00".
    QTest::newRow("empty body") << bytes(nmeaSentence("")) << QByteArray("$*00");
    // In modemCommandSentence the bool selects the fifth field: true gives 2 and false gives 1.
    // The access value follows "0x" as eight upper-case hex digits, zero-padded as the 0x00000001
    // row shows.
    QTest::newRow("appver with a text reply") << bytes(modemCommandSentence("appver", true, kDefaultModemAccessValue))
                                              << QByteArray("$PQVM,0,3,0x6D31A9C4,2,appver,0*2C");
    QTest::newRow("command with a space and an integer reply")
        << bytes(modemCommandSentence("nvgeti 5", false, kDefaultModemAccessValue))
        << QByteArray("$PQVM,0,3,0x6D31A9C4,1,nvgeti 5,0*3D");
    QTest::newRow("small access value is zero-padded")
        << bytes(modemCommandSentence("appver", true, 1)) << QByteArray("$PQVM,0,3,0x00000001,2,appver,0*52");
    QTest::newRow("boot command") << bytes(bootCommandSentence(kDefaultModemAccessValue))
                                  << QByteArray("$PQVM,0,3,0x6D31A9C4,0,bootcmd 0xB00D0001,0*3D");
    // Of the builder rows, only the reset command is compared with CR LF at the end.
    QTest::newRow("reset command") << bytes(resetCommandSentence(kDefaultModemAccessValue))
                                   << QByteArray("$PQVM,0,3,0x6D31A9C4,1,reset,0*5A\r\n");
}

void TestNmea::builders()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built, expected);
}

// The sentences the updater sends as they stand, each written out whole (the
// boot and reset commands are among the builders' rows).
void TestNmea::fixedSentencesCarryTheirChecksum_data()
{
    QTest::addColumn<QByteArray>("sentence");
    QTest::addColumn<QByteArray>("expected");

    // Each fixed sentence already ends in CR LF and carries its checksum.
    QTest::newRow("wireless version query")
        << QByteArray(kWirelessVersionQuery) << QByteArray("$PQVM,EPV,Q,1,,,*39\r\n");
    QTest::newRow("application module update")
        << QByteArray(kAppModuleUpdateSentence) << QByteArray("$PQVM,UPD,0,180300*4D\r\n");
    QTest::newRow("network module reset")
        << QByteArray(kNetworkModuleResetSentence) << QByteArray("$PQVM,UPD,5*6E\r\n");
    QTest::newRow("application module reset")
        << QByteArray(kAppModuleResetSentence) << QByteArray("$PQVM,UPD,4*6F\r\n");
}

void TestNmea::fixedSentencesCarryTheirChecksum()
{
    QFETCH(QByteArray, sentence);
    QFETCH(QByteArray, expected);
    QCOMPARE(sentence, expected);
}

void TestNmea::maskAccessValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");

    // Masking replaces the eight digits after "0x" and each checksum character after the "*" with
    // "*". All other bytes, CR LF included, stay in place.
    QTest::newRow("command sentence") << QByteArray("$PQVM,0,3,0x6D31A9C4,2,appver,0*2C")
                                      << QByteArray("$PQVM,0,3,0x********,2,appver,0***");
    QTest::newRow("reset with CR LF") << bytes(resetCommandSentence(kDefaultModemAccessValue))
                                      << QByteArray("$PQVM,0,3,0x********,1,reset,0***\r\n");
    QTest::newRow("another access value")
        << QByteArray("$PQVM,0,3,0x00000001,2,appver,0*52") << QByteArray("$PQVM,0,3,0x********,2,appver,0***");
    QTest::newRow("lower-case hex") << QByteArray("$PQVM,0,3,0x6d31a9c4,2,appver,0*2c")
                                    << QByteArray("$PQVM,0,3,0x********,2,appver,0***");
    // The sentence is found anywhere in the text, and every sentence in it is masked.
    QTest::newRow("after a label") << QByteArray("Command: $PQVM,0,3,0x6D31A9C4,1,x,0*00")
                                   << QByteArray("Command: $PQVM,0,3,0x********,1,x,0***");
    QTest::newRow("two sentences") << QByteArray("$PQVM,0,3,0x6D31A9C4,1,a,0 $PQVM,0,3,0x6D31A9C4,1,b,0")
                                   << QByteArray("$PQVM,0,3,0x********,1,a,0 $PQVM,0,3,0x********,1,b,0");
    QTest::newRow("two sentences with checksums")
        << QByteArray("$PQVM,0,3,0x6D31A9C4,1,a,0*41\r\n$PQVM,0,3,0x6D31A9C4,1,b,0*42\r\n")
        << QByteArray("$PQVM,0,3,0x********,1,a,0***\r\n$PQVM,0,3,0x********,1,b,0***\r\n");
    // Masked in two parts, as a long wire record is: the checksum comes after the digits were masked.
    QTest::newRow("access value masked already")
        << QByteArray("$PQVM,0,3,0x********,2,appver,0*2C") << QByteArray("$PQVM,0,3,0x********,2,appver,0***");
    // Only the checksum characters that are present get masked.
    QTest::newRow("checksum cut after one digit")
        << QByteArray("$PQVM,0,3,0x6D31A9C4,2,appver,0*2") << QByteArray("$PQVM,0,3,0x********,2,appver,0**");
    // The next sentence's checksum is no business of this one's.
    QTest::newRow("sentence without a checksum, then another sentence")
        << QByteArray("$PQVM,0,3,0x6D31A9C4,1,a,0\r\n$PQVM,UPD,4*6F\r\n")
        << QByteArray("$PQVM,0,3,0x********,1,a,0\r\n$PQVM,UPD,4*6F\r\n");
    // A sentence with no access value field is left whole.
    QTest::newRow("sentence without access value")
        << QByteArray(kAppModuleResetSentence) << QByteArray(kAppModuleResetSentence);
    // Fewer than eight hex digits, or text that ends inside them, is not masked at all, checksum
    // included.
    QTest::newRow("hex field too short") << QByteArray("$PQVM,0,3,0x6D31,2,appver,0*2C")
                                         << QByteArray("$PQVM,0,3,0x6D31,2,appver,0*2C");
    QTest::newRow("text ends inside the field")
        << QByteArray("$PQVM,0,3,0x6D31A9C") << QByteArray("$PQVM,0,3,0x6D31A9C");
    QTest::newRow("empty text") << QByteArray() << QByteArray();
}

void TestNmea::maskAccessValue()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    // The :: prefix calls the free function rather than this slot of the same name.
    QCOMPARE(bytes(::maskAccessValue(text.toStdString())), expected);
}

QTEST_APPLESS_MAIN(TestNmea)
#include "test_nmea.moc"
