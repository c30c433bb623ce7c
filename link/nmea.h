#pragma once

// The device's line protocol: NMEA 0183 style sentences with the proprietary
// "$PQVM" address, framed and checksummed here, and the small scanner that picks
// the first valid sentence out of a line read from the port. Plain C++: it never
// touches a port, so it can be fuzzed and tested on bytes alone.

#include <cstdint>
#include <string>
#include <string_view>

// The modem's console only obeys commands that carry its access value. The
// program reads it from the settings (accesskey.h); this is the value the modem
// leaves the factory with.
inline constexpr uint32_t kDefaultModemAccessValue = 0x6D31A9C4;

// Fixed sentences, sent as they stand (CR LF included).
inline constexpr char kWirelessVersionQuery[] = "$PQVM,EPV,Q,1,,,*39\r\n";
inline constexpr char kWirelessVersionPrefix[] = "$PQVM,EPV,R,1,S,";
inline constexpr char kAppModuleUpdateSentence[] = "$PQVM,UPD,0,180300*4D\r\n";
inline constexpr char kNetworkModuleResetSentence[] = "$PQVM,UPD,5*6E\r\n";
inline constexpr char kAppModuleResetSentence[] = "$PQVM,UPD,4*6F\r\n";

// XOR of the 8-bit codes of the text between "$" and "*".
[[nodiscard]] uint8_t nmeaChecksum(std::string_view body);

// "$" + body + "*" + two upper-case hex digits; no CR LF.
[[nodiscard]] std::string nmeaSentence(std::string_view body);

// A sentence that carries one console command to the modem:
// "$PQVM,0,3,0x<access value>,<1 or 2>,<command>,0*HH", no CR LF.
// textReply asks for the answer as text (digit 2) instead of an integer (digit 1).
[[nodiscard]] std::string modemCommandSentence(std::string_view command, bool textReply, uint32_t accessValue);

// The command that sends the modem into its bootloader (reply digit 0), no CR LF.
[[nodiscard]] std::string bootCommandSentence(uint32_t accessValue);

// The modem reset command (reply digit 1), CR LF included.
[[nodiscard]] std::string resetCommandSentence(uint32_t accessValue);

// The same text with every access value field ("0x" + 8 hex digits right after
// "$PQVM,0,3,") replaced by "0x********", and the checksum of its sentence by
// "**". The access value opens the modem's console, so it must never reach the
// log file in the clear, nor the checksum that gives away the XOR of its digits.
[[nodiscard]] std::string maskAccessValue(std::string sentence);

// One sentence recognised in a received line, split into comma-separated
// fields. Field 1 is the address field ("PQVM"), field 2 the first data field.
class NmeaSentence
{
public:
    // The longest sentence accepted, from "$" through the second checksum digit.
    static constexpr int kMaxSentenceLength = 80;

    // The accepted sentence with CR LF and a terminating NUL.
    char text[kMaxSentenceLength + 3] = {};
    int length = 0; // characters in text, CR LF included; meaningful only while valid
    bool valid = false;

    // Scans length characters of data for the first valid sentence.
    bool parse(const char *data, int length);

    // Copies field index into out (cut to size - 1 characters, the rest of out
    // filled with NUL). False, with out untouched, when the field is missing or
    // empty.
    [[nodiscard]] bool fieldText(int index, char *out, int size) const;

    // Reads field index as a decimal integer; leading digits are enough.
    [[nodiscard]] bool fieldInt(int index, int *out) const;

private:
    [[nodiscard]] int fieldStart(int index) const;
};
