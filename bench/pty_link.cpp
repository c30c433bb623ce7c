// A serial line between two programs that each want a tty: two ptys whose masters
// this relay joins. Paced, it forwards no more bytes per second in each direction
// than a UART would; unpaced, as fast as the ptys go. It also times the XMODEM
// transfer it carries, from the sender's first block to its first EOT, so that
// every sender is measured the same way, whatever it does after the EOT (a
// receiver that exits right after its last ACK may take that ACK with it).
//
// Usage: pty-link [--rate BYTES_PER_SECOND] [--limit SECONDS]
// Prints "RECEIVER_TTY SENDER_TTY" on the first line, relays until SIGTERM,
// SIGINT or the limit, then prints one line of measurements.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kQueueLimit = 65536;
constexpr int kIdlePollMs = 50;

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

struct Pty
{
    int master = -1;
    int slave = -1;
    std::string path;
};

bool openPty(Pty &pty)
{
    char name[128] = {};
    if (::openpty(&pty.master, &pty.slave, name, nullptr, nullptr) != 0)
        return false;
    termios raw {};
    ::tcgetattr(pty.slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(pty.slave, TCSANOW, &raw);
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    pty.path = name;
    return true;
}

// Follows the sender's byte stream block by block, so that an EOT or STX value
// inside a block's data is not taken for a frame. Besides the whole transfer it
// reports the median time from one block to the next: the sender's steady pace,
// which a few blocks that the receiver lost and asked for again do not move.
class TransferClock
{
public:
    void see(const char *data, std::size_t size, Clock::time_point now)
    {
        for (std::size_t i = 0; i < size; ++i)
            see(static_cast<unsigned char>(data[i]), now);
    }
    void report(Clock::time_point origin) const
    {
        const bool measured = !blockStarts.empty() && firstEot;
        const double first = blockStarts.empty() ? -1.0 : secondsSince(origin, blockStarts.front());
        const double end = firstEot ? secondsSince(origin, firstEotAt) : -1.0;
        std::printf("blocks %zu first-block-s %.3f eot-s %.3f median-block-ms %.3f transfer-s %.3f\n",
                    blockStarts.size(), first, end, medianBlockMs(), measured ? end - first : -1.0);
    }

private:
    void see(unsigned char byte, Clock::time_point now)
    {
        if (frameLeft > 0) {
            --frameLeft;
            return;
        }
        if (byte == 0x02 || byte == 0x01) {
            frameLeft = byte == 0x02 ? 1028 : 131; // number, complement, data, CRC
            blockStarts.push_back(now);
        } else if (byte == 0x04 && !firstEot) {
            firstEot = true;
            firstEotAt = now;
        }
    }
    double medianBlockMs() const
    {
        if (blockStarts.size() < 2)
            return -1.0;
        std::vector<double> gaps;
        for (std::size_t i = 1; i < blockStarts.size(); ++i)
            gaps.push_back(secondsSince(blockStarts[i - 1], blockStarts[i]) * 1000.0);
        std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
        return gaps[gaps.size() / 2];
    }
    static double secondsSince(Clock::time_point origin, Clock::time_point at)
    {
        return std::chrono::duration<double>(at - origin).count();
    }

    long frameLeft = 0;
    std::vector<Clock::time_point> blockStarts;
    bool firstEot = false;
    Clock::time_point firstEotAt;
};

// One direction of the line: bytes read from one master wait here until the
// line has had the time to send them, then go to the other master. A byte takes
// 1/rate seconds on the line, counted from when the line was free and the byte
// was there, so a block after an idle pause gets no head start.
struct Direction
{
    int from;
    int to;
    std::deque<char> queue;
    Clock::time_point lineFreeAt;

    void take(TransferClock *clock, Clock::time_point now)
    {
        char buffer[4096];
        while (queue.size() < kQueueLimit) {
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got <= 0)
                return;
            if (clock)
                clock->see(buffer, std::size_t(got), now);
            if (queue.empty())
                lineFreeAt = std::max(lineFreeAt, now);
            queue.insert(queue.end(), buffer, buffer + got);
        }
    }
    void give(double bytesPerSecond, Clock::time_point now)
    {
        std::size_t allowed = queue.size();
        if (bytesPerSecond > 0) {
            const double sent = std::chrono::duration<double>(now - lineFreeAt).count() * bytesPerSecond;
            allowed = std::min(allowed, sent > 0 ? static_cast<std::size_t>(sent) : std::size_t(0));
        }
        if (allowed == 0)
            return;
        const std::string chunk(queue.begin(), queue.begin() + long(allowed));
        const ssize_t put = ::write(to, chunk.data(), chunk.size());
        if (put <= 0)
            return;
        queue.erase(queue.begin(), queue.begin() + put);
        if (bytesPerSecond > 0)
            lineFreeAt
                += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(put / bytesPerSecond));
    }
};

// How long the relay may sleep: until a master has bytes, or until the line has
// sent the next queued byte (ppoll, so that a paced ACK is not held back a whole
// millisecond).
timespec sleepTime(const Direction &a, const Direction &b, double bytesPerSecond, Clock::time_point now)
{
    std::chrono::nanoseconds wait = std::chrono::milliseconds(kIdlePollMs);
    for (const Direction *direction : { &a, &b }) {
        if (direction->queue.empty())
            continue;
        if (bytesPerSecond <= 0)
            return timespec { 0, 0 };
        const auto due = direction->lineFreeAt
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / bytesPerSecond));
        wait = std::min(
            wait,
            std::max(std::chrono::nanoseconds(0), std::chrono::duration_cast<std::chrono::nanoseconds>(due - now)));
    }
    return timespec { 0, long(wait.count()) };
}

} // namespace

int main(int argc, char *argv[])
{
    double rate = 0;
    double limitSeconds = 3600;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rate") == 0)
            rate = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--limit") == 0)
            limitSeconds = std::atof(argv[i + 1]);
    }
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    Pty receiver;
    Pty sender;
    if (!openPty(receiver) || !openPty(sender)) {
        std::fprintf(stderr, "pty-link: no pseudo-terminals: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("%s %s\n", receiver.path.c_str(), sender.path.c_str());
    std::fflush(stdout);

    TransferClock transfer;
    const Clock::time_point origin = Clock::now();
    Direction toReceiver { sender.master, receiver.master, {}, origin };
    Direction toSender { receiver.master, sender.master, {}, origin };
    while (!stopRequested && std::chrono::duration<double>(Clock::now() - origin).count() < limitSeconds) {
        pollfd fds[2] = { { sender.master, POLLIN, 0 }, { receiver.master, POLLIN, 0 } };
        const timespec sleep = sleepTime(toReceiver, toSender, rate, Clock::now());
        ::ppoll(fds, 2, &sleep, nullptr);
        const Clock::time_point now = Clock::now();
        toReceiver.take(&transfer, now);
        toSender.take(nullptr, now);
        toReceiver.give(rate, now);
        toSender.give(rate, now);
    }
    transfer.report(origin);
    return 0;
}
