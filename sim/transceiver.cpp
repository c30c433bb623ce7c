// The pseudo-terminal side of the simulated transceiver. The updater may close
// and reopen its end at any time, may stop reading, and must see its port fail
// when the device "unplugs"; the device thread must never block on any of it.
// So: the master is non-blocking and polled together with a wake-up pipe,
// output waits in an outbox while the terminal is full and is dropped once the
// outbox is (as a USB port drops what nobody reads), and a slave fd of our own
// stays open so that the master never reads EIO between two opens. With a line
// rate set, both directions are paced: input is taken from the terminal no
// faster than the line would bring it, and output leaves the outbox no faster
// than the line carries it. A device that
// vanishes closes its terminal altogether (the node goes, as a USB serial port's
// does) and may come back on a new one, as after being plugged in again.
#include "transceiver.h"

#include "device.h"
#include "firmware.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// The longest the thread sleeps, so that knobs changed from outside (a
// heartbeat switched on) take effect soon without a wake-up of their own.
constexpr int kMaxPollMs = 100;
constexpr std::size_t kReadChunk = 4096;
// What the outbox may hold before the device's own words are dropped: far more
// than any answer, greeting, long garbage line or chatter needs.
constexpr std::size_t kMaxOutbox = 64 * 1024;

bool setNonBlockingCloexec(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

std::string systemError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

Transceiver::Transceiver(Options options)
    : m_options(std::move(options))
    , m_device(std::make_unique<Device>(
          m_transcript, [this](const std::string &bytes) { sendBytes(bytes); }, [this] { vanish(); }))
{
}

Transceiver::~Transceiver()
{
    stop();
}

bool Transceiver::start()
{
    if (m_thread.joinable()) {
        m_lastError = "already running";
        return false;
    }
    if (!createWakePipe() || !createTerminal()) {
        closeAll();
        return false;
    }
    const Options knobs = options();
    m_linkPath = knobs.linkPath;
    m_bootLinkPath = knobs.bootLinkPath;
    m_returnPending = false;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        m_device->plugIn(knobs);
        m_device->powerUp(knobs, std::chrono::steady_clock::now());
    }
    m_bootLinkShown = inBootloader();
    m_portChangePending = false;
    pointLink();
    m_stopping = false;
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void Transceiver::stop()
{
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    const char wake = 1;
    if (write(m_wake[1], &wake, 1) < 0) {
        // The pipe is full, so the thread wakes anyway.
    }
    m_thread.join();
    m_running = false;
    closeAll();
    removeLink();
}

std::string Transceiver::lastError() const
{
    return m_lastError;
}

std::string Transceiver::devicePath() const
{
    std::lock_guard<std::mutex> lock(m_pathMutex);
    return m_devicePath;
}

// The slave starts in raw mode: until the updater sets up its end, nothing may
// be echoed back to the device or turned into signals.
bool Transceiver::createTerminal()
{
    m_dropNoted = false;
    m_masterHungUp = false;
    m_outbox.clear();
    if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
        m_lastError = systemError("openpty");
        return false;
    }
    termios raw {};
    if (tcgetattr(m_slave, &raw) != 0) {
        m_lastError = systemError("tcgetattr");
        return false;
    }
    cfmakeraw(&raw);
    if (tcsetattr(m_slave, TCSANOW, &raw) != 0) {
        m_lastError = systemError("raw mode");
        return false;
    }
    char path[256];
    if (ttyname_r(m_slave, path, sizeof path) != 0) {
        m_lastError = systemError("ttyname");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_pathMutex);
        m_devicePath = path;
    }
    if (!setNonBlockingCloexec(m_master) || fcntl(m_slave, F_SETFD, FD_CLOEXEC) != 0) {
        m_lastError = systemError("descriptor setup");
        return false;
    }
    return true;
}

bool Transceiver::createWakePipe()
{
    if (pipe(m_wake) != 0 || !setNonBlockingCloexec(m_wake[0]) || !setNonBlockingCloexec(m_wake[1])) {
        m_lastError = systemError("wake-up pipe");
        return false;
    }
    return true;
}

namespace {

// Only a link of our own is replaced or removed, never a file someone put there.
void removeOwnLink(const std::string &path)
{
    struct stat info
    {
    };
    if (!path.empty() && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        unlink(path.c_str());
}

} // namespace

// With two ports, the one of the side that runs leads to the terminal.
void Transceiver::pointLink()
{
    removeLink();
    const std::string &path = m_bootLinkShown && !m_bootLinkPath.empty() ? m_bootLinkPath : m_linkPath;
    if (path.empty())
        return;
    if (symlink(devicePath().c_str(), path.c_str()) != 0)
        m_transcript.add(EntryKind::Event, systemError(("cannot make the link " + path).c_str()));
}

void Transceiver::removeLink()
{
    removeOwnLink(m_linkPath);
    removeOwnLink(m_bootLinkPath);
}

bool Transceiver::inBootloader() const
{
    const Mode now = mode();
    return now == Mode::Bootloader || now == Mode::ModemTransfer;
}

// On the device thread: the boot command (or an image's end) moves the device
// to its other port, as a USB device that restarts shows up anew.
void Transceiver::followModeWithLinks()
{
    if (m_bootLinkPath.empty() || m_master < 0 || inBootloader() == m_bootLinkShown) {
        m_portChangePending = false;
        return;
    }
    const int reenumerateMs = options().reenumerateMs;
    if (reenumerateMs >= 0 && !portChangeDue(reenumerateMs))
        return;
    m_bootLinkShown = !m_bootLinkShown;
    if (reenumerateMs >= 0)
        renewTerminal();
    pointLink();
    m_transcript.add(EntryKind::Event,
                     "port now " + (m_bootLinkShown ? m_bootLinkPath : m_linkPath) + " (the "
                         + (m_bootLinkShown ? "bootloader" : "application") + "'s)");
}

// Into the bootloader at once; back to the application reenumerateMs after
// the image's end (the run loop wakes at least every kMaxPollMs to look).
bool Transceiver::portChangeDue(int reenumerateMs)
{
    if (!m_bootLinkShown)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (!m_portChangePending) {
        m_portChangePending = true;
        m_portChangeAt = now + std::chrono::milliseconds(reenumerateMs);
    }
    if (now < m_portChangeAt)
        return false;
    m_portChangePending = false;
    return true;
}

// The port left hangs up for whoever holds it open; the port taken is a new
// terminal.
void Transceiver::renewTerminal()
{
    closeTerminal();
    if (!createTerminal()) {
        closeTerminal();
        m_transcript.add(EntryKind::Event, "cannot make the new port's terminal: " + m_lastError);
    }
}

void Transceiver::closeTerminal()
{
    for (int *fd : { &m_master, &m_slave }) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    m_outbox.clear();
}

void Transceiver::closeAll()
{
    closeTerminal();
    for (int *fd : { &m_wake[0], &m_wake[1] }) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void Transceiver::run()
{
    while (!m_stopping) {
        const Options knobs = options();
        applyLineRate(knobs.lineRate);
        int timeoutMs = pollTimeoutMs(knobs);
        const auto now = std::chrono::steady_clock::now();
        flushOutbox(now);
        const bool mayRead = m_inPacer.allowance(now) > 0;
        if (!mayRead)
            timeoutMs = std::min(timeoutMs, m_inPacer.msUntilNextByte(now));
        // Unpaced output waits only for room in the terminal: poll says when.
        const bool waitForRoom = !m_outbox.empty() && !m_outPacer.paced();
        if (!m_outbox.empty() && m_outPacer.paced())
            timeoutMs = std::min(timeoutMs, m_outPacer.msUntilNextByte(now));
        const short events = static_cast<short>((mayRead ? POLLIN : 0) | (waitForRoom ? POLLOUT : 0));
        pollfd fds[2] = { { m_wake[0], POLLIN, 0 }, { m_master, events, 0 } };
        const nfds_t count = (m_master >= 0 && !m_masterHungUp && events != 0) ? 2 : 1;
        if (poll(fds, count, timeoutMs) < 0 && errno != EINTR)
            break;
        char drain[64];
        while (read(m_wake[0], drain, sizeof drain) > 0) { }
        if (m_stopping)
            break;
        comeBackIfDue();
        if (count == 2 && (fds[1].revents & POLLIN))
            readMaster();
        followModeWithLinks();
        if (count == 2 && (fds[1].revents & POLLHUP) && !(fds[1].revents & POLLIN))
            m_masterHungUp = true; // not expected while our slave is open; never spin on it
    }
    m_running = false;
}

int Transceiver::pollTimeoutMs(const Options &knobs)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    const auto now = std::chrono::steady_clock::now();
    m_device->onTimers(knobs, now);
    int due = m_device->msUntilDue(knobs, now);
    if (m_returnPending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_returnAt - now).count();
        const int returnMs = static_cast<int>(std::max<long long>(0, left));
        due = due < 0 ? returnMs : std::min(due, returnMs);
    }
    return (due < 0 || due > kMaxPollMs) ? kMaxPollMs : due;
}

// A changed rate starts both directions afresh; what waits in the outbox keeps its place.
void Transceiver::applyLineRate(int baud)
{
    if (baud == m_inPacer.rate())
        return;
    const auto now = std::chrono::steady_clock::now();
    m_inPacer.setRate(baud, now);
    m_outPacer.setRate(baud, now);
}

void Transceiver::readMaster()
{
    char buffer[kReadChunk];
    const auto before = std::chrono::steady_clock::now();
    const std::size_t wanted = std::min(sizeof buffer, m_inPacer.allowance(before));
    const ssize_t got = read(m_master, buffer, wanted);
    if (got <= 0)
        return;
    m_inPacer.consume(static_cast<std::size_t>(got), before);
    const Options knobs = options();
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_device->onBytes(buffer, static_cast<std::size_t>(got), knobs, std::chrono::steady_clock::now());
}

// Called by the device with m_deviceMutex held, on the device thread.
void Transceiver::sendBytes(const std::string &bytes)
{
    if (m_master < 0)
        return;
    if (m_outbox.size() + bytes.size() > kMaxOutbox) {
        if (!m_dropNoted)
            m_transcript.add(EntryKind::Event,
                             m_outPacer.paced() ? "output dropped: the device says more than the line carries"
                                                : "output dropped: the updater does not read");
        m_dropNoted = true;
        return;
    }
    m_outbox += bytes;
    flushOutbox(std::chrono::steady_clock::now());
}

// On the device thread: what the line can carry and the terminal take now
// leaves the outbox.
void Transceiver::flushOutbox(std::chrono::steady_clock::time_point now)
{
    if (m_outbox.empty())
        return;
    const std::size_t due = std::min(m_outbox.size(), m_outPacer.allowance(now));
    if (due == 0)
        return;
    const std::size_t written = writeToTerminal(m_outbox.data(), due);
    m_outPacer.consume(written, now);
    m_outbox.erase(0, written);
    if (m_outbox.empty())
        m_dropNoted = false;
}

std::size_t Transceiver::writeToTerminal(const char *data, std::size_t size)
{
    std::size_t done = 0;
    while (m_master >= 0 && done < size) {
        const ssize_t written = write(m_master, data + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
    }
    return done;
}

// The "unplugged" device, called by the device with m_deviceMutex held:
// closing the master hangs up every open slave fd, and with our own slave fd
// closed too the node goes away.
void Transceiver::vanish()
{
    closeTerminal();
    removeLink();
    const int returnAfterMs = options().returnAfterMs;
    if (returnAfterMs < 0)
        return;
    m_returnPending = true;
    m_returnAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(returnAfterMs);
}

// On the device thread: plugged in again, on a new terminal, and powered up.
void Transceiver::comeBackIfDue()
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_returnPending || now < m_returnAt)
        return;
    m_returnPending = false;
    const std::string before = devicePath();
    if (!createTerminal()) {
        closeTerminal();
        m_transcript.add(EntryKind::Event, "cannot come back: " + m_lastError);
        return;
    }
    pointLink();
    const std::string after = devicePath();
    m_transcript.add(EntryKind::Event, "back on " + after + (after == before ? " (the same path)" : " (a new path)"));
    const Options knobs = options();
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        m_device->powerUp(knobs, now);
    }
    followModeWithLinks();
}

Options Transceiver::options() const
{
    std::lock_guard<std::mutex> lock(m_optionsMutex);
    return m_options;
}

void Transceiver::configure(const std::function<void(Options &)> &change)
{
    Options before;
    Options after;
    {
        std::lock_guard<std::mutex> lock(m_optionsMutex);
        before = m_options;
        change(m_options);
        after = m_options;
    }
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (after.appVersion != before.appVersion)
        m_device->setAppVersion(after.appVersion);
    if (after.wirelessVersion != before.wirelessVersion)
        m_device->setWirelessVersion(after.wirelessVersion);
}

Mode Transceiver::mode() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_device->mode();
}

std::string Transceiver::appVersion() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_device->appVersion();
}

std::string Transceiver::wirelessVersion() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_device->wirelessVersion();
}

std::string Transceiver::modemImage() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_device->modemImage();
}

std::string Transceiver::modemImageWithoutPadding() const
{
    return withoutPadding(modemImage());
}

std::vector<std::string> Transceiver::announcedNames() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_device->announcedNames();
}

std::map<std::string, std::string> Transceiver::files() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_device->files();
}

bool Transceiver::file(const std::string &name, std::string &content) const
{
    const auto all = files();
    const auto found = all.find(name);
    if (found == all.end())
        return false;
    content = found->second;
    return true;
}

bool Transceiver::nvValue(const std::string &name, std::string &value, bool *text) const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    const auto found = m_device->nv().find(name);
    if (found == m_device->nv().end())
        return false;
    value = found->second.value;
    if (text)
        *text = found->second.text;
    return true;
}

void Transceiver::setNv(const std::string &name, const std::string &value, bool text)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_device->setNv(name, Device::NvEntry { value, text });
}

} // namespace sim
