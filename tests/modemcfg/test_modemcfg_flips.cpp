// A protected file damaged by one flipped bit, at every byte position and in
// every bit: the ".cfg" modem configuration through load, the protected
// wireless configuration through prepareWirelessConfig. The checksum is the XOR
// of the bytes through the first "#", written in decimal after it, so what a
// flip comes to follows from where it lands:
//
//   before the "#": the XOR through the "#" changes by the flipped bit while the
//     number after it does not, so the flip is caught, unless the byte becomes
//     a "#" itself: that is then the mark, and the file is taken exactly when
//     the text after it reads as the XOR up to it;
//   the "#" itself: no mark is left (the files hold no other "#"): no checksum;
//   a checksum digit: a digit flipped to a digit changes the number, flipped to
//     anything else it cuts the number short or leaves none, and the writer
//     puts no leading zeros, so the flip is caught;
//   after the number: never read, so the file is taken as it was, unless the
//     byte becomes a digit right after the number.
//
// Both files hold one value that a flip turns into a matching mark, so that
// the one way past the checksum is shown, not only argued.

#include "modemcfg/modemconfiguration.h"
#include "tests/support/configfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

enum class Outcome { Taken, ChecksumWrong, NoMark };

const QByteArray kPartNumber = "KX7730215548";
const QByteArray kLineEnd = "\r\n"; // after the checksum, as suppliers' editors leave it

// "361" and "311" are what a flip of their "3" into "#" makes a matching
// checksum of: 61 and 11 are the XOR of everything before them and the "#".
const QList<QByteArrayList> kCfgRows = {
    { "TXPOWER", "0", "48", "128", "1", "5" },
    { "VESSEL NAME", "1", "16", "64", "0", "Sea Breeze II" },
    { "CALLSIGN", "1", "0", "0", "0", "361" },
};
const QByteArray kWirelessHeader = "wireless settings v3";
const QByteArray kWirelessBody = "ssid=harbour\nchannel=6\nlevel=311\n";

// The plain text of a protected file: through its "#", the checksum, a line end.
QByteArray withChecksum(const QByteArray &throughMark)
{
    return throughMark + QByteArray::number(ConfigFiles::checksumThroughHash(throughMark)) + kLineEnd;
}

QByteArray withBitFlipped(QByteArray bytes, int position, int bit)
{
    bytes[position] = static_cast<char>(bytes[position] ^ (1 << bit));
    return bytes;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The decimal number after position `at`, read as the checksum is: white space,
// a sign, digits. Nothing when no digit comes.
std::optional<long long> numberAfter(const QByteArray &text, int at)
{
    int i = at;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i >= text.size() || !isDigit(text[i]))
        return std::nullopt;
    long long number = 0;
    for (; i < text.size() && isDigit(text[i]) && number < 100000; ++i)
        number = number * 10 + (text[i] - '0');
    return negative ? -number : number;
}

int xorThrough(const QByteArray &text, int mark)
{
    return ConfigFiles::checksumThroughHash(text.left(mark + 1));
}

// Where a protected file's plain text has its mark and its checksum digits.
struct Layout
{
    int mark = -1;
    int numberEnd = -1; // one past the last checksum digit
};

Layout layoutOf(const QByteArray &plain)
{
    Layout layout;
    layout.mark = plain.indexOf('#');
    layout.numberEnd = layout.mark + 1;
    while (layout.numberEnd < plain.size() && isDigit(plain[layout.numberEnd]))
        ++layout.numberEnd;
    return layout;
}

// The rule of the comment at the top, for one flipped byte of the plain text.
Outcome expectedOutcome(const QByteArray &plain, const QByteArray &flippedPlain, int position)
{
    const Layout layout = layoutOf(plain);
    if (position < layout.mark) {
        if (flippedPlain[position] != '#')
            return Outcome::ChecksumWrong;
        return numberAfter(flippedPlain, position + 1) == xorThrough(flippedPlain, position) ? Outcome::Taken
                                                                                             : Outcome::ChecksumWrong;
    }
    if (position == layout.mark)
        return Outcome::NoMark;
    if (position < layout.numberEnd)
        return Outcome::ChecksumWrong;
    return position == layout.numberEnd && isDigit(flippedPlain[position]) ? Outcome::ChecksumWrong : Outcome::Taken;
}

// The name a byte position's row goes by: which part of the file it lies in.
QString partOfCfgText(const QByteArray &plain, int position)
{
    const Layout layout = layoutOf(plain);
    if (position == layout.mark)
        return QStringLiteral("checksum mark");
    if (position > layout.mark)
        return position < layout.numberEnd ? QStringLiteral("checksum digit") : QStringLiteral("line end");
    if (position < kPartNumber.size())
        return QStringLiteral("part number");
    static const char *const columns[] = { "name", "kind", "param1", "param2", "flag", "value" };
    int start = kPartNumber.size() + 1;
    for (int row = 0; row < kCfgRows.size(); ++row) {
        for (int column = 0; column < 6; ++column) {
            const int end = start + kCfgRows[row][column].size();
            if (position < end)
                return QStringLiteral("%1 of setting %2").arg(QLatin1String(columns[column])).arg(row + 1);
            if (position == end)
                return QStringLiteral("separator");
            start = end + 1;
        }
    }
    return QStringLiteral("separator");
}

QString partOfWirelessText(const QByteArray &plain, int position)
{
    const Layout layout = layoutOf(plain);
    if (position < kWirelessHeader.size())
        return QStringLiteral("header");
    if (position == kWirelessHeader.size())
        return QStringLiteral("header's line end");
    if (position < layout.mark)
        return QStringLiteral("body");
    if (position == layout.mark)
        return QStringLiteral("checksum mark");
    return position < layout.numberEnd ? QStringLiteral("checksum digit") : QStringLiteral("line end");
}

// One setting as a line, so that a difference shows which field it is in.
QString describe(const ModemSetting &s)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(QString::fromStdString(s.name))
        .arg(s.kind)
        .arg(s.param1)
        .arg(s.param2)
        .arg(s.flag)
        .arg(s.intValue)
        .arg(QString::fromStdString(s.textValue));
}

QStringList describe(const std::vector<ModemSetting> &settings)
{
    QStringList lines;
    for (const ModemSetting &s : settings)
        lines << describe(s);
    return lines;
}

// What the file holds, written out: the value "361" stands as given, or as
// the flip made it.
QStringList expectedSettings(const QString &callsign)
{
    return { QStringLiteral("TXPOWER|0|48|128|1|5|"), QStringLiteral("VESSEL NAME|1|16|64|0|0|Sea Breeze II"),
             QStringLiteral("CALLSIGN|1|0|0|0|0|") + callsign };
}

QByteArray withCrLf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestModemCfgFlips : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cfgFileWithABitFlipped_data();
    void cfgFileWithABitFlipped();
    void wirelessFileWithABitFlipped_data();
    void wirelessFileWithABitFlipped();

private:
    QString write(const QByteArray &contents);

    QTemporaryDir dir;
    const QByteArray cfgPlain = withChecksum(ConfigFiles::cfgText(kPartNumber, kCfgRows));
    const QByteArray wirelessPlain = withChecksum(kWirelessHeader + '\n' + kWirelessBody + '#');
};

void TestModemCfgFlips::initTestCase()
{
    QVERIFY(dir.isValid());
}

QString TestModemCfgFlips::write(const QByteArray &contents)
{
    const QString path = dir.filePath(QStringLiteral("flipped.cfg"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        return QString();
    return path;
}

void TestModemCfgFlips::cfgFileWithABitFlipped_data()
{
    QTest::addColumn<int>("position");
    for (int position = 0; position < cfgPlain.size(); ++position) {
        const QString name = QStringLiteral("byte %1, %2").arg(position).arg(partOfCfgText(cfgPlain, position));
        QTest::newRow(name.toUtf8().constData()) << position;
    }
}

void TestModemCfgFlips::cfgFileWithABitFlipped()
{
    QFETCH(int, position);
    const QByteArray file = ConfigFiles::scrambled(cfgPlain);
    for (int bit = 0; bit < 8; ++bit) {
        const QByteArray damaged = withBitFlipped(file, position, bit);
        const QByteArray flippedPlain = ConfigFiles::scrambled(damaged);
        const Outcome expected = expectedOutcome(cfgPlain, flippedPlain, position);
        const QByteArray where = "bit " + QByteArray::number(bit) + ": " + flippedPlain;
        const QString path = write(damaged);
        QVERIFY(!path.isEmpty());

        ModemConfiguration config(kDefaultConfigFileKey, { kPartNumber.toStdString() });
        const bool loaded = config.load(path.toStdString());
        QVERIFY2(loaded == (expected == Outcome::Taken), where.constData());
        QCOMPARE(config.valid, loaded);
        if (!loaded) {
            QVERIFY2(config.settings.empty(), where.constData());
            QVERIFY2(config.rejection()
                         == (expected == Outcome::NoMark ? ConfigRejection::NoChecksumMark : ConfigRejection::Checksum),
                     where.constData());
            continue;
        }
        // Taken behind the number, the file reads as it was written; taken at a
        // new mark, only where the "3" of "361" became "#61".
        const bool behindTheNumber = position > cfgPlain.indexOf('#');
        QVERIFY2(behindTheNumber || position == cfgPlain.indexOf("|361|") + 1, where.constData());
        QCOMPARE(describe(config.settings),
                 expectedSettings(behindTheNumber ? QStringLiteral("361") : QStringLiteral("#61")));
        QVERIFY(config.partNumberAccepted());
    }
}

void TestModemCfgFlips::wirelessFileWithABitFlipped_data()
{
    QTest::addColumn<int>("position");
    for (int position = 0; position < wirelessPlain.size(); ++position) {
        const QString name
            = QStringLiteral("byte %1, %2").arg(position).arg(partOfWirelessText(wirelessPlain, position));
        QTest::newRow(name.toUtf8().constData()) << position;
    }
}

// A file that fails its check is sent as it is, so nothing may be written for
// it; one that passes is sent as its body with CR LF line ends.
void TestModemCfgFlips::wirelessFileWithABitFlipped()
{
    QFETCH(int, position);
    const QByteArray file = ConfigFiles::scrambled(wirelessPlain);
    const QString output = dir.filePath(QStringLiteral("wcdf.tmp"));
    for (int bit = 0; bit < 8; ++bit) {
        const QByteArray damaged = withBitFlipped(file, position, bit);
        const QByteArray flippedPlain = ConfigFiles::scrambled(damaged);
        const Outcome expected = expectedOutcome(wirelessPlain, flippedPlain, position);
        const QByteArray where = "bit " + QByteArray::number(bit) + ": " + flippedPlain;
        const QString path = write(damaged);
        QVERIFY(!path.isEmpty());
        QFile::remove(output);

        const ModemConfiguration config(kDefaultConfigFileKey, {});
        const PreparedConfig result = config.prepareWirelessConfig(path.toStdString(), output.toStdString());
        const ProtectedWirelessText text = config.readProtectedWirelessConfig(path.toStdString());
        if (expected != Outcome::Taken) {
            QVERIFY2(result == PreparedConfig::NotProtected, where.constData());
            QVERIFY2(!QFile::exists(output), where.constData());
            QVERIFY2(text.rejection
                         == (expected == Outcome::NoMark ? ConfigRejection::NoChecksumMark : ConfigRejection::Checksum),
                     where.constData());
            continue;
        }
        QVERIFY2(result == PreparedConfig::Prepared, where.constData());
        // Taken behind the number, the body is as it was written; taken at a new
        // mark, only where the "3" of "311" became "#11", and the body ends there.
        const bool behindTheNumber = position > wirelessPlain.indexOf('#');
        QVERIFY2(behindTheNumber || position == wirelessPlain.indexOf("=311") + 1, where.constData());
        const QByteArray body = behindTheNumber ? kWirelessBody : QByteArray("ssid=harbour\nchannel=6\nlevel=");
        QFile prepared(output);
        QVERIFY(prepared.open(QIODevice::ReadOnly));
        QCOMPARE(prepared.readAll(), withCrLf(body));
        QCOMPARE(text.rejection, ConfigRejection::None);
        QCOMPARE(QByteArray::fromStdString(text.header), kWirelessHeader);
        QCOMPARE(QByteArray::fromStdString(text.body), body);
    }
}

QTEST_GUILESS_MAIN(TestModemCfgFlips)
#include "test_modemcfg_flips.moc"
