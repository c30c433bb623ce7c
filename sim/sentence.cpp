/*
 * Frames and checks NMEA-style sentences for the simulated transceiver. A checksum is the XOR of
 * the body's bytes, and makeSentence writes it as two upper-case hex digits. checkLine finds the
 * start character, checks the digits and the sum, then splits the body into fields. decodeCommas
 * undoes the "^2c" escape used in console commands, and printable renders raw bytes for a
 * transcript.
 */
#include "sentence.h"

#include <cstdio>

namespace sim {

namespace {

// Only upper-case digits count: 'a' gives -1, so checkLine reports BadDigits.
int upperHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::uint8_t sentenceChecksum(const std::string &body)
{
    std::uint8_t sum = 0;
    for (char c : body)
        sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

std::string makeSentence(const std::string &body, char start)
{
    char digits[4];
    // Four chars hold two hex digits plus the terminator; a uint8_t never needs more.
    std::snprintf(digits, sizeof digits, "%02X", sentenceChecksum(body));
    return std::string(1, start) + body + '*' + digits + "\r\n";
}

LineCheck checkLine(const std::string &line, Sentence &out)
{
    const std::size_t begin = line.find_first_of("$!");
    if (begin == std::string::npos)
        return LineCheck::NoStart;
    const std::size_t star = line.find('*', begin);
    // The size must be exactly star + 3: "...*4A" passes, but "...*4A\r" or "...*4" is NoChecksum.
    if (star == std::string::npos || line.size() != star + 3)
        return LineCheck::NoChecksum;
    const int high = upperHexValue(line[star + 1]);
    const int low = upperHexValue(line[star + 2]);
    if (high < 0 || low < 0)
        return LineCheck::BadDigits;
    out.start = line[begin];
    out.body = line.substr(begin + 1, star - begin - 1);
    // Example: body "AB" gives 0x41 ^ 0x42 = 0x03, so the digits "03" (high 0, low 3) match.
    if (sentenceChecksum(out.body) != high * 16 + low)
        return LineCheck::BadChecksum;
    out.fields = splitFields(out.body);
    return LineCheck::Ok;
}

const char *lineCheckText(LineCheck check)
{
    switch (check) {
    case LineCheck::Ok:
        return "ok";
    case LineCheck::NoStart:
        return "not a sentence";
    case LineCheck::NoChecksum:
        return "no checksum";
    case LineCheck::BadDigits:
        return "checksum digits not upper-case hexadecimal";
    case LineCheck::BadChecksum:
        return "bad checksum";
    }
    return "?";
}

std::vector<std::string> splitFields(const std::string &body)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = body.find(',', from);
        // With no comma left, comma - from takes the rest of the body. "a,,b" yields "a", "", "b",
        // and an empty body yields one empty field.
        fields.push_back(body.substr(from, comma - from));
        if (comma == std::string::npos)
            return fields;
        from = comma + 1;
    }
}

std::string decodeCommas(const std::string &text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Near the end compare sees fewer than three chars and never matches, so a trailing "^2"
        // is kept as is.
        if (text.compare(i, 3, "^2c") == 0) {
            decoded += ',';
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::string printable(const std::string &bytes)
{
    std::string text;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Backslash is escaped too, so a literal "\x" in the bytes cannot be mistaken for an
        // escape.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text;
}

} // namespace sim
