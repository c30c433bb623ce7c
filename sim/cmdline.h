// Command line of ais-transceiver-sim: every knob of the simulated device is an
// option, described once in a table that also writes the --help text.
#pragma once

#include "options.h"

#include <string>
#include <vector>

namespace sim {

struct CommandLine
{
    Options options;
    std::string transcriptPath; // "-": standard error
    std::string replayPath; // a wire recording to play instead of the simulated device
    int replayPauseCapMs = 5000; // the longest pause of the device a replay keeps
    // Several devices (--device, each "VERSION[@LOCATION]"): a rack of them,
    // their port links in portFolder (empty: a new folder under /tmp), who
    // opened them written to openersPath as it is seen.
    std::vector<std::string> devices;
    std::string portFolder;
    std::string openersPath;
};

enum class ParseResult { Run, Help, Error };

[[nodiscard]] ParseResult parseCommandLine(int argc, const char *const *argv, CommandLine &out, std::string &error);
[[nodiscard]] std::string usage(const std::string &program);
// The first line of usage(), for standard error after a misuse.
[[nodiscard]] std::string usageLine(const std::string &program);

} // namespace sim
