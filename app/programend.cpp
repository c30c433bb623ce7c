#include "programend.h"

#include "marvane.h"

#include <QApplication>
#include <QSocketNotifier>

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
const int kStopSignals[] = { SIGINT, SIGTERM };
int signalSockets[2] = { -1, -1 }; // [0] read by the GUI thread, [1] written by the handler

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
#endif
}

StopSignals::~StopSignals()
{
#ifdef Q_OS_UNIX
    if (!notifier)
        return;
    setStopHandler(SIG_DFL);
    delete notifier;
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
    signalSockets[0] = signalSockets[1] = -1;
#endif
}

// The close comes as the title-bar button's does, whatever the page; the loop
// is told to end as well, since a hidden window (between two pages) takes a
// close without ending the dialog.
void StopSignals::readSignals()
{
#ifdef Q_OS_UNIX
    char number = 0;
    bool stop = false;
    while (::read(signalSockets[0], &number, 1) == 1) {
        stop = true;
        if (firstSignal == 0)
            firstSignal = number;
    }
    if (!stop)
        return;
    if (window)
        window->close();
    QCoreApplication::quit();
#endif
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
