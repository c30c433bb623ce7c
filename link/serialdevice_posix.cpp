// POSIX serial backend on termios. The fd stays non-blocking and every wait is a
// poll() with a bound, so nothing here can hang: not a pulled cable (the tty is
// hung up), not hardware flow control with nobody reading (tcdrain is never used).
// A hung-up tty answers every ioctl with EIO; that is the device gone, never an
// empty queue, or a vanished device would be polled until some deadline.

#include "serialdevice.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

struct SerialDevice::Handle
{
    int fd = -1;
    bool broken = false;
};

namespace {

std::string systemReason(int error)
{
    return std::string(std::strerror(error));
}

// The errors that mean the line itself is gone rather than a request refused:
// a hung-up tty (pulled cable, closed pseudo-terminal master) answers EIO, a
// removed USB adapter ENXIO or ENODEV.
bool lineGone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF || error == EPIPE;
}

// Settings the line refused: a line that is gone makes the device broken.
bool settingsRefused(int failure, bool &broken, std::string &error)
{
    error = systemReason(failure);
    broken = broken || lineGone(failure);
    return false;
}

// A queue count: the count, 0 when the driver cannot tell, -1 when the line is gone.
int64_t queueCount(int fd, unsigned long request)
{
    int count = 0;
    if (::ioctl(fd, request, &count) == 0)
        return count < 0 ? 0 : count;
    return lineGone(errno) ? -1 : 0;
}

speed_t speedFor(BaudRateType rate)
{
    switch (rate) {
    case BAUD9600:
        return B9600;
    case BAUD19200:
        return B19200;
    case BAUD38400:
        return B38400;
    case BAUD57600:
        return B57600;
    case BAUD115200:
        break;
    }
    return B115200;
}

tcflag_t sizeFlagFor(DataBitsType bits)
{
    switch (bits) {
    case DATA_5:
        return CS5;
    case DATA_6:
        return CS6;
    case DATA_7:
        return CS7;
    case DATA_8:
        break;
    }
    return CS8;
}

void setFrame(termios &t, const PortSettings &settings)
{
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= sizeFlagFor(settings.dataBits) | CLOCAL | CREAD;
    if (settings.parity != PAR_NONE)
        t.c_cflag |= PARENB;
    if (settings.parity == PAR_ODD)
        t.c_cflag |= PARODD;
    if (settings.stopBits == STOP_2)
        t.c_cflag |= CSTOPB;
}

void setFlow(termios &t, FlowType flow)
{
    t.c_cflag &= ~tcflag_t(CRTSCTS);
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    if (flow == FLOW_HARDWARE)
        t.c_cflag |= CRTSCTS;
    else if (flow == FLOW_XONXOFF)
        t.c_iflag |= IXON | IXOFF;
}

// Asks for DTR (and RTS unless the kernel drives it for hardware flow control):
// some USB serial devices send nothing until the host shows it is there.
// Pseudo-terminals refuse modem-control ioctls (ENOTTY, EINVAL); that is harmless.
void raiseModemLines(int fd, FlowType flow)
{
    int lines = TIOCM_DTR;
    if (flow != FLOW_HARDWARE)
        lines |= TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIS, &lines);
}

// Another program (or a second updater) talking on the same port would corrupt a
// firmware transfer. TIOCEXCL keeps out other openers (root excepted, so the
// advisory lock covers that case too). A file system without locks is tolerated.
bool takePortForUs(int fd, std::string &error)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        error = systemReason(EBUSY);
        return false;
    }
    (void)::ioctl(fd, TIOCEXCL);
    return true;
}

} // namespace

SerialDevice::SerialDevice()
    : handle(new Handle)
{
}

SerialDevice::~SerialDevice()
{
    close();
}

bool SerialDevice::open(const std::string &name, const PortSettings &settings, std::string &error)
{
    close();
    // O_NOCTTY: the port must never become our controlling terminal, or a hang-up
    // on it would send the program SIGHUP. O_NONBLOCK: open does not wait for
    // carrier, and reads and writes never block (waits are poll() calls).
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = systemReason(errno);
        return false;
    }
    if (!takePortForUs(fd, error)) {
        ::close(fd); // someone else's port: leave its settings and output alone
        return false;
    }
    handle->fd = fd;
    handle->broken = false;
    if (!apply(settings, error)) {
        close();
        return false;
    }
    raiseModemLines(fd, settings.flowControl);
    return true;
}

void SerialDevice::close()
{
    if (handle->fd < 0)
        return;
    // The kernel lets close() wait for unsent output (up to 30 s on some drivers,
    // for ever under hardware flow control with nobody reading). cSerialPort has
    // already waited for it with a bound; whatever is left goes. With nothing
    // left, nothing is flushed: on a pseudo-terminal the queue always reads
    // empty, and a flush would drop the last bytes written (a transfer's cancel)
    // before the other end has taken them.
    if (outputQueue() > 0)
        (void)::tcflush(handle->fd, TCOFLUSH);
    (void)::ioctl(handle->fd, TIOCNXCL);
    ::close(handle->fd);
    handle->fd = -1;
    handle->broken = false;
}

bool SerialDevice::apply(const PortSettings &settings, std::string &error)
{
    termios t {};
    if (::tcgetattr(handle->fd, &t) != 0)
        return settingsRefused(errno, handle->broken, error);
    ::cfmakeraw(&t);
    setFrame(t, settings);
    setFlow(t, settings.flowControl);
    // VMIN 1 rather than 0: with O_NONBLOCK an empty line then reads as EAGAIN, so
    // that a read of 0 bytes can only mean the line was hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speedFor(settings.baudRate)) != 0 || ::cfsetospeed(&t, speedFor(settings.baudRate)) != 0
        || ::tcsetattr(handle->fd, TCSANOW, &t) != 0)
        return settingsRefused(errno, handle->broken, error);
    return true;
}

namespace {

// One non-blocking read: > 0 bytes, 0 when there are none, -1 when the line is gone.
int readNow(int fd, char *data, int maxSize)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size_t(maxSize));
        if (n > 0)
            return int(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1; // 0 bytes is a hang-up (see VMIN); EIO and the rest mean the device is gone
    }
}

int writeNow(int fd, const char *data, int size)
{
    for (;;) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n >= 0)
            return int(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1; // EIO on a hung-up tty, EPIPE, ...
    }
}

// Waits up to waitMs for the events. Returns the events that came (0 on time-out
// or a signal), -1 when the fd is unusable.
int waitFor(int fd, short events, int waitMs)
{
    pollfd p {};
    p.fd = fd;
    p.events = events;
    const int r = ::poll(&p, 1, waitMs);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    return (p.revents & POLLNVAL) ? -1 : p.revents;
}

constexpr short kLineDown = POLLHUP | POLLERR;

} // namespace

int SerialDevice::readSome(char *data, int maxSize, int waitMs)
{
    if (handle->fd < 0 || handle->broken)
        return -1;
    if (maxSize <= 0)
        return 0;
    // A reader that may wait mostly waits for an answer to what it has just
    // sent, which is not there yet: poll() first (it returns at once when bytes
    // are there) spares the read that would find nothing, once per answer.
    int n = 0;
    if (waitMs > 0) {
        const int events = waitFor(handle->fd, POLLIN, waitMs);
        n = events > 0 ? readNow(handle->fd, data, maxSize) : events;
        // Hung up yet nothing to read: without this every later slice would spin.
        if (n == 0 && events > 0 && (events & kLineDown))
            n = -1;
    } else {
        n = readNow(handle->fd, data, maxSize);
    }
    handle->broken = n < 0;
    return n;
}

int SerialDevice::writeSome(const char *data, int size, int waitMs)
{
    if (handle->fd < 0 || handle->broken)
        return -1;
    if (size <= 0)
        return 0;
    int n = writeNow(handle->fd, data, size);
    if (n == 0 && waitMs > 0) {
        const int events = waitFor(handle->fd, POLLOUT, waitMs);
        n = events > 0 ? writeNow(handle->fd, data, size) : events;
        if (n == 0 && events > 0 && (events & kLineDown))
            n = -1;
    }
    handle->broken = n < 0;
    return n;
}

int64_t SerialDevice::inputQueue()
{
    if (handle->fd < 0 || handle->broken)
        return -1;
    const int64_t count = queueCount(handle->fd, FIONREAD);
    handle->broken = count < 0;
    return count;
}

int64_t SerialDevice::outputQueue()
{
    if (handle->fd < 0 || handle->broken)
        return -1;
    const int64_t count = queueCount(handle->fd, TIOCOUTQ);
    handle->broken = count < 0;
    return count;
}

void SerialDevice::discardInput()
{
    if (handle->fd >= 0 && !handle->broken && ::tcflush(handle->fd, TCIFLUSH) != 0)
        handle->broken = lineGone(errno);
}

// A hang-up shows in poll() as POLLERR (a hung-up tty) or as POLLHUP with
// nothing left to read. POLLHUP with bytes still there is left to the reads,
// which hand those bytes out first and then meet the end.
bool SerialDevice::stillThere()
{
    if (handle->fd < 0 || handle->broken)
        return false;
    const int events = waitFor(handle->fd, POLLIN, 0);
    if (events < 0 || (events & POLLERR) || ((events & POLLHUP) && !(events & POLLIN)))
        handle->broken = true;
    return !handle->broken;
}
