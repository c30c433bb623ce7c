/*
 * Decides what one received line means: a bootloader greeting, or a "PQVM" sentence whose first
 * data field is code 255 (an answer, with its text from field 5) or 256 (give-up), anything else
 * staying Other. It also pulls the wireless version out of a reply line and reads a clamped
 * leading integer.
 */
#include "answers.h"

#include "nmea.h"

#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kAnswerCode = 255;
constexpr int kGiveUpCode = 256;
constexpr int kAnswerTextField = 5;
constexpr int kWirelessVersionPart = 5;

} // namespace

bool isBootloaderGreeting(const char *line, int length)
{
    return line && length >= 8 && std::strncmp(line, "UUUUUUUU", 8) == 0;
}

ModemLine classifyModemLine(const char *line, int length)
{
    ModemLine result;
    if (isBootloaderGreeting(line, length)) {
        result.kind = ModemLineKind::BootloaderGreeting;
        return result;
    }
    NmeaSentence sentence;
    if (!sentence.parse(line, length))
        return result;
    char address[NmeaSentence::kMaxSentenceLength] = {};
    int code = 0;
    // Only the first four characters of field 1 are compared, and a code field without leading
    // digits leaves the line as Other.
    if (!sentence.fieldText(1, address, sizeof address) || std::strncmp(address, "PQVM", 4) != 0
        || !sentence.fieldInt(2, &code))
        return result;
    if (code == kGiveUpCode) {
        result.kind = ModemLineKind::GiveUp;
    } else if (code == kAnswerCode) {
        result.kind = ModemLineKind::Answer;
        char text[80] = {};
        if (sentence.fieldText(kAnswerTextField, text, sizeof text))
            result.text = text;
    }
    return result;
}

bool wirelessVersionFromLine(const QString &line, const QString &prefix, QString &value)
{
    if (!line.startsWith(prefix))
        return false;
    static const QRegularExpression separators(QStringLiteral("[,|*]"));
    const QStringList parts = line.split(separators);
    if (parts.size() <= kWirelessVersionPart)
        return false;
    // For "$PQVM,EPV,R,1,S,1.2.3*4A" the parts are "$PQVM", "EPV", "R", "1", "S", "1.2.3" and
    // "4A", so value becomes "1.2.3".
    value = parts.at(kWirelessVersionPart);
    return true;
}

int leadingInteger(const std::string &text)
{
    errno = 0;
    char *end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    // When strtol consumes nothing, the text gives 0.
    if (end == text.c_str())
        return 0;
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}
