// Windows has no SIGINT or SIGTERM for a program in a console: the console
// calls a handler, on a thread of its own, for Ctrl-C, Ctrl-Break, the closing
// of its window, logoff and shutdown. Ctrl-C stands for SIGINT and the others
// for SIGTERM, so that a script sees the exit status it sees on POSIX (130,
// 143). The handler only hands the stop to the GUI thread. The program gets
// these events when it shares a console: started from a console window or
// through ais-updater.com, it attaches to its parent's (app/console.h).

#include "programend.h"

#include <QMetaObject>

#include <windows.h>

#include <csignal>
#include <mutex>

namespace {

// After a close, logoff or shutdown Windows ends the process as soon as the
// handler returns (and after 5 s anyway), so the handler holds on while the
// program ends on its own: the sender stopped, the cancel sent, the prepared
// configuration removed. The process ending ends the wait.
constexpr DWORD kEndingGraceMs = 10000;

std::mutex receiverLock;
StopSignals *receiver = nullptr;

int signalFor(DWORD event)
{
    return event == CTRL_C_EVENT ? SIGINT : SIGTERM;
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    {
        const std::lock_guard<std::mutex> hold(receiverLock);
        if (!receiver)
            return FALSE;
        StopSignals *target = receiver;
        const int number = signalFor(event);
        QMetaObject::invokeMethod(
            target, [target, number] { target->requestStop(number); }, Qt::QueuedConnection);
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        Sleep(kEndingGraceMs);
    return TRUE;
}

} // namespace

StopSignals::StopSignals()
{
    const std::lock_guard<std::mutex> hold(receiverLock);
    receiver = this;
    SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(&onConsoleEvent, FALSE);
    const std::lock_guard<std::mutex> hold(receiverLock);
    receiver = nullptr;
}
