#include "firmware.h"

namespace sim {

namespace {

constexpr std::size_t kMaxVersionLength = 64;

// The version goes back out as a field of a sentence.
bool fitsInField(const std::string &text)
{
    for (char c : text) {
        if (c < 0x21 || c > 0x7E || c == ',' || c == '*' || c == '$' || c == '!')
            return false;
    }
    return true;
}

} // namespace

bool imageVersion(const std::string &image, std::string &version)
{
    static const std::string header = "AISIMG ";
    if (image.compare(0, header.size(), header) != 0)
        return false;
    // Padding and NUL end the version too: a header-only image arrives padded.
    static const std::string terminators(" \t\r\n\x1A\0", 6);
    const std::size_t end = image.find_first_of(terminators, header.size());
    const std::string found = image.substr(header.size(), end - header.size());
    if (found.empty() || found.size() > kMaxVersionLength || !fitsInField(found))
        return false;
    version = found;
    return true;
}

std::string withoutPadding(const std::string &received)
{
    const std::size_t last = received.find_last_not_of('\x1A');
    return last == std::string::npos ? std::string() : received.substr(0, last + 1);
}

} // namespace sim
