// The behaviour of the simulated transceiver, apart from any I/O: it is fed the
// bytes that arrive and the passing of time, and hands what it says to a send
// callback. One modem (application or bootloader) and one wireless module share
// the line, as they do on the real device, so the mode decides who listens.
#pragma once

#include "options.h"
#include "transcript.h"
#include "xmodemreceiver.h"

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace sim {

class Device
{
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using SendFunction = std::function<void(const std::string &bytes)>;
    using CloseFunction = std::function<void()>;

    struct NvEntry
    {
        std::string value;
        bool text = false;
    };

    Device(Transcript &transcript, SendFunction send, CloseFunction closePort);

    // A new session on the PC's side (Transceiver::start): the vanishing is armed
    // again and the line faults start again from their seed.
    void plugIn(const Options &options);
    // What the device runs at power-up comes from the options only the first
    // time; later power-ups keep what it stored (versions, whether a complete
    // modem image is there).
    void powerUp(const Options &options, TimePoint now);
    void onBytes(const char *data, std::size_t size, const Options &options, TimePoint now);
    void onTimers(const Options &options, TimePoint now);
    // Milliseconds until onTimers has something to do; -1 when nothing is due.
    [[nodiscard]] int msUntilDue(const Options &options, TimePoint now) const;

    [[nodiscard]] Mode mode() const { return m_mode; }
    [[nodiscard]] const std::string &appVersion() const { return m_appVersion; }
    [[nodiscard]] const std::string &wirelessVersion() const { return m_wirelessVersion; }
    void setAppVersion(const std::string &version) { m_appVersion = version; }
    void setWirelessVersion(const std::string &version) { m_wirelessVersion = version; }
    [[nodiscard]] const std::string &modemImage() const { return m_modemImage; }
    [[nodiscard]] const std::map<std::string, std::string> &files() const { return m_files; }
    [[nodiscard]] const std::vector<std::string> &announcedNames() const { return m_announcedNames; }
    [[nodiscard]] const std::map<std::string, NvEntry> &nv() const { return m_nv; }
    void setNv(const std::string &name, const NvEntry &entry) { m_nv[name] = entry; }

private:
    struct Scheduled
    {
        std::string bytes;
        EntryKind kind;
        std::string text;
    };
    enum class LineResult { None, Line, Overlong };

    std::size_t dispatch(const char *data, std::size_t size, const Options &options, TimePoint now);
    std::size_t onBootloaderBytes(const char *data, std::size_t size, const Options &options, TimePoint now);
    std::size_t onTransferBytes(const char *data, std::size_t size, const Options &options, TimePoint now);
    void assembleLines(const char *data, std::size_t size, const Options &options, TimePoint now);
    LineResult addToLine(char byte, std::string &line);
    void onLine(const std::string &line, bool overlong, const Options &options, TimePoint now);
    void onSentence(const std::vector<std::string> &fields, const Options &options, TimePoint now);
    void onModemCommand(const std::vector<std::string> &fields, const Options &options, TimePoint now);
    void onConsoleCommand(const std::string &command, const Options &options, TimePoint now);
    void onNvCommand(const std::string &command, const Options &options, TimePoint now);
    void onVersionQuery(const std::vector<std::string> &fields, const Options &options, TimePoint now);
    void onFileAnnouncement(const std::vector<std::string> &fields, const Options &options, TimePoint now);
    void onModuleUpdate(const std::vector<std::string> &fields);
    void installWirelessImage(const std::string &number);

    void enterApplication(TimePoint now, bool announceAtOnce);
    void enterResetting(const Options &options, TimePoint now);
    void enterBootloader(TimePoint now);
    void enterTransfer(Mode mode, TimePoint firstStart, TimePoint now);
    void applyStep(const XmodemReceiver::Step &step, const Options &options);
    void finishTransfer(TimePoint now);
    void abandonTransfer(const std::string &why, TimePoint now);
    void closeIfScripted(const Options &options);
    [[nodiscard]] bool vanishesAt(Vanish moment, const Options &options) const;
    void vanish(const std::string &why);
    [[nodiscard]] XmodemFaults xmodemFaults(const Options &options) const;

    void onApplicationTimers(const Options &options, TimePoint now);
    void onBootloaderTimers(const Options &options, TimePoint now);
    void onTransferTimers(const Options &options, TimePoint now);
    void sendDueAnswers(const Options &options, TimePoint now);
    [[nodiscard]] bool startsBusySpell(const Options &options, TimePoint now);
    void endBusySpell(const Options &options, TimePoint now);

    // hitInTransit: the answer arrives with one bit of its last character
    // before the closing field changed, under the checksum of the sentence as sent.
    void answer(const std::string &body, const Options &options, TimePoint now, int delayMs, bool hitInTransit = false);
    void answerCode(int code, const std::string &text, const Options &options, TimePoint now);
    std::string junkLine();
    std::string noiseLine();
    std::string noiseBytes(std::size_t count);
    std::string binaryNoiseLine();
    std::string chatterLine();
    [[nodiscard]] bool chatters(const Options &options) const;
    void transmit(const std::string &bytes, EntryKind kind, const std::string &text, const Options &options);
    void event(const std::string &text) { m_transcript.add(EntryKind::Event, text); }
    [[nodiscard]] std::string greeting(const Options &options) const;

    Transcript &m_transcript;
    SendFunction m_send;
    CloseFunction m_closePort;

    Mode m_mode = Mode::Application;
    bool m_poweredBefore = false;
    bool m_hasApplication = true;
    // The boot command has started the bootloader, which keeps the modem there
    // across power-ups until a complete image has been received.
    bool m_applicationErased = false;
    bool m_vanished = false; // once per plugIn
    int m_applicationLines = 0; // lines received in application mode since plugIn
    std::mt19937 m_faultRandom; // seeds each transfer's line faults
    bool m_resetHangNoted = false;
    std::string m_appVersion;
    std::string m_wirelessVersion;
    std::string m_line;
    bool m_lineOverlong = false;
    std::multimap<TimePoint, Scheduled> m_scheduled;
    std::minstd_rand m_random;

    TimePoint m_lastHeartbeat;
    TimePoint m_silenceEnds;
    TimePoint m_lastBurst;
    int m_burstsSent = 0;

    XmodemReceiver m_receiver;
    std::string m_fileName;
    std::size_t m_fileSize = 0;
    TimePoint m_nextStart;
    int m_startsSent = 0;
    TimePoint m_quietSince;
    TimePoint m_lastChatter;
    // The busy spell after a block (Options::busyBlock), once per transfer:
    // the block's answer and what arrives meanwhile wait until it ends.
    bool m_busySpellDone = false;
    bool m_busy = false;
    TimePoint m_busyUntil;
    std::string m_heldReply;
    std::string m_heldInput;

    std::string m_modemImage;
    std::map<std::string, std::string> m_files;
    std::vector<std::string> m_announcedNames;
    int m_announcements = 0; // file announcements heard in the run
    int m_versionAnswers = 0; // wireless version answers sent in the run
    std::map<std::string, NvEntry> m_nv;
};

} // namespace sim
