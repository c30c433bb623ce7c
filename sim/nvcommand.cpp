/*
 * Parses one NV console command line into an NvCommand. parseNvCommand finds the earliest of four
 * command words anywhere in the text, reads the quoted name after it, then checks the rest by
 * kind: a set-int value goes through parseNvInteger and is stored as decimal text, a set-text
 * value runs to the last quote, and both must be followed by exactly three decimal attributes,
 * while the get commands allow only blanks after the name. The caller's NvCommand is written only
 * when the result is Ok; a line without a command word is NotNv rather than Malformed.
 */
#include "nvcommand.h"

#include <climits>
#include <cstdlib>

namespace sim {

namespace {

// Pairs a command word with its kind; findCommandWord steps six characters past a match, so every
// word here has to be exactly six letters long.
struct CommandWord
{
    const char *word;
    NvCommand::Kind kind;
};

constexpr CommandWord kWords[] = {
    { "nvseti", NvCommand::Kind::SetInt },
    { "nvsets", NvCommand::Kind::SetText },
    { "nvgeti", NvCommand::Kind::GetInt },
    { "nvgets", NvCommand::Kind::GetText },
};

// The first command word in the text wins, wherever the others are.
bool findCommandWord(const std::string &text, NvCommand::Kind &kind, std::size_t &after)
{
    std::size_t best = std::string::npos;
    for (const CommandWord &candidate : kWords) {
        const std::size_t at = text.find(candidate.word);
        // npos is the largest size_t, so a word that is missing never beats one that was found,
        // and the smallest position wins.
        if (at < best) {
            best = at;
            kind = candidate.kind;
        }
    }
    if (best == std::string::npos)
        return false;
    // This skips the six letters of the word. For "nvgeti \"A\"" the word is at 0, so after is 6,
    // which points at the blank that readQuotedName requires.
    after = best + 6;
    return true;
}

// Only the space character counts as a blank, not tabs. Text that is all spaces, or empty, gives
// an empty string.
std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Reads "NAME" (quotes included) after at least one blank.
bool readQuotedName(const std::string &text, std::size_t &at, std::string &name)
{
    // A blank must come straight after the word, so "nvgetix \"A\"" is Malformed rather than
    // NotNv. The name ends at the first closing quote, so it can never hold a quote itself.
    if (at >= text.size() || text[at] != ' ')
        return false;
    at = text.find_first_not_of(' ', at);
    if (at == std::string::npos || text[at] != '"')
        return false;
    const std::size_t close = text.find('"', at + 1);
    // close == at + 1 rejects an empty name "".
    if (close == std::string::npos || close == at + 1)
        return false;
    name = text.substr(at + 1, close - at - 1);
    at = close + 1;
    return true;
}

bool isDecimal(const std::string &text)
{
    // A lone sign leaves at equal to size and fails at the next check, just as empty text does.
    std::size_t at = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (at == text.size())
        return false;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return false;
    }
    return true;
}

// ",A1,A2,A3": exactly three whole decimal numbers.
bool attributesValid(const std::string &rest)
{
    if (rest.empty() || rest[0] != ',')
        return false;
    std::size_t from = 1;
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = rest.find(',', from);
        // The first two numbers must each be followed by a comma and the third must not. For
        // ",1,2" no comma is found at i = 1, and for ",1,2,3,4" one is found at i = 2, so both
        // fail.
        if ((i < 2) == (comma == std::string::npos))
            return false;
        // When comma is npos, the length npos - from takes everything to the end. Blanks around
        // each number are allowed, but hexadecimal is not.
        if (!isDecimal(trimmed(rest.substr(from, comma - from))))
            return false;
        from = comma + 1;
    }
    return true;
}

bool parseSetInt(const std::string &text, std::size_t at, NvCommand &out)
{
    if (at >= text.size() || text[at] != ',')
        return false;
    // The value ends at the next comma. The substring passed on starts at that comma, which
    // attributesValid needs as its first character.
    const std::size_t comma = text.find(',', at + 1);
    if (comma == std::string::npos)
        return false;
    long long value = 0;
    if (!parseNvInteger(trimmed(text.substr(at + 1, comma - at - 1)), value))
        return false;
    // The value is stored in normalised form: "0x1F" becomes "31" and "-0x10" becomes "-16".
    out.value = std::to_string(value);
    return attributesValid(text.substr(comma));
}

// The text runs to the last quote, so that commas and quotes inside it survive.
bool parseSetText(const std::string &text, std::size_t at, NvCommand &out)
{
    // The comma and the opening quote must be adjacent, with no blank between them.
    if (text.compare(at, 2, ",\"") != 0)
        return false;
    // The last quote of the whole line closes the text, so the attributes after it cannot hold a
    // quote. For ,"a,"b",1,2,3 the value is a,"b. An empty text "" is accepted, because its
    // closing quote sits at at + 2.
    const std::size_t close = text.rfind('"');
    if (close <= at + 1)
        return false;
    out.value = text.substr(at + 2, close - at - 2);
    return attributesValid(text.substr(close + 1));
}

} // namespace

bool parseNvInteger(const std::string &text, long long &value)
{
    std::size_t at = 0;
    // Only '-' negates. "+-5" fails in the digit loop, because the '-' after the skipped '+' is
    // not a digit.
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        at = 1;
    int base = 10;
    if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
        base = 16;
        at += 2;
    }
    // At most ten digits may follow the sign and prefix. This keeps strtoll inside long long, and
    // it makes a bare "0x" fail. The loop below also rules out the leading blanks that strtoll
    // would skip.
    if (at >= text.size() || text.size() - at > 10)
        return false;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit)
            return false;
    }
    const long long magnitude = std::strtoll(text.c_str() + at, nullptr, base);
    value = negative ? -magnitude : magnitude;
    // value is written even when this returns false. "-0x80000000" gives -2147483648 and passes as
    // INT_MIN, while "0x80000000" gives 2147483648 and fails.
    return value >= INT_MIN && value <= INT_MAX;
}

NvParse parseNvCommand(const std::string &text, NvCommand &out)
{
    std::size_t at = 0;
    NvCommand command;
    if (!findCommandWord(text, command.kind, at))
        return NvParse::NotNv;
    if (!readQuotedName(text, at, command.name))
        return NvParse::Malformed;
    bool valid = false;
    switch (command.kind) {
    case NvCommand::Kind::SetInt:
        valid = parseSetInt(text, at, command);
        break;
    case NvCommand::Kind::SetText:
        valid = parseSetText(text, at, command);
        break;
    case NvCommand::Kind::GetInt:
    case NvCommand::Kind::GetText:
        // Anything other than spaces after the name makes a get command Malformed.
        valid = trimmed(text.substr(at)).empty();
        break;
    }
    if (!valid)
        return NvParse::Malformed;
    // out is left untouched on NotNv and Malformed.
    out = command;
    return NvParse::Ok;
}

} // namespace sim
