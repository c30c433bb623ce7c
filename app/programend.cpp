#include "programend.h"

#include "marvane.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

constexpr int kStoppedByASignal = 128;

#ifdef Q_OS_UNIX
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
#endif

} // namespace

StopSignals::StopSignals()
{
#ifdef Q_OS_UNIX
    if (!openSignalSockets())
        return;
    notifier = new QSocketNotifier(signalSockets[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &StopSignals::readSignals);
    setStopHandler(&onStopSignal);
    ignoreBrokenPipes();
#endif
}

StopSignals::~StopSignals()
{
#ifdef Q_OS_UNIX
    if (!notifier)
        return;
    setStopHandler(SIG_DFL);
    ::sigaction(SIGPIPE, &pipeActionBefore, nullptr);
    delete notifier;
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
#endif
}

void StopSignals::stopForLostOutput()
{
#ifdef SIGPIPE
    const int brokenPipe = SIGPIPE;
#else
    const int brokenPipe = 13; // its number where it exists
#endif
    QTimer::singleShot(0, this, [this, brokenPipe] { stop(brokenPipe); });
}

// The close comes as the title-bar button's does, whatever the page; the loop
// is told to end as well, since a hidden window (between two pages) takes a
// close without ending the dialog.
void StopSignals::readSignals()
{
#ifdef Q_OS_UNIX
    char number = 0;
    while (::read(signalSockets[0], &number, 1) == 1)
        stop(number);
#endif
}

void StopSignals::stop(int signal)
{
    if (firstSignal == 0)
        firstSignal = signal;
    if (window)
        window->close();
    QCoreApplication::quit();
}

int runUpdater(Marvane &dialog, StopSignals &stopSignals)
{
    stopSignals.closes(dialog);
    // A hidden dialog does not count as a closed window, so its end quits the
    // loop explicitly.
    QObject::connect(&dialog, &QDialog::finished, qApp, &QCoreApplication::quit);
    dialog.show();
    QApplication::exec();
    if (stopSignals.received() != 0)
        return kStoppedByASignal + stopSignals.received();
    return dialog.result();
}
