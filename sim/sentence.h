// Sentence framing as the simulated transceiver sees it: "$" or "!", a body of
// comma-separated fields, "*", two upper-case hexadecimal checksum digits.
// Written apart from the updater's own parser on purpose, so that a bug shared
// by both sides cannot hide behind a test that passes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The checksum is the XOR of every byte between the start character and '*'.
[[nodiscard]] std::uint8_t sentenceChecksum(const std::string &body);

// "$" + body + "*HH\r\n".
[[nodiscard]] std::string makeSentence(const std::string &body, char start = '$');

enum class LineCheck {
    Ok,
    NoStart, // neither '$' nor '!' in the line
    NoChecksum, // no '*', or not exactly two digits after it
    BadDigits, // checksum digits that are not upper-case hexadecimal
    BadChecksum,
};

struct Sentence
{
    char start = '$';
    std::string body; // between the start character and '*'
    std::vector<std::string> fields; // body split at every ',' (empty fields kept)
};

// Checks one received line (without CR LF). Bytes before the first '$' or '!'
// are skipped, as any NMEA listener hunts for the start of a sentence; nothing
// may follow the two checksum digits.
[[nodiscard]] LineCheck checkLine(const std::string &line, Sentence &out);

[[nodiscard]] const char *lineCheckText(LineCheck check);

[[nodiscard]] std::vector<std::string> splitFields(const std::string &body);

// A comma inside a console command travels as "^2c" so that the whole command
// stays one field of the sentence.
[[nodiscard]] std::string decodeCommas(const std::string &text);

// Makes bytes readable in a transcript: printable ASCII as is, others as \xHH.
[[nodiscard]] std::string printable(const std::string &bytes);

} // namespace sim
