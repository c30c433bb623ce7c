#pragma once

// The device's end of a bare pseudo-terminal, for the few lines the simulated
// transceiver never says (a greeting line followed by an answer, a stranger's
// sentence with an answer code) and for the serial port's own tests. The test
// writes the device's bytes itself and reads what the updater sent. The
// terminal is raw from the start, so bytes written before the updater opens its
// end are neither echoed nor translated; a test of the port's own line settings
// asks for the system's default line, or a line of its own, instead.

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class PtyPeer
{
public:
    enum class Line { Raw, SystemDefault };

    explicit PtyPeer(Line line = Line::Raw)
    {
        termios raw {};
        ::cfmakeraw(&raw);
        openWith(line == Line::Raw ? &raw : nullptr);
    }
    // A terminal that starts with the given line settings, so that a test can
    // see which ones the updater changed.
    explicit PtyPeer(const termios &line) { openWith(&line); }
    ~PtyPeer()
    {
        for (std::thread &sender : senders)
            sender.join();
        closeMaster();
        if (slave >= 0)
            ::close(slave);
    }
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    bool ok() const { return master >= 0 && !path.empty(); }
    // The test's own descriptor of the updater's end, to look at the line settings.
    int slaveFd() const { return slave; }

    // The device goes away: the updater's end sees a hang-up.
    void closeMaster()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    bool send(const QByteArray &bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // Sends bytes after delayMs from a thread of its own: the updater blocks the
    // test's thread while it waits for them.
    void sendLater(const QByteArray &bytes, int delayMs)
    {
        senders.emplace_back([this, bytes, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            (void)send(bytes);
        });
    }

    // What the updater sent: up to count bytes, waiting at most withinMs.
    QByteArray receive(int count, int withinMs = 2000) const
    {
        QByteArray got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(withinMs);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p { master, POLLIN, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::read(master, chunk, std::min<size_t>(sizeof chunk, size_t(count - got.size())));
            if (n <= 0)
                break;
            got.append(chunk, int(n));
        }
        return got;
    }

    std::string path;

private:
    void openWith(const termios *line)
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, line, nullptr) == 0)
            path = name;
    }

    int master = -1;
    int slave = -1; // held open, so that the line stays up while the updater has it closed
    std::vector<std::thread> senders;
};
