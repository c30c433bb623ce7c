// A simulated AIS transceiver on a pseudo-terminal. The updater opens
// devicePath() like any serial port; the device runs on a thread of its own
// until stop() or destruction. Knobs may be turned while it runs; accessors
// give what the device has received and stored, and transcript() everything
// that crossed the line.
#pragma once

#include "linepacer.h"
#include "options.h"
#include "transcript.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class Device;

class Transceiver
{
public:
    explicit Transceiver(Options options = Options());
    ~Transceiver();
    Transceiver(const Transceiver &) = delete;
    Transceiver &operator=(const Transceiver &) = delete;

    // Creates a new pseudo-terminal and powers the device up from the options
    // (versions, application or not); what it stored (NV settings, image, files)
    // survives a stop and a new start, as on the real device. False (see
    // lastError()) when the terminal cannot be made or the device already runs.
    [[nodiscard]] bool start();
    // Returns once the device thread has ended (it reacts within one poll).
    void stop();
    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] std::string lastError() const;
    // The path the updater opens, e.g. "/dev/pts/7"; empty before start(). After
    // the device vanished and came back it is the new terminal's path (which
    // may or may not be the old one); Options::linkPath always leads to it
    // (or, with Options::bootLinkPath, one of the two does).
    [[nodiscard]] std::string devicePath() const;

    [[nodiscard]] Options options() const;
    // Changes knobs, on any thread: configure([](sim::Options &o) { o.silent = true; }).
    // A new appVersion or wirelessVersion replaces the one the device reports.
    void configure(const std::function<void(Options &)> &change);

    [[nodiscard]] Transcript &transcript() { return m_transcript; }
    [[nodiscard]] const Transcript &transcript() const { return m_transcript; }

    [[nodiscard]] Mode mode() const;
    [[nodiscard]] std::string appVersion() const;
    [[nodiscard]] std::string wirelessVersion() const;
    // The last complete modem image as received: a whole number of blocks, the
    // last one padded with 0x1A. modemImageWithoutPadding() drops every
    // trailing 0x1A, which also eats any 0x1A the image itself ended with.
    [[nodiscard]] std::string modemImage() const;
    [[nodiscard]] std::string modemImageWithoutPadding() const;
    // Files the wireless module received, by device-side name ("/cfg/net.cfg"),
    // each cut to the size that was announced for it.
    [[nodiscard]] std::map<std::string, std::string> files() const;
    // The device-side name of every file announcement, in order, byte for byte
    // as it stood in the sentence (everything after the size field), refused
    // and malformed ones included.
    [[nodiscard]] std::vector<std::string> announcedNames() const;
    [[nodiscard]] bool file(const std::string &name, std::string &content) const;
    // Non-volatile settings of the modem; `text` tells nvsets from nvseti.
    [[nodiscard]] bool nvValue(const std::string &name, std::string &value, bool *text = nullptr) const;
    void setNv(const std::string &name, const std::string &value, bool text);

private:
    void run();
    void sendBytes(const std::string &bytes);
    void flushOutbox(std::chrono::steady_clock::time_point now);
    [[nodiscard]] std::size_t writeToTerminal(const char *data, std::size_t size);
    void applyLineRate(int baud);
    void vanish();
    void comeBackIfDue();
    void readMaster();
    [[nodiscard]] bool createTerminal();
    [[nodiscard]] bool createWakePipe();
    void pointLink();
    void removeLink();
    void followModeWithLinks();
    [[nodiscard]] bool portChangeDue(int reenumerateMs);
    void renewTerminal();
    [[nodiscard]] bool inBootloader() const;
    void closeTerminal();
    void closeAll();
    [[nodiscard]] int pollTimeoutMs(const Options &knobs);

    mutable std::mutex m_optionsMutex;
    Options m_options;
    Transcript m_transcript;

    mutable std::mutex m_deviceMutex; // guards m_device and what it holds
    std::unique_ptr<Device> m_device;

    std::thread m_thread;
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_stopping { false };
    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = { -1, -1 };
    mutable std::mutex m_pathMutex; // the path changes on the device thread when the device comes back
    std::string m_devicePath;
    std::string m_linkPath; // the link made at start(), removed at stop()
    std::string m_bootLinkPath; // the same for the bootloader's port
    bool m_bootLinkShown = false; // device thread only (and start/stop)
    // The way back to the application's port waits until then (reenumerateMs).
    bool m_portChangePending = false;
    std::chrono::steady_clock::time_point m_portChangeAt;
    bool m_returnPending = false; // device thread only, as the time below
    std::chrono::steady_clock::time_point m_returnAt;
    std::string m_lastError;
    bool m_dropNoted = false; // device thread only
    bool m_masterHungUp = false; // device thread only
    LinePacer m_inPacer; // device thread only, as the two below
    LinePacer m_outPacer;
    std::string m_outbox; // output not yet on the line or not yet taken by the terminal
};

} // namespace sim
