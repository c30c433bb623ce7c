// The device's end of the COM ports that the Windows serial backend's test opens
// under Wine. Wine maps COMn to whatever its prefix's dosdevices/comn link points
// at; this program puts a fresh pseudo-terminal behind a link whenever the test
// asks, holds the master side, and plays the device on the test's request. The
// test talks to it over one more port (its control port), a line per request:
//
//   plug NAME                 a new terminal behind NAME (the old one hangs up)
//   send NAME HEX             the device sends these bytes
//   send-after NAME MS HEX    ... after MS milliseconds, while the test waits
//   receive NAME COUNT MS     up to COUNT bytes the test sent, within MS
//   line NAME                 the line settings: "BAUD BITS PARITY STOP FLOW"
//   unplug NAME               the device goes away (the master closes)
//   unplug-after NAME MS      ... after MS milliseconds
//
// Each request is answered with "ok[ VALUE]" or "error REASON". The program runs
// the test (the command after its options) and exits with its status; it kills
// the test when it outlives its bound.
//
// Plain C++ and POSIX: it runs on the Linux side, outside Wine.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The name of the test's control port; the test opens the same name.
const char kControlPort[] = "COM9";

struct Terminal
{
    int master = -1;
    int slave = -1; // held open, so that the line stays up while the test has it closed
    std::string path;

    void unplug()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    void release()
    {
        unplug();
        if (slave >= 0)
            ::close(slave);
        slave = -1;
    }
};

struct Later
{
    Clock::time_point due;
    std::string port;
    std::string bytes; // sent when due
    bool unplug = false; // else send
};

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

bool bytesOf(const std::string &hex, std::string &bytes)
{
    if (hex.size() % 2)
        return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end)
            return false;
        bytes += char(value);
    }
    return true;
}

bool writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string baudOf(speed_t speed)
{
    static const std::map<speed_t, const char *> names { { B1200, "1200" },   { B2400, "2400" },    { B4800, "4800" },
                                                         { B9600, "9600" },   { B19200, "19200" },  { B38400, "38400" },
                                                         { B57600, "57600" }, { B115200, "115200" } };
    const auto found = names.find(speed);
    return found == names.end() ? "other" : found->second;
}

std::string lineOf(const termios &t)
{
    const tcflag_t size = t.c_cflag & CSIZE;
    const char *bits = size == CS5 ? "5" : size == CS6 ? "6" : size == CS7 ? "7" : "8";
    const char *parity = !(t.c_cflag & PARENB) ? "none" : (t.c_cflag & PARODD) ? "odd" : "even";
    const char *stop = (t.c_cflag & CSTOPB) ? "2" : "1";
    const bool hardware = t.c_cflag & CRTSCTS;
    const bool software = (t.c_iflag & IXON) || (t.c_iflag & IXOFF);
    const char *flow = hardware && software ? "both" : hardware ? "hardware" : software ? "xonxoff" : "off";
    // A line that still echoes, edits lines or translates CR and LF would change
    // the bytes in between.
    const bool raw
        = !(t.c_lflag & (ICANON | ECHO | ISIG)) && !(t.c_iflag & (ICRNL | INLCR | IGNCR)) && !(t.c_oflag & OPOST);
    return baudOf(cfgetospeed(&t)) + ' ' + bits + ' ' + parity + ' ' + stop + ' ' + flow + (raw ? " raw" : " cooked");
}

class Peer
{
public:
    explicit Peer(std::string prefix)
        : dosdevices(std::move(prefix) + "/dosdevices/")
    {
    }
    ~Peer()
    {
        for (auto &entry : terminals) {
            entry.second.release();
            ::unlink(linkOf(entry.first).c_str());
        }
    }

    // A new terminal behind name; the one there before hangs up.
    bool plug(const std::string &name, std::string &reason)
    {
        Terminal &terminal = terminals[name];
        terminal.release();
        // The system's default line, as a USB serial port starts: the backend
        // must make it raw itself.
        char path[256] = {};
        if (::openpty(&terminal.master, &terminal.slave, path, nullptr, nullptr) != 0) {
            reason = std::strerror(errno);
            return false;
        }
        // Neither Wine nor the test inherits them: a copy of the master would keep
        // the line up after an unplug.
        ::fcntl(terminal.master, F_SETFD, FD_CLOEXEC);
        ::fcntl(terminal.slave, F_SETFD, FD_CLOEXEC);
        terminal.path = path;
        const std::string link = linkOf(name);
        ::unlink(link.c_str());
        if (::symlink(path, link.c_str()) != 0) {
            reason = link + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    Terminal *find(const std::string &name)
    {
        const auto found = terminals.find(name);
        return found == terminals.end() ? nullptr : &found->second;
    }

    int controlMaster() { return find(kControlPort) ? find(kControlPort)->master : -1; }

    void makeControlRaw()
    {
        termios raw {};
        ::tcgetattr(find(kControlPort)->slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(find(kControlPort)->slave, TCSANOW, &raw);
    }

    std::string answer(const std::string &request);
    void runDueWork();
    int msToNextWork() const;

private:
    std::string linkOf(const std::string &name) const { return dosdevices + lowercase(name); }
    std::string receive(Terminal &terminal, size_t count, int withinMs);

    std::string dosdevices;
    std::map<std::string, Terminal> terminals;
    std::vector<Later> later;
};

std::string Peer::receive(Terminal &terminal, size_t count, int withinMs)
{
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(withinMs);
    while (got.size() < count && Clock::now() < deadline && terminal.master >= 0) {
        pollfd p { terminal.master, POLLIN, 0 };
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(terminal.master, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0)
            break;
        got.append(chunk, size_t(n));
    }
    return got;
}

std::string Peer::answer(const std::string &request)
{
    std::istringstream words(request);
    std::string verb, name;
    words >> verb >> name;
    if (verb == "plug") {
        std::string reason;
        return plug(name, reason) ? "ok " + find(name)->path : "error " + reason;
    }
    Terminal *terminal = find(name);
    if (!terminal)
        return "error no port " + name;
    if (verb == "send" || verb == "send-after") {
        long ms = 0;
        if (verb == "send-after")
            words >> ms;
        std::string hex, bytes;
        words >> hex;
        if (!bytesOf(hex, bytes))
            return "error bad bytes";
        if (verb == "send")
            return writeAll(terminal->master, bytes) ? "ok" : "error " + std::string(std::strerror(errno));
        later.push_back({ Clock::now() + std::chrono::milliseconds(ms), name, bytes, false });
        return "ok";
    }
    if (verb == "receive") {
        size_t count = 0;
        int ms = 0;
        words >> count >> ms;
        return "ok " + hexOf(receive(*terminal, count, ms));
    }
    if (verb == "line") {
        termios t {};
        if (::tcgetattr(terminal->slave, &t) != 0)
            return "error " + std::string(std::strerror(errno));
        return "ok " + lineOf(t);
    }
    if (verb == "unplug") {
        terminal->unplug();
        return "ok";
    }
    if (verb == "unplug-after") {
        long ms = 0;
        words >> ms;
        later.push_back({ Clock::now() + std::chrono::milliseconds(ms), name, std::string(), true });
        return "ok";
    }
    return "error unknown request " + verb;
}

void Peer::runDueWork()
{
    const auto now = Clock::now();
    for (auto work = later.begin(); work != later.end();) {
        if (work->due > now) {
            ++work;
            continue;
        }
        if (Terminal *terminal = find(work->port)) {
            if (work->unplug)
                terminal->unplug();
            else
                (void)writeAll(terminal->master, work->bytes);
        }
        work = later.erase(work);
    }
}

int Peer::msToNextWork() const
{
    long shortest = 100;
    for (const Later &work : later) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(work.due - Clock::now()).count();
        shortest = std::min<long>(shortest, std::max<long>(left, 0));
    }
    return int(shortest);
}

// Serves the control port until the test exits or outlives boundSeconds.
int serve(Peer &peer, pid_t test, int boundSeconds)
{
    const auto giveUp = Clock::now() + std::chrono::seconds(boundSeconds);
    std::string pending;
    for (;;) {
        int status = 0;
        if (::waitpid(test, &status, WNOHANG) == test)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() > giveUp) {
            std::fprintf(stderr, "serialpeer: the test ran longer than %d s, stopped\n", boundSeconds);
            ::kill(test, SIGKILL);
            ::waitpid(test, &status, 0);
            return 124;
        }
        pollfd p { peer.controlMaster(), POLLIN, 0 };
        const int ready = ::poll(&p, 1, peer.msToNextWork());
        peer.runDueWork();
        if (ready <= 0 || !(p.revents & POLLIN))
            continue;
        char chunk[4096];
        const ssize_t n = ::read(p.fd, chunk, sizeof chunk);
        if (n > 0)
            pending.append(chunk, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string request = pending.substr(0, end);
            pending.erase(0, end + 1);
            (void)writeAll(p.fd, peer.answer(request) + "\n");
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr,
                     "usage: serialpeer BOUND_SECONDS -- TEST_COMMAND...\n"
                     "Needs WINEPREFIX: the COM port links are made in its dosdevices.\n");
        return 2;
    }
    const char *prefix = std::getenv("WINEPREFIX");
    if (!prefix) {
        std::fprintf(stderr, "serialpeer: WINEPREFIX is not set\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    Peer peer(prefix);
    std::string reason;
    if (!peer.plug(kControlPort, reason)) {
        std::fprintf(stderr, "serialpeer: no control port: %s\n", reason.c_str());
        return 2;
    }
    peer.makeControlRaw();
    const pid_t test = ::fork();
    if (test == 0) {
        ::execvp(argv[3], argv + 3);
        std::fprintf(stderr, "serialpeer: cannot run %s: %s\n", argv[3], std::strerror(errno));
        std::_Exit(127);
    }
    return serve(peer, test, std::atoi(argv[1]));
}
