// Sends one file with the program's own XMODEM-1K sender over a tty, waiting for
// the receiver's "C" first, and prints how fast it went and the processor time
// (user and system, all threads) the process spent while the sender ran.

#include "serialport.h"
#include "xmodem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// No link this tool measures is slower than this; it only bounds the wait.
constexpr qint64 kSlowestBytesPerSecond = 1000;
constexpr int kFinishingMs = 5000; // the sender has said it is done and only returns

// The main thread sleeps until the sender's thread is done (SIGUSR1, which it
// sends) or the bench ends a sender that still waits for the ACK of its EOT
// after the receiver has exited, taking that ACK with it (SIGTERM). It never
// wakes on its own meanwhile, which would count as the sender's work.
sigset_t endSignals()
{
    sigset_t endSet;
    sigemptyset(&endSet);
    sigaddset(&endSet, SIGTERM);
    sigaddset(&endSet, SIGUSR1);
    return endSet;
}

bool waitForEnd(cXmodem1KSend &sender, qint64 boundMs)
{
    const sigset_t endSet = endSignals();
    const timespec bound { static_cast<time_t>(boundMs / 1000), static_cast<long>(boundMs % 1000) * 1000000 };
    int got = -1;
    do
        got = ::sigtimedwait(&endSet, nullptr, &bound);
    while (got < 0 && errno == EINTR);
    return got == SIGUSR1 && sender.wait(QDeadlineTimer(kFinishingMs));
}

const char *statusName(XmodemStatus status)
{
    switch (status) {
    case XmodemStatus::PortError:
        return "port error";
    case XmodemStatus::FileError:
        return "file error";
    case XmodemStatus::Timeout:
        return "timeout";
    case XmodemStatus::Complete:
        return "complete";
    default:
        return "running";
    }
}

struct ProcessorTime
{
    double user = 0.0;
    double system = 0.0;
};

ProcessorTime processorTime()
{
    rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return {};
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return { seconds(usage.ru_utime), seconds(usage.ru_stime) };
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: xmodem-send PORT FILE\n");
        return 2;
    }
    const qint64 size = QFileInfo(QString::fromLocal8Bit(argv[2])).size();
    cSerialPort port(argv[1]);
    port.setFlowControl(FLOW_OFF);
    if (!port.open(ReadWrite | Unbuffered)) {
        std::fprintf(stderr, "xmodem-send: cannot open %s: %s\n", argv[1], port.lastError().c_str());
        return 1;
    }
    cXmodem1KSend sender(argv[2], &port);
    sender.waitForStart = true;
    // Blocked before the thread starts, so that it inherits the mask and the
    // signals wait for sigtimedwait.
    const sigset_t endSet = endSignals();
    ::pthread_sigmask(SIG_BLOCK, &endSet, nullptr);
    QObject::connect(&sender, &QThread::finished, [] { ::kill(::getpid(), SIGUSR1); });
    const ProcessorTime processorAtStart = processorTime();
    QElapsedTimer clock;
    clock.start();
    sender.start();
    const bool ended
        = waitForEnd(sender, sender.settings.startTimeoutMs + size * 1000 / kSlowestBytesPerSecond + 10000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const ProcessorTime processorAtEnd = processorTime();
    const double user = processorAtEnd.user - processorAtStart.user;
    const double system = processorAtEnd.system - processorAtStart.system;
    const XmodemStatus status = sender.status;
    std::printf("bytes %lld seconds %.3f bytes/s %.0f cpu-s %.4f user-s %.4f sys-s %.4f status %s\n",
                static_cast<long long>(size), seconds, double(size) / seconds, user + system, user, system,
                ended ? statusName(status) : "did not end");
    if (!ended) {
        // Waiting for the sender to give up would take several read time-outs.
        std::fflush(stdout);
        std::_Exit(1);
    }
    return status == XmodemStatus::Complete ? 0 : 1;
}
