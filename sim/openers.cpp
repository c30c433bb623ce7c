#include "openers.h"

#include <cctype>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

namespace sim {

namespace {

bool isNumber(const char *name)
{
    if (!*name)
        return false;
    for (; *name; ++name) {
        if (!std::isdigit(static_cast<unsigned char>(*name)))
            return false;
    }
    return true;
}

// A terminal is known by its device and inode, not its path: the same
// /dev/pts/N can be another terminal of another pseudo-terminal instance
// (the tests each mount their own), which a path would confuse.
using FileIdentity = std::pair<dev_t, ino_t>;

bool identityOf(const std::string &path, FileIdentity &identity)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return false;
    identity = { status.st_dev, status.st_ino };
    return true;
}

// Every terminal of the list this process has a descriptor for.
void collectHeld(int pid, const std::map<FileIdentity, std::string> &wanted,
                 std::map<std::string, std::set<int>> &held)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = opendir(folder.c_str());
    if (!fds)
        return;
    while (const dirent *entry = readdir(fds)) {
        if (!isNumber(entry->d_name))
            continue;
        FileIdentity identity;
        if (!identityOf(folder + "/" + entry->d_name, identity))
            continue;
        const auto terminal = wanted.find(identity);
        if (terminal != wanted.end())
            held[terminal->second].insert(pid);
    }
    closedir(fds);
}

} // namespace

std::map<std::string, std::set<int>> processesHolding(const std::vector<std::string> &terminals)
{
    std::map<std::string, std::set<int>> held;
    std::map<FileIdentity, std::string> wanted;
    for (const std::string &terminal : terminals) {
        FileIdentity identity;
        if (identityOf(terminal, identity))
            wanted[identity] = terminal;
    }
    DIR *processes = opendir("/proc");
    if (!processes)
        return held;
    const int self = static_cast<int>(getpid());
    while (const dirent *entry = readdir(processes)) {
        if (!isNumber(entry->d_name))
            continue;
        const int pid = std::atoi(entry->d_name);
        if (pid != self)
            collectHeld(pid, wanted, held);
    }
    closedir(processes);
    return held;
}

std::string commandOf(int pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace sim
