// ais-transceiver-sim: the simulated transceiver as a program, for the demo and
// for trying the updater by hand.
#include "cmdline.h"
#include "transceiver.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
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

bool makeLink(const std::string &target, const std::string &link)
{
    unlink(link.c_str()); // an earlier run's link; anything else makes symlink() fail
    return symlink(target.c_str(), link.c_str()) == 0;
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
        std::cerr << argv[0] << ": " << error << "\n"
                  << "Try --help.\n";
        return 2;
    case sim::ParseResult::Run:
        break;
    }
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    sim::Transceiver device(line.options);
    if (!line.transcriptPath.empty() && !device.transcript().writeTo(line.transcriptPath)) {
        std::cerr << argv[0] << ": cannot write the transcript to " << line.transcriptPath << "\n";
        return 1;
    }
    if (!device.start()) {
        std::cerr << argv[0] << ": " << device.lastError() << "\n";
        return 1;
    }
    if (!line.linkPath.empty() && !makeLink(device.devicePath(), line.linkPath))
        std::cerr << argv[0] << ": cannot create the link " << line.linkPath << "\n";
    std::cout << device.devicePath() << std::endl;

    int received = 0;
    sigwait(&signals, &received);
    device.stop();
    if (!line.linkPath.empty())
        unlink(line.linkPath.c_str());
    return 0;
}
