/*
 * Opens a pseudo-terminal pair with the slave in raw mode and a non-blocking master, which hangUp
 * closes; the destructor also closes the slave.
 */
#include "ptypair.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyPair::~PtyPair()
{
    hangUp();
    if (slaveFd >= 0)
        ::close(slaveFd);
}

bool PtyPair::open()
{
    char name[128] = {};
    if (::openpty(&masterFd, &slaveFd, name, nullptr, nullptr) != 0)
        return false;
    termios raw {};
    if (::tcgetattr(slaveFd, &raw) != 0)
        return false;
    ::cfmakeraw(&raw);
    if (::tcsetattr(slaveFd, TCSANOW, &raw) != 0)
        return false;
    ::fcntl(masterFd, F_SETFL, ::fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    path = QString::fromLocal8Bit(name);
    return true;
}

void PtyPair::hangUp()
{
    if (masterFd >= 0)
        ::close(masterFd);
    // Resetting to -1 lets the destructor call hangUp again after an explicit one without closing
    // the descriptor twice.
    masterFd = -1;
}
