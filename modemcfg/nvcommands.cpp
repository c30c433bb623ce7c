#include "nvcommands.h"

#include "decimal.h"
#include "smallfile.h"

#include <QTextCodec>
#include <QTextStream>

namespace {

const QString kSetInteger = QStringLiteral("nvseti");
const QString kSetText = QStringLiteral("nvsets");

// Where the pieces of a split settings line sit.
constexpr int kNamePiece = 1;
constexpr int kIntegerValuePiece = 3;
constexpr int kTextValuePiece = 4;
constexpr int kIntegerPieces = 7; // up to ATTR3 at piece 6
constexpr int kTextPieces = 9; // up to ATTR3 at piece 8

// Every "," and every double quote is one separator; empty pieces count.
QStringList piecesOf(const QString &line)
{
    QStringList pieces;
    QString piece;
    for (const QChar c : line) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"')) {
            pieces.append(piece);
            piece.clear();
        } else {
            piece.append(c);
        }
    }
    pieces.append(piece);
    return pieces;
}

// Hexadecimal when it holds an "x" ("0x1F", "0X1f"), decimal otherwise ("017"
// is seventeen); nothing when it is neither or does not fit 32 bits.
std::optional<int32_t> readIntegerValue(const QString &piece)
{
    const bool hex = piece.contains(QLatin1Char('x'), Qt::CaseInsensitive);
    bool ok = false;
    const int value = piece.toInt(&ok, hex ? 16 : 10);
    return ok ? std::optional<int32_t>(value) : std::nullopt;
}

int32_t integerValueOf(const QString &piece)
{
    return readIntegerValue(piece).value_or(0);
}

// The arithmetic right shift of a signed number, spelled so that it does not
// rest on how the compiler shifts negative numbers: -16 >> 4 is -1.
int32_t shiftedRight(int32_t value, int bits)
{
    return value >= 0 ? value >> bits : ~(~value >> bits);
}

QString fromBytes(const std::string &bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// ",N1,F,N2": the attributes every write command ends with.
QString attributesOf(const ModemSetting &setting)
{
    return QStringLiteral(",%1,%2,%3")
        .arg(shiftedRight(setting.param1, 4))
        .arg(setting.flag ? 1 : 0)
        .arg(shiftedRight(setting.param2, 6));
}

// The reader knows only the lower-case words; anything else that starts like
// them was meant as a command.
bool isDroppedCommand(const QString &line)
{
    return !isSettingsLine(line) && line.contains(QLatin1String("nvset"), Qt::CaseInsensitive);
}

// A line too short to hold its value is left to the read-back check.
bool hasUnreadableIntegerValue(const QString &line)
{
    if (!isSettingsLine(line) || line.contains(kSetText))
        return false;
    const QStringList pieces = piecesOf(line);
    return pieces.size() >= kIntegerPieces && !readIntegerValue(pieces.at(kIntegerValuePiece));
}

} // namespace

bool isSettingsLine(const QString &line)
{
    return line.contains(kSetInteger) || line.contains(kSetText);
}

TextSetting splitSettingsLine(const QString &line)
{
    const QStringList pieces = piecesOf(line);
    TextSetting setting;
    setting.isText = line.contains(kSetText);
    setting.complete = pieces.size() >= (setting.isText ? kTextPieces : kIntegerPieces);
    setting.name = pieces.value(kNamePiece);
    if (setting.isText)
        setting.textValue = pieces.value(kTextValuePiece);
    else
        setting.intValue = integerValueOf(pieces.value(kIntegerValuePiece));
    return setting;
}

std::optional<QStringList> readSettingsLines(const QString &path)
{
    const SmallFile file = readSmallFile(path);
    if (file.problem != SmallFileProblem::None)
        return std::nullopt;
    QTextStream stream(file.bytes);
    stream.setCodec(QTextCodec::codecForLocale());
    QStringList lines;
    QString line;
    // readLineInto drops the LF and a CR before it.
    while (stream.readLineInto(&line)) {
        if (isSettingsLine(line))
            lines.append(line);
    }
    return lines;
}

QList<TextConfigFault> textConfigFaults(const QByteArray &bytes)
{
    QTextStream stream(bytes);
    stream.setCodec(QTextCodec::codecForLocale());
    QList<TextConfigFault> faults;
    QString line;
    for (int number = 1; stream.readLineInto(&line); ++number) {
        if (isDroppedCommand(line))
            faults.append({ number, TextConfigProblem::CommandWordNotSent, line });
        else if (hasUnreadableIntegerValue(line))
            faults.append({ number, TextConfigProblem::IntegerValueNotANumber, line });
    }
    return faults;
}

void escapeCommas(QString &text)
{
    text.replace(QLatin1Char(','), QStringLiteral("^2c"));
}

std::optional<QString> consoleLineOf(const ModemSetting &setting)
{
    const QString name = quoted(fromBytes(setting.name));
    switch (setting.kind) {
    case 1:
        return QStringLiteral("nvsets ") + name + QLatin1Char(',') + quoted(fromBytes(setting.textValue))
            + attributesOf(setting);
    case 0:
        return QStringLiteral("nvseti ") + name + QLatin1Char(',') + QString::number(setting.intValue)
            + attributesOf(setting);
    default:
        return std::nullopt;
    }
}

int32_t writableSettingCount(const ModemConfiguration &config)
{
    int32_t count = 0;
    for (const ModemSetting &setting : config.settings) {
        if (consoleLineOf(setting))
            ++count;
    }
    return count;
}

QString writeCommandText(QString consoleLine)
{
    escapeCommas(consoleLine);
    return consoleLine + QStringLiteral(",0");
}

QString readCommandText(const QString &name, bool isText)
{
    return (isText ? QStringLiteral("nvgets ") : QStringLiteral("nvgeti ")) + quoted(name);
}

bool integerAnswerMatches(const std::string &answer, int32_t value)
{
    const DecimalRead read = scanDecimal(answer.data(), answer.data() + answer.size());
    return read.found && read.inRange && read.value == value;
}

bool textAnswerMatches(const std::string &answer, const QString &value)
{
    return fromBytes(answer).compare(value, Qt::CaseInsensitive) == 0;
}
