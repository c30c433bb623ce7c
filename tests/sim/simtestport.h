#pragma once

// The updater's end of the simulated line for the simulator's own tests, and
// the sentences, blocks and images such a test writes. Made here with the
// test's own code, never the device's.

#include "xmodemframes.h"

#include "sim/options.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {

constexpr char ACK = 0x06;
constexpr char NAK = 0x15;
constexpr char EOT = 0x04;

// The updater's end of the line.
class TestPort
{
public:
    ~TestPort() { close(); }

    bool open(const std::string &path)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios raw {};
        if (m_fd < 0 || tcgetattr(m_fd, &raw) != 0)
            return false;
        cfmakeraw(&raw);
        return tcsetattr(m_fd, TCSANOW, &raw) == 0;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_buffer.clear();
    }

    bool write(const QByteArray &bytes)
    {
        return ::write(m_fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    }

    // Everything that arrives within `ms`.
    QByteArray readFor(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (!timer.hasExpired(ms) && fill(int(ms - timer.elapsed()))) { }
        return take(m_buffer.size());
    }

    // Bytes up to and including `needle`; empty when it does not come in time.
    QByteArray readUntil(const QByteArray &needle, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_buffer.contains(needle) && !timer.hasExpired(ms) && fill(int(ms - timer.elapsed()))) { }
        const int at = m_buffer.indexOf(needle);
        return at < 0 ? QByteArray() : take(at + needle.size());
    }

    // One line without CR LF; empty on time-out.
    QByteArray readLine(int ms)
    {
        QByteArray line = readUntil("\r\n", ms);
        line.chop(2);
        return line;
    }

    // -1 when nothing came.
    int readByte(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_buffer.isEmpty() && !timer.hasExpired(ms) && fill(int(ms - timer.elapsed()))) { }
        return m_buffer.isEmpty() ? -1 : quint8(take(1)[0]);
    }

    // The device hung up: once what it said before is read away, poll reports
    // the hang-up (or a read the end of the line), and a write fails.
    bool hungUp(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (!timer.hasExpired(ms)) {
            pollfd fd { m_fd, POLLIN, 0 };
            if (poll(&fd, 1, int(std::max<qint64>(ms - timer.elapsed(), 0))) <= 0)
                return false;
            char chunk[4096];
            if ((fd.revents & (POLLHUP | POLLERR)) || ::read(m_fd, chunk, sizeof chunk) <= 0)
                return ::write(m_fd, "x", 1) < 0;
        }
        return false;
    }

private:
    // False when the line failed; waits at most `ms` for something.
    bool fill(int ms)
    {
        pollfd fd { m_fd, POLLIN, 0 };
        if (poll(&fd, 1, std::max(ms, 0)) <= 0)
            return true;
        char chunk[4096];
        const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got > 0)
            m_buffer.append(chunk, int(got));
        return got > 0 || (got < 0 && errno == EAGAIN);
    }

    QByteArray take(int count)
    {
        const QByteArray taken = m_buffer.left(count);
        m_buffer.remove(0, count);
        return taken;
    }

    int m_fd = -1;
    QByteArray m_buffer;
};

inline quint8 xorOf(const QByteArray &body)
{
    quint8 sum = 0;
    for (char c : body)
        sum ^= quint8(c);
    return sum;
}

inline QByteArray sentence(const QByteArray &body)
{
    return "$" + body + "*" + QByteArray::number(xorOf(body), 16).toUpper().rightJustified(2, '0') + "\r\n";
}

// "$" or "!", body, "*", two upper-case digits that match.
inline bool isValidSentence(const QByteArray &line)
{
    const int star = line.lastIndexOf('*');
    if (line.size() < 4 || (line[0] != '$' && line[0] != '!') || star != line.size() - 3)
        return false;
    const QByteArray digits = line.mid(star + 1);
    return digits == digits.toUpper() && digits.toInt(nullptr, 16) == xorOf(line.mid(1, star - 1));
}

inline QByteArray modemCommand(const QByteArray &text, char kind = '2', const QByteArray &access = "0x6D31A9C4")
{
    return sentence("PQVM,0,3," + access + "," + kind + "," + text + ",0");
}

// How the updater sends a write: commas escaped and its own ",0" behind.
inline QByteArray nvWrite(const QByteArray &line)
{
    return modemCommand(QByteArray(line).replace(",", "^2c") + ",0", '1');
}

inline QByteArray xmodemBlock(int number, const QByteArray &data)
{
    return framedBlock(number, data.leftJustified(1024, char(0x1A)));
}

struct SendResult
{
    bool complete = false;
    int naks = 0;
    int blocksAcked = 0;
};

// A minimal XMODEM-1K sender: ten tries per block, one answer byte each.
inline SendResult sendFile(TestPort &port, const QByteArray &file)
{
    SendResult result;
    for (int offset = 0, number = 1; offset < file.size(); offset += 1024, ++number) {
        int answer = -1;
        for (int tries = 0; tries < 10 && answer != ACK; ++tries) {
            if (!port.write(xmodemBlock(number, file.mid(offset, 1024))))
                return result;
            answer = port.readByte(3000);
            result.naks += answer == NAK ? 1 : 0;
            if (answer != ACK && answer != NAK)
                return result;
        }
        if (answer != ACK)
            return result;
        ++result.blocksAcked;
    }
    port.write(QByteArray(1, EOT));
    result.complete = port.readByte(3000) == ACK;
    return result;
}

// Quick knobs for tests: no heartbeat unless asked, short waits.
inline sim::Options quickOptions()
{
    sim::Options options;
    options.heartbeatMs = 0;
    options.resetSilenceMs = 300;
    options.greetingIntervalMs = 20;
    options.fileAnswerDelayMs = 20;
    options.transferStartDelayMs = 20;
    options.blockIdleNakMs = 200;
    return options;
}

inline QByteArray testImage(const QByteArray &version, int size)
{
    QByteArray image = "AISIMG " + version + "\n";
    for (int i = image.size(); i < size; ++i)
        image += char((i * 13) & 0xFF);
    return image;
}

} // namespace simtest
