// The pure parts of the wireless file announcement: the "FTS" sentence as it
// goes on the line, the device-side names that may be put into it, and what a
// received line says about the module's answer. Expected sentences are written
// out whole, their checksums worked out by hand.

#include "transfer/fileannouncement.h"

#include <QtTest>

#include <string>

// QTest columns of std::string and FileAnswer need these declarations to carry the values through
// QFETCH.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(FileAnswer)

namespace {

// A std::string from a literal that may hold NUL bytes.
template<std::size_t N> std::string bytes(const char (&literal)[N])
{
    // N counts the literal's closing NUL, so N - 1 keeps every byte including NULs inside it,
    // which std::string built from a plain char pointer would cut off at the first one.
    return std::string(literal, N - 1);
}

} // namespace

class FileAnnouncementTest : public QObject
{
    Q_OBJECT

private slots:
    void sentenceOnTheLine_data();
    void sentenceOnTheLine();
    void announceableNames_data();
    void announceableNames();
    void answerOfLine_data();
    void answerOfLine();
};

// Each row gives a size and a device-side name and the whole sentence expected, with its leading
// and trailing CR LF, its fields split by commas and its two-digit checksum after the asterisk.
void FileAnnouncementTest::sentenceOnTheLine_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("expected");

    // The size goes out in decimal and the name unchanged between the second comma and the
    // asterisk.
    QTest::newRow("configuration file") << qint64(1000) << std::string("/cfg/net.cfg")
                                        << std::string("\r\n$PQVM,FTS,1000,/cfg/net.cfg*27\r\n");
    // A zero size is still announced and is not left out or refused.
    QTest::newRow("empty file announced as size 0")
        << qint64(0) << std::string("/upd/180300") << std::string("\r\n$PQVM,FTS,0,/upd/180300*2C\r\n");
    // 2147483647 is the largest signed 32-bit value; it must go out in full, and upper-case
    // letters in the name are not folded.
    QTest::newRow("name keeps its case, largest size") << qint64(2147483647) << std::string("/cfg/NET.CFG")
                                                       << std::string("\r\n$PQVM,FTS,2147483647,/cfg/NET.CFG*2C\r\n");
    // The checksum is always two hex digits, so 0x09 goes out as 09, not 9.
    QTest::newRow("checksum below 16 keeps its leading zero")
        << qint64(100) << std::string("/cfg/a.cfg") << std::string("\r\n$PQVM,FTS,100,/cfg/a.cfg*09\r\n");
    // Bytes above 0x7F are written as they are, so a UTF-8 name comes out unchanged and counts
    // toward the checksum byte by byte.
    QTest::newRow("UTF-8 name goes out byte for byte")
        << qint64(1) << std::string("/cfg/bild-\xC3\xA4\xC3\xB6\xC3\xBC.cfg")
        << std::string("\r\n$PQVM,FTS,1,/cfg/bild-\xC3\xA4\xC3\xB6\xC3\xBC.cfg*2B\r\n");
}

void FileAnnouncementTest::sentenceOnTheLine()
{
    QFETCH(qint64, size);
    QFETCH(std::string, name);
    QFETCH(std::string, expected);

    // Both sides become QByteArray so a mismatch prints readably and compares every byte, NULs
    // included.
    QCOMPARE(QByteArray::fromStdString(fileAnnouncementSentence(size, name)), QByteArray::fromStdString(expected));
}

// A name is refused when it is empty or holds a byte that would break the sentence's framing: a
// field or checksum separator, a sentence start, a line end or any other control byte.
void FileAnnouncementTest::announceableNames_data()
{
    QTest::addColumn<std::string>("name");
    QTest::addColumn<bool>("announceable");

    QTest::newRow("configuration file") << std::string("/cfg/net.cfg") << true;
    QTest::newRow("firmware image") << std::string("/upd/180300") << true;
    // Blanks, hyphens, underscores and brackets are allowed, so only framing bytes are refused,
    // not punctuation in general.
    QTest::newRow("blank and punctuation") << std::string("/cfg/my boat-1_(2).cfg") << true;
    QTest::newRow("UTF-8") << std::string("/cfg/bild-\xC3\xA4\xC3\xB6\xC3\xBC-\xC3\x9F.cfg") << true;
    // 0xFF is allowed: only bytes up to 0x1F and 0x7F count as control bytes here.
    QTest::newRow("highest byte") << std::string("/cfg/\xFF") << true;
    QTest::newRow("empty") << std::string() << false;
    QTest::newRow("comma splits the field") << std::string("/cfg/a,b.cfg") << false;
    QTest::newRow("asterisk starts the checksum") << std::string("/cfg/*.cfg") << false;
    QTest::newRow("dollar starts a sentence") << std::string("/cfg/$a.cfg") << false;
    QTest::newRow("exclamation mark starts a sentence") << std::string("/cfg/a!.cfg") << false;
    QTest::newRow("CR") << std::string("/cfg/a\r.cfg") << false;
    QTest::newRow("LF") << std::string("/cfg/a\n.cfg") << false;
    // The helper keeps the NUL inside the name; a plain literal would end the name before it and
    // the row would test an allowed name.
    QTest::newRow("NUL") << bytes("/cfg/a\0.cfg") << false;
    QTest::newRow("tab") << std::string("/cfg/a\t.cfg") << false;
    // 0x1F is the upper end of the refused control range, next to the blank, which is allowed.
    QTest::newRow("last control byte 0x1F") << std::string("/cfg/a\x1F") << false;
    QTest::newRow("DEL") << std::string("/cfg/a\x7F") << false;
    // A name that is nothing but a separator is refused as well as one that merely contains it.
    QTest::newRow("only a comma") << std::string(",") << false;
}

void FileAnnouncementTest::announceableNames()
{
    QFETCH(std::string, name);
    QFETCH(bool, announceable);

    QCOMPARE(isAnnounceableName(name), announceable);
}

// The rows split answers three ways: an FTA sentence with a nonzero leading number accepts, an FTA
// sentence with anything else in its third field refuses, and every other line is no answer at
// all.
void FileAnnouncementTest::answerOfLine_data()
{
    QTest::addColumn<std::string>("line");
    QTest::addColumn<FileAnswer>("answer");

    const FileAnswer accepted = FileAnswer::Accepted;
    const FileAnswer refused = FileAnswer::Refused;
    const FileAnswer none = FileAnswer::None;

    // A checksum and line end read with the sentence do not disturb the third field.
    QTest::newRow("accepts, as read with checksum and line end") << std::string("$PQVM,FTA,1*78\r\n") << accepted;
    QTest::newRow("refuses, as read with checksum and line end") << std::string("$PQVM,FTA,0*79\r\n") << refused;
    QTest::newRow("accepts, bare") << std::string("$PQVM,FTA,1") << accepted;
    QTest::newRow("refuses, bare") << std::string("$PQVM,FTA,0") << refused;
    // Only zero refuses; 2 and -1 both accept.
    QTest::newRow("any other number accepts") << std::string("$PQVM,FTA,2") << accepted;
    QTest::newRow("negative number accepts") << std::string("$PQVM,FTA,-1") << accepted;
    // Only the digits at the start of the third field count, and the fields after it are ignored.
    QTest::newRow("leading digits are enough") << std::string("$PQVM,FTA,1x,7") << accepted;
    // A number too large for any integer type still accepts rather than being taken as zero.
    QTest::newRow("number too large for any integer accepts")
        << std::string("$PQVM,FTA,99999999999999999999999999999999") << accepted;
    // Leading zeros of any length still read as zero.
    QTest::newRow("long run of zeros refuses") << std::string("$PQVM,FTA,00000000000000000000000000000000") << refused;
    // A third field without a leading number reads as zero and refuses.
    QTest::newRow("third field not a number refuses") << std::string("$PQVM,FTA,abc") << refused;
    QTest::newRow("empty third field refuses") << std::string("$PQVM,FTA,,1") << refused;
    // An FTA sentence that lacks the third field refuses rather than giving no answer.
    QTest::newRow("no third field refuses") << std::string("$PQVM,FTA") << refused;
    // The asterisk ends the type field, so FTA is still recognized with its checksum right behind
    // it.
    QTest::newRow("no third field, checksum behind the type refuses") << std::string("$PQVM,FTA*65\r\n") << refused;
    // Talker and type are compared whole and case-sensitively, as the next three rows show.
    QTest::newRow("other sentence type") << std::string("$PQVM,FTB,1") << none;
    QTest::newRow("other talker") << std::string("$PQVX,FTA,1") << none;
    QTest::newRow("type with more letters") << std::string("$PQVM,FTAX,1") << none;
    QTest::newRow("type in lower case") << std::string("$PQVM,fta,1") << none;
    // Only a dollar sign starts an answer; the exclamation mark, refused in names as a sentence
    // start, gives no answer here.
    QTest::newRow("started with an exclamation mark") << std::string("!PQVM,FTA,1") << none;
    // The whole line as read is split, so bytes ahead of the "$" spoil the first field.
    QTest::newRow("noise before the dollar") << std::string("xx$PQVM,FTA,1*78\r\n") << none;
    // The program's own FTS sentence coming back on the line must not count as the module's
    // answer.
    QTest::newRow("our own announcement echoed") << std::string("$PQVM,FTS,1000,/cfg/net.cfg*27\r\n") << none;
    // FTA counts only as the second field, so a modem sentence that has the word further on is not
    // taken as an answer.
    QTest::newRow("modem answer that carries the word") << std::string("$PQVM,255,0,0,FTA,0") << none;
    QTest::newRow("address alone") << std::string("$PQVM") << none;
    // An empty line or a bare address gives no answer without reading past the end.
    QTest::newRow("empty line") << std::string() << none;
}

void FileAnnouncementTest::answerOfLine()
{
    QFETCH(std::string, line);
    QFETCH(FileAnswer, answer);

    QCOMPARE(fileAnswerOf(line), answer);
}

// The functions under test need no event loop or widgets, so the test builds a core application
// without a GUI.
QTEST_GUILESS_MAIN(FileAnnouncementTest)
#include "tst_fileannouncement.moc"
