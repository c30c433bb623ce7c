// Who has a simulated device's terminal open. Several updaters side by side
// must each open only their own transceiver's ports; the kernel does not tell
// a terminal who opened it, but Linux shows every process's descriptors as
// links under /proc/<pid>/fd, so the terminals are looked for there. A watch
// that looks every so often misses an open shorter than its interval, and a
// process of another user whose descriptors cannot be read.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace sim {

// The processes other than this one that hold one of the terminals open, by
// terminal path ("/dev/pts/7").
[[nodiscard]] std::map<std::string, std::set<int>> processesHolding(const std::vector<std::string> &terminals);

// The command name of a process ("ais-updater"), empty once it has ended.
[[nodiscard]] std::string commandOf(int pid);

} // namespace sim
