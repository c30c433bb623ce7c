// ais-transceiver-sim: the simulated transceiver as a program, for the demo and
// for trying the updater by hand.
#include "cmdline.h"
#include "rack.h"
#include "replay.h"
#include "transceiver.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Blocked before the device thread starts, so that only sigwait() sees them.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

bool isLinkTo(const std::string &link, const std::string &target)
{
    char pointsTo[4096];
    const ssize_t length = readlink(link.c_str(), pointsTo, sizeof pointsTo - 1);
    return length > 0 && std::string(pointsTo, static_cast<std::size_t>(length)) == target;
}

// Plays the recording until a stop signal; the exit status says how far the
// updater followed it.
int replay(const char *program, const sim::CommandLine &line, const sigset_t &signals)
{
    std::vector<sim::ReplayRecord> records;
    std::string error;
    if (!sim::loadRecording(line.replayPath, records, error)) {
        std::cerr << program << ": " << error << "\n";
        return 1;
    }
    sim::Replay device(std::move(records), line.replayPauseCapMs);
    if (!device.start()) {
        std::cerr << program << ": " << device.lastError() << "\n";
        return 1;
    }
    for (const std::string &path : device.devicePaths())
        std::cout << path << "\n";
    std::cout << std::flush;
    int received = 0;
    sigwait(&signals, &received);
    device.stop();
    // A difference, or where the updater stopped short, is reported as it is seen.
    if (device.exitStatus() == 0)
        std::cerr << "replay: matched: the updater sent all it sent when recorded\n";
    return device.exitStatus();
}

// How often the rack looks for the processes that hold its terminals.
constexpr long kOpenerWatchNs = 100 * 1000 * 1000;

// The folder the user named must be there: the rack makes its links in it,
// never the folder itself.
bool makePortFolder(std::string &folder, std::string &error)
{
    if (!folder.empty()) {
        struct stat info;
        if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return true;
        error = "--port-folder " + folder + ": no such folder";
        return false;
    }
    char pattern[] = "/tmp/ais-transceiver-sim-XXXXXX";
    if (!mkdtemp(pattern)) {
        error = std::string("cannot make a folder for the ports: ") + std::strerror(errno);
        return false;
    }
    folder = pattern;
    return true;
}

// Each device's running side has its link in the folder (the application's,
// or the bootloader's for a modem without application).
std::string missingPortLink(sim::Rack &rack)
{
    for (std::size_t i = 0; i < rack.size(); ++i) {
        const std::string terminal = rack.device(i).devicePath();
        if (!isLinkTo(rack.applicationPort(i), terminal) && !isLinkTo(rack.bootloaderPort(i), terminal))
            return rack.applicationPort(i);
    }
    return std::string();
}

void printRack(const sim::Rack &rack, const std::vector<sim::RackSlot> &slots)
{
    for (std::size_t i = 0; i < rack.size(); ++i) {
        std::cout << "device " << i + 1 << ": application " << rack.applicationPort(i) << " bootloader "
                  << rack.bootloaderPort(i) << " location " << (slots[i].location.empty() ? "-" : slots[i].location)
                  << " version " << slots[i].appVersion << "\n";
    }
    std::cout << "AIS_UPDATER_PORTS=" << rack.portList() << std::endl;
}

// Plays the rack until a stop signal, watching who opens its devices.
int runRack(const char *program, sim::CommandLine &line, const sigset_t &signals)
{
    std::vector<sim::RackSlot> slots(line.devices.size());
    for (std::size_t i = 0; i < slots.size(); ++i)
        (void)sim::parseRackSlot(line.devices[i], slots[i]);
    std::string error;
    if (!makePortFolder(line.portFolder, error)) {
        std::cerr << program << ": " << error << "\n";
        return 2;
    }
    sim::Rack rack(line.options, slots, line.portFolder);
    if (!rack.start(error)) {
        std::cerr << program << ": " << error << "\n";
        return 1;
    }
    const std::string missing = missingPortLink(rack);
    if (!missing.empty()) {
        rack.stop();
        std::cerr << program << ": cannot make the port link " << missing << " (a folder others may not write in?)\n";
        return 1;
    }
    printRack(rack, slots);
    std::ofstream openers;
    if (!line.openersPath.empty())
        openers.open(line.openersPath, std::ios::app);
    const timespec interval { 0, kOpenerWatchNs };
    while (sigtimedwait(&signals, nullptr, &interval) < 0) {
        for (const std::string &seen : rack.watchOpeners())
            openers << seen << std::endl;
    }
    rack.stop();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    sim::CommandLine line;
    std::string error;
    switch (sim::parseCommandLine(argc, argv, line, error)) {
    case sim::ParseResult::Help:
        std::cout << sim::usage(argv[0]);
        return 0;
    case sim::ParseResult::Error:
        std::cerr << argv[0] << ": " << error << "\n" << sim::usageLine(argv[0]) << "Try --help.\n";
        return 2;
    case sim::ParseResult::Run:
        break;
    }
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (!line.replayPath.empty())
        return replay(argv[0], line, signals);
    if (!line.devices.empty())
        return runRack(argv[0], line, signals);

    sim::Transceiver device(line.options);
    if (!line.transcriptPath.empty() && !device.transcript().writeTo(line.transcriptPath)) {
        std::cerr << argv[0] << ": cannot write the transcript to " << line.transcriptPath << "\n";
        return 1;
    }
    if (!device.start()) {
        std::cerr << argv[0] << ": " << device.lastError() << "\n";
        return 1;
    }
    if (!line.options.linkPath.empty() && !isLinkTo(line.options.linkPath, device.devicePath()))
        std::cerr << argv[0] << ": cannot create the link " << line.options.linkPath << "\n";
    std::cout << device.devicePath() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    device.stop();
    return 0;
}
