#include "openers.h"

#include <cctype>
#include <dirent.h>
#include <fstream>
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

std::string linkTarget(const std::string &link)
{
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Every terminal of the list this process has a descriptor for.
void collectHeld(int pid, const std::set<std::string> &wanted, std::map<std::string, std::set<int>> &held)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = opendir(folder.c_str());
    if (!fds)
        return;
    while (const dirent *entry = readdir(fds)) {
        if (!isNumber(entry->d_name))
            continue;
        const std::string target = linkTarget(folder + "/" + entry->d_name);
        if (wanted.count(target))
            held[target].insert(pid);
    }
    closedir(fds);
}

} // namespace

std::map<std::string, std::set<int>> processesHolding(const std::vector<std::string> &terminals)
{
    std::map<std::string, std::set<int>> held;
    const std::set<std::string> wanted(terminals.begin(), terminals.end());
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
