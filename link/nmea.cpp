#include "nmea.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kCommandHead = "$PQVM,0,3,";

std::string commandSentence(char replyDigit, std::string_view command, uint32_t accessValue)
{
    char accessField[16];
    std::snprintf(accessField, sizeof accessField, "0x%08X", static_cast<unsigned>(accessValue));
    std::string body = "PQVM,0,3,";
    body += accessField;
    body += ',';
    body += replyDigit;
    body += ',';
    body += command;
    body += ",0";
    return nmeaSentence(body);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "0x" and eight digits, each one that isDigit takes.
bool hasAccessFieldAt(const std::string &text, size_t pos, bool (*isDigit)(char))
{
    if (text.size() < pos + 10 || text[pos] != '0' || text[pos + 1] != 'x')
        return false;
    for (size_t i = pos + 2; i < pos + 10; ++i) {
        if (!isDigit(text[i]))
            return false;
    }
    return true;
}

bool isMask(char c)
{
    return c == '*';
}

// The checksum of a sentence that carries the access value is the XOR of its
// eight digits with the rest of the body, which is all shown: it would give
// away the XOR of the hidden digits. Its digits are masked too: those that
// follow the first "*" after the access value within the same sentence.
void maskChecksumAfter(std::string &sentence, size_t from)
{
    const size_t star = sentence.find_first_of("*$\r\n", from);
    if (star == std::string::npos || sentence[star] != '*')
        return;
    for (size_t digit = star + 1; digit < sentence.size() && digit <= star + 2 && isHexDigit(sentence[digit]); ++digit)
        sentence[digit] = '*';
}

// Checksum digits are decoded without checking that they are hex digits:
// anything above '9' counts as a letter, so a lower-case digit gives a value
// above 15 and a character below '0' a negative one.
int checksumDigitValue(unsigned char c)
{
    return c <= '9' ? c - 48 : c - 55;
}

// A four-state scanner: Hunt for "$" or "!", store the Body up to "*", then the
// two checksum digits. The write position keeps counting past the end of text so
// that an overlong sentence is rejected rather than cut; characters past the end
// are never stored.
class SentenceScanner
{
public:
    explicit SentenceScanner(char *text)
        : text(text)
    {
    }

    // True when c completes a valid sentence; text then holds it with CR LF.
    bool feed(char c);
    int acceptedLength() const { return pos + 2; }

private:
    enum class State { Hunt, Body, Digit1, Digit2 };
    static constexpr int kCapacity = NmeaSentence::kMaxSentenceLength;

    void start(char c);
    void body(char c);
    bool secondDigit(char c);
    void store(char c);

    char *text;
    State state = State::Hunt;
    int pos = 0;
    uint8_t runningXor = 0;
    int highDigit = 0;
};

bool SentenceScanner::feed(char c)
{
    switch (state) {
    case State::Hunt:
        start(c);
        return false;
    case State::Body:
        body(c);
        return false;
    case State::Digit1:
        store(c);
        highDigit = checksumDigitValue(static_cast<unsigned char>(c)) * 16;
        state = State::Digit2;
        return false;
    case State::Digit2:
        state = State::Hunt;
        return secondDigit(c);
    }
    return false;
}

void SentenceScanner::start(char c)
{
    if (c != '$' && c != '!')
        return;
    text[0] = c;
    pos = 1;
    runningXor = 0;
    state = State::Body;
}

// CR, "$" and "!" are ordinary body characters: only LF abandons a sentence.
void SentenceScanner::body(char c)
{
    if (c == '\n') {
        state = State::Hunt;
        return;
    }
    store(c);
    if (c == '*')
        state = State::Digit1;
    else
        runningXor ^= static_cast<uint8_t>(c);
}

bool SentenceScanner::secondDigit(char c)
{
    store(c);
    const int checksum = highDigit | checksumDigitValue(static_cast<unsigned char>(c));
    if (pos > kCapacity || checksum != runningXor)
        return false;
    text[pos] = '\r';
    text[pos + 1] = '\n';
    text[pos + 2] = '\0';
    return true;
}

void SentenceScanner::store(char c)
{
    if (pos < kCapacity)
        text[pos] = c;
    if (pos <= kCapacity)
        ++pos;
}

} // namespace

uint8_t nmeaChecksum(std::string_view body)
{
    uint8_t sum = 0;
    for (char c : body)
        sum ^= static_cast<uint8_t>(c);
    return sum;
}

std::string nmeaSentence(std::string_view body)
{
    const uint8_t sum = nmeaChecksum(body);
    std::string sentence;
    sentence.reserve(body.size() + 4);
    sentence += '$';
    sentence += body;
    sentence += '*';
    sentence += kHexDigits[sum >> 4];
    sentence += kHexDigits[sum & 0x0F];
    return sentence;
}

std::string modemCommandSentence(std::string_view command, bool textReply, uint32_t accessValue)
{
    return commandSentence(textReply ? '2' : '1', command, accessValue);
}

std::string bootCommandSentence(uint32_t accessValue)
{
    return commandSentence('0', "bootcmd 0xB00D0001", accessValue);
}

std::string resetCommandSentence(uint32_t accessValue)
{
    return commandSentence('1', "reset", accessValue) + "\r\n";
}

// A field masked already still has its checksum masked: the wire recording
// masks a long record in parts.
std::string maskAccessValue(std::string sentence)
{
    size_t pos = sentence.find(kCommandHead);
    while (pos != std::string::npos) {
        const size_t field = pos + kCommandHead.size();
        const bool clear = hasAccessFieldAt(sentence, field, isHexDigit);
        if (clear)
            sentence.replace(field + 2, 8, 8, '*');
        if (clear || hasAccessFieldAt(sentence, field, isMask))
            maskChecksumAfter(sentence, field + 10);
        pos = sentence.find(kCommandHead, field);
    }
    return sentence;
}

bool NmeaSentence::parse(const char *data, int dataLength)
{
    std::memset(text, 0, sizeof text);
    length = 0;
    valid = false;
    if (!data || dataLength <= 0)
        return false;

    SentenceScanner scanner(text);
    for (int i = 0; i < dataLength && !valid; ++i)
        valid = scanner.feed(data[i]);
    if (valid)
        length = scanner.acceptedLength();
    return valid;
}

int NmeaSentence::fieldStart(int index) const
{
    if (!valid || index <= 0 || length <= 0 || length > kMaxSentenceLength + 2)
        return -1;
    int field = 1;
    int pos = 1;
    while (field < index && pos < length) {
        if (text[pos] == ',')
            ++field;
        ++pos;
    }
    return field == index && pos < length ? pos : -1;
}

bool NmeaSentence::fieldText(int index, char *out, int size) const
{
    const int start = fieldStart(index);
    if (start < 0 || !out || size < 1 || text[start] == ',' || text[start] == '*')
        return false;
    int copied = 0;
    for (int pos = start; pos < length && copied < size - 1; ++pos) {
        const char c = text[pos];
        if (c == '*' || c == ',' || c == '\n' || c == '\r' || c == '\0')
            break;
        out[copied++] = c;
    }
    std::memset(out + copied, 0, static_cast<size_t>(size - copied));
    return true;
}

// Reads like sscanf("%d"): leading blanks and a sign are allowed, the leading
// digits count. A number outside int is refused instead of wrapped, so that no
// answer code can be forged from a long run of digits.
bool NmeaSentence::fieldInt(int index, int *out) const
{
    char buffer[25];
    if (!out || !fieldText(index, buffer, sizeof buffer))
        return false;
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(buffer, &end, 10);
    if (end == buffer || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    *out = static_cast<int>(value);
    return true;
}
