// ".txt" settings lines come from the supplier's bundle and read-back answers
// from the modem: any text. The line split must keep to its pieces, escaping
// must leave no comma, and an integer answer must match exactly when std::stoi
// reads it as that number (std::stoi, exceptions and all, is the reference here
// only; the program reads answers without it).

#include "modemcfg/nvcommands.h"

#include "fuzz/oracle.h"
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using fuzzoracle::check;

std::optional<int> stoiReference(const std::string &answer)
{
    try {
        return std::stoi(answer);
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    } catch (const std::out_of_range &) {
        return std::nullopt;
    }
}

void checkIntegerAnswer(const std::string &answer)
{
    const std::optional<int> reference = stoiReference(answer);
    if (reference) {
        check(integerAnswerMatches(answer, *reference));
        check(!integerAnswerMatches(answer, *reference == INT_MAX ? 0 : *reference + 1));
    } else {
        for (int32_t value : { 0, -1, 1, INT_MIN, INT_MAX })
            check(!integerAnswerMatches(answer, value));
    }
}

void checkLine(const QString &line)
{
    const TextSetting setting = splitSettingsLine(line);
    const int separators = line.count(QLatin1Char(',')) + line.count(QLatin1Char('"'));
    check(!setting.complete || separators >= (setting.isText ? 8 : 6));
    for (const QString &piece : { setting.name, setting.textValue })
        check(!piece.contains(QLatin1Char(',')) && !piece.contains(QLatin1Char('"')));

    QString escaped = line;
    escapeCommas(escaped);
    check(!escaped.contains(QLatin1Char(',')));
    check(escaped.size() == line.size() + 2 * line.count(QLatin1Char(',')));
    check(writeCommandText(line) == escaped + QStringLiteral(",0"));
    check(readCommandText(setting.name, setting.isText).endsWith(QLatin1Char('"')));
}

// Every fault names a line of the file and holds that line alone.
void checkTextFile(const QByteArray &bytes)
{
    const int lines = bytes.count('\n') + 1;
    for (const TextConfigFault &fault : textConfigFaults(bytes))
        check(fault.line >= 1 && fault.line <= lines && !fault.text.contains(QLatin1Char('\n')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const QString text = QString::fromUtf8(bytes.data(), static_cast<int>(std::min<size_t>(size, INT_MAX)));

    (void)isSettingsLine(text);
    checkLine(text);
    checkTextFile(QByteArray::fromStdString(bytes));
    checkIntegerAnswer(bytes);
    check(textAnswerMatches(bytes, text));
    (void)textAnswerMatches(bytes, text.toUpper());
    return 0;
}
