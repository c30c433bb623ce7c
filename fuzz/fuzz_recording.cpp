// A wire recording comes from a customer's or a supplier's disk: any bytes.
// The simulator's reader must take it or refuse it without crashing, and what
// it takes must be what the file says: the records read are written out again
// here, in the format as documented and by a writer of this target's own, and
// must read back the same. Every byte of an updater record must stand for
// itself when replayed, and for anything else only where the recording masks
// a digit ("*" in place of a hex digit).

#include "sim/replay.h"

#include "fuzz/oracle.h"
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fuzzoracle::check;
using Kind = sim::ReplayRecord::Kind;

// Printable bytes but the backslash as they are, "\\", and any other as "\xhh";
// a name has its spaces escaped too, since the reader ends it at the first.
std::string escaped(const std::string &bytes, bool isName)
{
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte > 0x20 && byte < 0x7F) {
            out += c;
        } else if (c == ' ' && !isName) {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out;
}

const char *wordOf(Kind kind)
{
    switch (kind) {
    case Kind::Open:
        return "open";
    case Kind::Fail:
        return "fail";
    case Kind::Close:
        return "close";
    case Kind::FromUpdater:
        return ">";
    case Kind::FromDevice:
        return "<";
    case Kind::Withheld:
        return "withheld";
    }
    return "?";
}

std::string written(const std::vector<sim::ReplayRecord> &records)
{
    std::string text = "ais-updater wire recording 2\nend of header\n";
    for (const sim::ReplayRecord &record : records) {
        text += std::to_string(record.ms) + ' ' + wordOf(record.kind) + ' ' + std::to_string(record.port);
        if (record.kind == Kind::Withheld)
            text += ' ' + std::to_string(record.withheld);
        else if (record.kind != Kind::Close || !record.bytes.empty())
            text += ' ' + escaped(record.bytes, record.kind == Kind::Open || record.kind == Kind::Fail);
        text += '\n';
    }
    return text;
}

bool sameRecord(const sim::ReplayRecord &a, const sim::ReplayRecord &b)
{
    return a.kind == b.kind && a.ms == b.ms && a.port == b.port && a.bytes == b.bytes && a.withheld == b.withheld;
}

bool isHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

void checkMatching(const std::string &expected)
{
    for (size_t at = 0; at < expected.size(); ++at) {
        check(sim::sameAsRecorded(expected, at, expected[at]));
        // One other byte of each kind: a hex digit, and one that is none.
        for (const char other : { expected[at] == 'A' ? 'b' : 'A', expected[at] == 'g' ? 'G' : 'g' }) {
            if (sim::sameAsRecorded(expected, at, other))
                check(expected[at] == '*' && isHexDigit(other));
        }
    }
    check(!sim::sameAsRecorded(expected, expected.size(), '*'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::istringstream file(std::string(reinterpret_cast<const char *>(data), size));
    std::vector<sim::ReplayRecord> records;
    std::string error;
    if (!sim::readRecording(file, "input", records, error)) {
        check(!error.empty());
        return 0;
    }
    for (const sim::ReplayRecord &record : records) {
        check(record.ms >= 0 && record.port >= 0 && record.port <= 9999 && record.line >= 2);
        check(record.kind == Kind::Withheld || record.withheld == 0);
        check(record.kind != Kind::Withheld || record.bytes.empty());
        if (record.kind == Kind::FromUpdater)
            checkMatching(record.bytes);
    }

    std::istringstream again(written(records));
    std::vector<sim::ReplayRecord> reread;
    check(sim::readRecording(again, "again", reread, error));
    check(reread.size() == records.size());
    for (size_t i = 0; i < records.size(); ++i)
        check(sameRecord(records[i], reread[i]));
    return 0;
}
