// SIGINT, SIGTERM and SIGHUP reach the GUI thread through a socket: the handler
// writes the signal's number, the event loop reads it. SIGPIPE is ignored.

#include "programend.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kStopSignals[] = { SIGINT, SIGTERM, SIGHUP };
int signalSockets[2] = { -1, -1 }; // [0] read by the GUI thread, [1] written by the handler
struct sigaction pipeActionBefore;

extern "C" void onStopSignal(int number)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(number);
    // A full socket already holds a stop; this one may be lost.
    const ssize_t written = ::write(signalSockets[1], &byte, 1);
    (void)written;
    errno = savedErrno;
}

bool openSignalSockets()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalSockets) != 0)
        return false;
    ::fcntl(signalSockets[0], F_SETFL, O_NONBLOCK);
    ::fcntl(signalSockets[1], F_SETFL, O_NONBLOCK);
    return true;
}

void setStopHandler(void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kStopSignals)
        ::sigaction(number, &action, nullptr);
}

// "ais-updater --unattended | head" must not die in the middle of a transfer
// when head has had enough: the write fails instead, and the run stops as
// cleanly as on SIGTERM.
void ignoreBrokenPipes()
{
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &pipeActionBefore);
}

} // namespace

StopSignals::StopSignals()
{
    if (!openSignalSockets())
        return;
    notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::readSignals);
    setStopHandler(&onStopSignal);
    ignoreBrokenPipes();
}

StopSignals::~StopSignals()
{
    if (!notifier)
        return;
    setStopHandler(SIG_DFL);
    ::sigaction(SIGPIPE, &pipeActionBefore, nullptr);
    delete notifier;
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
}

void StopSignals::readSignals()
{
    char number = 0;
    int first = 0;
    while (::read(signalSockets[0], &number, 1) == 1) {
        if (first == 0)
            first = number;
    }
    if (first != 0)
        requestStop(first);
}
