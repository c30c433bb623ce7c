// Images for the simulated device carry their version in a text header:
// "AISIMG " followed by the version, up to the first blank, CR, LF, NUL or
// padding byte.
#pragma once

#include <string>

namespace sim {

// True and the version when the image starts with the header.
[[nodiscard]] bool imageVersion(const std::string &image, std::string &version);

// An XMODEM receiver cannot tell padding from data: the last block arrives
// filled up with 0x1A. This drops every trailing 0x1A.
[[nodiscard]] std::string withoutPadding(const std::string &received);

} // namespace sim
