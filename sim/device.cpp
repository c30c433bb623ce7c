/*
 * Simulates a serial device that moves between application, resetting, bootloader, modem-transfer,
 * file-transfer and closed modes. Incoming bytes enter through onBytes, and dispatch hands them by
 * mode to one of three paths: line assembly, the bootloader's lone "U" check or the XMODEM
 * receiver. Whole sentences reach onSentence, whose handlers change mode, store NV values or
 * files, and queue answers in m_scheduled with a due time. The caller is expected to run onTimers
 * when msUntilDue says; it sends due answers, then runs the timers of the current mode
 * (heartbeats, greeting bursts, "C" start requests, idle steps, busy spells). Versions, the erased
 * flag, received files and NV entries outlast plugIn and powerUp, while Options fault knobs make
 * the device vanish, close, refuse or garble at scripted moments.
 */
#include "device.h"

#include "firmware.h"
#include "nvcommand.h"
#include "sentence.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

using std::chrono::milliseconds;

// Once a line under assembly holds this many bytes, later bytes are dropped until the next LF, and
// the line is reported as overlong and ignored.
constexpr std::size_t kMaxLineLength = 512;
// Upper bound for both the XMODEM receiver and an announced file size; an announcement above it is
// refused as malformed.
constexpr std::size_t kMaxTransferBytes = 64u * 1024u * 1024u;
// The console command that marks the application erased and drops the device into the bootloader.
constexpr char kBootCommand[] = "bootcmd 0xB00D0001";
// Any valid sentence that is not "$PQVM" will do: the modem relays what its
// receiver hears, so the updater sees such lines all the time.
constexpr char kHeartbeatBody[] = "AIVDO,1,1,,A,B5NU=J@0005Wf=5<ru9Qwp`5kP06,0";
// Codes placed in "$PQVM,<code>,0,0,<text>,0": 255 carries a result, 256 refuses with empty text.
constexpr int kAnswerCode = 255;
constexpr int kGiveUpCode = 256;
// A point far enough back that whatever is measured from it is due at once.
constexpr std::chrono::hours kLongAgo(24);

// Clamps to the range 0 to 24 hours so the int cast cannot overflow: a time 1.5 s past gives 0,
// one 30 hours ahead gives 86,400,000.
int msUntil(Device::TimePoint now, Device::TimePoint when)
{
    const auto left = std::chrono::duration_cast<milliseconds>(when - now).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, 24 * 3600 * 1000)));
}

// With ms of zero or less this is true at once, so a zero interval fires on every timer call.
bool elapsed(Device::TimePoint since, Device::TimePoint now, int ms)
{
    return now - since >= milliseconds(ms);
}

// The size of an announced file: plain decimal, as a 32-bit signed number.
bool parseFileSize(const std::string &text, std::size_t &size)
{
    // Ten digits at most keeps stoll from overflowing, and the digit check rejects signs and
    // spaces; "2147483648" passes these checks but fails the next one. "0" is accepted.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long value = std::stoll(text);
    if (value > 0x7FFFFFFF)
        return false;
    size = static_cast<std::size_t>(value);
    return true;
}

// Everything after the size field, commas included: the name as it came.
std::string nameAsReceived(const std::vector<std::string> &fields)
{
    std::string name;
    // Rejoins the fields the sentence split apart: {"PQVM","FTS","100","a","b"} gives "a,b".
    for (std::size_t i = 3; i < fields.size(); ++i)
        name += (i > 3 ? "," : "") + fields[i];
    return name;
}

std::string summary(const std::string &bytes)
{
    constexpr std::size_t kShown = 32;
    // Transcript form of raw bytes: for 40 bytes, "40 bytes: " then the first 32 made printable,
    // then "...".
    std::string text = std::to_string(bytes.size()) + " bytes: " + printable(bytes.substr(0, kShown));
    return bytes.size() > kShown ? text + "..." : text;
}

bool isTransfer(Mode mode)
{
    // Both transfer modes share the XMODEM receiver, the busy spell, held input and the
    // start-request timers.
    return mode == Mode::ModemTransfer || mode == Mode::FileTransfer;
}

} // namespace

const char *vanishName(Vanish moment)
{
    switch (moment) {
    case Vanish::Never:
        return "never";
    case Vanish::AfterLines:
        return "lines";
    case Vanish::OnBoot:
        return "boot";
    case Vanish::InGreeting:
        return "greeting";
    case Vanish::AfterModemBlocks:
        return "modem-blocks";
    case Vanish::AfterFileBlocks:
        return "file-blocks";
    case Vanish::OnReset:
        return "reset";
    case Vanish::OnAnnouncement:
        return "announcement";
    }
    return "?";
}

const char *modeName(Mode mode)
{
    switch (mode) {
    case Mode::Application:
        return "application";
    case Mode::Resetting:
        return "resetting";
    case Mode::Bootloader:
        return "bootloader";
    case Mode::ModemTransfer:
        return "modem transfer";
    case Mode::FileTransfer:
        return "file transfer";
    case Mode::Closed:
        return "closed";
    }
    return "?";
}

Device::Device(Transcript &transcript, SendFunction send, CloseFunction closePort)
    : m_transcript(transcript)
    , m_send(std::move(send))
    , m_closePort(std::move(closePort))
{
}

// Starts a new connection: clears the vanished flag and the application line count, and reseeds
// the fault generator so every connection draws the same faults. Versions, files and NV entries
// are left as they are.
void Device::plugIn(const Options &options)
{
    m_vanished = false;
    m_applicationLines = 0;
    m_faultRandom.seed(options.faultSeed);
}

// Only the first power-up takes versions and application presence from the options; later ones
// keep what earlier sessions installed, and an erased application forces the bootloader. Queued
// answers from before are dropped.
void Device::powerUp(const Options &options, TimePoint now)
{
    if (!m_poweredBefore) {
        m_appVersion = options.appVersion;
        m_wirelessVersion = options.wirelessVersion;
        m_hasApplication = !options.noApplication;
        m_poweredBefore = true;
    }
    if (m_applicationErased)
        m_hasApplication = false;
    m_random.seed(options.garbageSeed);
    m_scheduled.clear();
    m_resetHangNoted = false;
    event(m_hasApplication ? "power up" : "power up without application");
    if (m_hasApplication)
        enterApplication(now, false);
    else
        enterBootloader(now);
}

// ---- bytes in

void Device::onBytes(const char *data, std::size_t size, const Options &options, TimePoint now)
{
    // Any input restarts the quiet clock that the receiver's idle timeout is measured from.
    m_quietSince = now;
    // Silent mode only assembles and logs lines: no "U" detection and no XMODEM, and onLine
    // answers nothing.
    if (options.silent)
        return assembleLines(data, size, options, now);
    // During a busy spell, input is parked and replayed by endBusySpell once the spell is over.
    if (m_busy && isTransfer(m_mode))
        return (void)m_heldInput.append(data, size);
    // A handler returns only the bytes it used when it changed mode, so the rest of the same read
    // goes to the new mode's handler; a "U" followed by a first block in one read is split this
    // way. Zero used ends the loop.
    while (size > 0 && m_mode != Mode::Closed) {
        const std::size_t used = dispatch(data, size, options, now);
        if (used == 0)
            break;
        data += used;
        size -= used;
    }
}

std::size_t Device::dispatch(const char *data, std::size_t size, const Options &options, TimePoint now)
{
    switch (m_mode) {
    case Mode::Application:
    case Mode::Resetting: {
        const Mode before = m_mode;
        std::size_t used = 0;
        // One byte at a time, so that a line which changes the mode (the boot command, for
        // example) leaves the following bytes to the next mode's handler.
        while (used < size && m_mode == before)
            assembleLines(data + used++, 1, options, now);
        return used;
    }
    case Mode::Bootloader:
        return onBootloaderBytes(data, size, options, now);
    case Mode::ModemTransfer:
    case Mode::FileTransfer:
        return onTransferBytes(data, size, options, now);
    case Mode::Closed:
        break;
    }
    // Closed mode consumes everything, so the bytes are dropped.
    return size;
}

// The bootloader takes a "U" that stands on its own as the answer to its
// greeting; a sentence that happens to contain a "U" is not one.
std::size_t Device::onBootloaderBytes(const char *data, std::size_t size, const Options &options, TimePoint now)
{
    std::string noise;
    for (std::size_t i = 0; i < size; ++i) {
        const char byte = data[i];
        // A "U" counts only when no line, partial or overlong, is under way.
        if (m_line.empty() && !m_lineOverlong && byte == 'U') {
            if (!noise.empty())
                m_transcript.add(EntryKind::RxBytes, summary(noise));
            m_transcript.add(EntryKind::RxBytes, "U");
            event("greeting answered");
            enterTransfer(Mode::ModemTransfer, now, now);
            // Reports only the bytes up to the "U", leaving the rest of this read to the transfer
            // handler.
            return i + 1;
        }
        // Bytes outside a line that do not start one with "$" or "!" are gathered as noise; once a
        // line has begun, every byte, "U" included, goes to line assembly.
        if (m_line.empty() && byte != '$' && byte != '!')
            noise += byte;
        else
            assembleLines(&byte, 1, options, now);
    }
    if (!noise.empty())
        m_transcript.add(EntryKind::RxBytes, summary(noise));
    return size;
}

std::size_t Device::onTransferBytes(const char *data, std::size_t size, const Options &options, TimePoint now)
{
    // Taken before feeding: noise before the first block may be the updater still talking in
    // sentences, while noise after it is only logged.
    const bool startedBefore = m_receiver.started();
    const Mode mode = m_mode;
    XmodemReceiver::Step step = m_receiver.feed(data, size, xmodemFaults(options));
    // When the spell begins with this step, the block's reply is moved into m_heldReply, leaving
    // step.reply empty so applyStep sends nothing now.
    if (m_mode == mode && startsBusySpell(options, now))
        m_heldReply.swap(step.reply);
    if (!step.noise.empty() && startedBefore)
        m_transcript.add(EntryKind::RxBytes, "outside a block, " + summary(step.noise));
    else if (!step.noise.empty())
        assembleLines(step.noise.data(), step.noise.size(), options, now);
    // Line assembly of the noise may have abandoned the transfer; the old receiver's step is then
    // not applied.
    if (m_mode != mode)
        return step.consumed;
    // Once blocks flow, any partial line text is stale, so later noise starts a fresh line.
    if (m_receiver.started())
        m_line.clear();
    applyStep(step, options);
    closeIfScripted(options);
    // closeIfScripted may already have closed or vanished the device, hence the repeated mode
    // check.
    if (m_mode == mode && m_receiver.finished())
        finishTransfer(now);
    return step.consumed;
}

void Device::assembleLines(const char *data, std::size_t size, const Options &options, TimePoint now)
{
    for (std::size_t i = 0; i < size; ++i) {
        std::string line;
        const LineResult result = addToLine(data[i], line);
        if (result != LineResult::None)
            onLine(line, result == LineResult::Overlong, options, now);
    }
}

Device::LineResult Device::addToLine(char byte, std::string &line)
{
    // LF ends a line, and every trailing CR is stripped: "abc\r\r\n" gives "abc". The swap hands
    // the text out and leaves m_line empty.
    if (byte == '\n') {
        line.swap(m_line);
        m_line.clear();
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        const bool overlong = m_lineOverlong;
        m_lineOverlong = false;
        return overlong ? LineResult::Overlong : LineResult::Line;
    }
    // Past the limit, the kept text stays frozen and the overlong flag waits for the next LF.
    if (m_line.size() >= kMaxLineLength)
        m_lineOverlong = true;
    else
        m_line += byte;
    return LineResult::None;
}

// ---- lines and sentences

void Device::onLine(const std::string &line, bool overlong, const Options &options, TimePoint now)
{
    // Blank lines, such as a lone CR LF, are neither logged nor counted.
    if (line.empty() && !overlong)
        return;
    m_transcript.add(EntryKind::RxLine, printable(line));
    // Every logged line in application mode counts, malformed ones included; the device vanishes
    // when the count reaches vanishCount and vanishAt is "lines".
    if (m_mode == Mode::Application && ++m_applicationLines >= options.vanishCount
        && vanishesAt(Vanish::AfterLines, options))
        return vanish("after " + std::to_string(m_applicationLines) + " lines in application mode");
    if (overlong)
        return event("ignored: longer than " + std::to_string(kMaxLineLength) + " characters");
    if (options.silent)
        return event("ignored: silent");
    Sentence sentence;
    const LineCheck check = checkLine(line, sentence);
    // The device drops back to application mode first, so the same sentence is then handled as a
    // normal one below.
    if (m_mode == Mode::FileTransfer && check == LineCheck::Ok) {
        // The sender never came: the updater has moved on and talks again.
        abandonTransfer("file " + m_fileName + " not received: a sentence came instead of a block", now);
    }
    // In other modes lines are logged but never acted on.
    if (m_mode != Mode::Application)
        return event(std::string("ignored: ") + modeName(m_mode));
    if (check != LineCheck::Ok)
        return event(std::string("ignored: ") + lineCheckText(check));
    onSentence(sentence.fields, options, now);
}

void Device::onSentence(const std::vector<std::string> &fields, const Options &options, TimePoint now)
{
    if (fields[0] != "PQVM" || fields.size() < 2)
        return event("ignored: not for this device");
    const std::string &type = fields[1];
    // EPV, FTS and UPD have their own handlers; every other type is tried as a modem command.
    if (type == "EPV")
        onVersionQuery(fields, options, now);
    else if (type == "FTS")
        onFileAnnouncement(fields, options, now);
    else if (type == "UPD")
        onModuleUpdate(fields);
    else
        onModemCommand(fields, options, now);
}

// "$PQVM,0,3,<access>,<reply kind>,<command>[,...],0": a write command carries
// its own ",0" before the sentence's closing one, so more fields may follow.
void Device::onModemCommand(const std::vector<std::string> &fields, const Options &options, TimePoint now)
{
    // Example of a sentence that passes: PQVM,0,3,KEY,1,appver,0 has 7 fields, a one-digit reply
    // kind and a final "0"; "appver" is the command and "KEY" must match accessValue.
    const bool shaped = fields.size() >= 7 && fields[1] == "0" && fields[2] == "3" && fields.back() == "0"
        && fields[4].size() == 1 && fields[4][0] >= '0' && fields[4][0] <= '9';
    if (!shaped)
        return event("ignored: unknown sentence");
    if (fields[3] != options.accessValue)
        return event("ignored: wrong access value " + fields[3]);
    onConsoleCommand(fields[5], options, now);
}

void Device::onConsoleCommand(const std::string &command, const Options &options, TimePoint now)
{
    if (command == "appver") {
        answerCode(kAnswerCode, m_appVersion, options, now);
    } else if (command == "reset") {
        event("reset");
        if (vanishesAt(Vanish::OnReset, options))
            return vanish("on the reset command");
        enterResetting(options, now);
    } else if (command == kBootCommand) {
        event("boot");
        // Set before the vanish check, so even a device that vanishes here comes back in the
        // bootloader at its next power-up.
        m_applicationErased = true;
        if (vanishesAt(Vanish::OnBoot, options))
            return vanish("on the boot command");
        enterBootloader(now);
    } else {
        onNvCommand(command, options, now);
    }
}

void Device::onNvCommand(const std::string &command, const Options &options, TimePoint now)
{
    NvCommand nv;
    const NvParse parsed = parseNvCommand(decodeCommas(command), nv);
    if (parsed != NvParse::Ok) {
        event((parsed == NvParse::NotNv ? "unknown command: " : "malformed NV command: ") + printable(command));
        return answerCode(kGiveUpCode, std::string(), options, now);
    }
    // Each entry remembers whether it was set as text or as an integer, and a get must ask for the
    // same kind; an integer read back as text gives code 256.
    const bool text = nv.kind == NvCommand::Kind::SetText || nv.kind == NvCommand::Kind::GetText;
    if (nv.kind == NvCommand::Kind::SetInt || nv.kind == NvCommand::Kind::SetText) {
        // A set overwrites any earlier entry of either kind.
        m_nv[nv.name] = NvEntry { nv.value, text };
        event("nv " + nv.name + " = " + printable(nv.value));
        return answerCode(kAnswerCode, "0", options, now);
    }
    const auto found = m_nv.find(nv.name);
    if (found == m_nv.end() || found->second.text != text) {
        event("nv " + nv.name + (found == m_nv.end() ? " not set" : " is of the other kind"));
        return answerCode(kGiveUpCode, std::string(), options, now);
    }
    answerCode(kAnswerCode, found->second.value, options, now);
}

void Device::onVersionQuery(const std::vector<std::string> &fields, const Options &options, TimePoint now)
{
    if (fields.size() < 3 || fields[2] != "Q")
        return event("ignored: EPV without Q");
    if (options.wirelessSilent)
        return event("version query not answered (wireless module silent)");
    // The counter keeps rising, so only the first garbledVersionAnswers answers are hit: with 2,
    // answers one and two are bad and the third is clean.
    const bool garbled = m_versionAnswers++ < options.garbledVersionAnswers;
    if (garbled)
        event("version answer hit in transit");
    answer("PQVM,EPV,R,1,S," + m_wirelessVersion + ",0", options, now, options.answerDelayMs, garbled);
}

void Device::onFileAnnouncement(const std::vector<std::string> &fields, const Options &options, TimePoint now)
{
    const int delayMs = options.fileAnswerDelayMs + options.answerDelayMs;
    // Every announcement with a name field is recorded, malformed or not, and even when the device
    // then vanishes.
    if (fields.size() >= 4)
        m_announcedNames.push_back(nameAsReceived(fields));
    if (vanishesAt(Vanish::OnAnnouncement, options))
        return vanish("on a file announcement");
    std::size_t size = 0;
    // Exactly four fields are needed, so a name containing commas is refused here, though it was
    // recorded whole above.
    if (fields.size() != 4 || !parseFileSize(fields[2], size) || fields[3].empty() || size > kMaxTransferBytes) {
        event("file announcement malformed, refused");
        return answer("PQVM,FTA,0", options, now, delayMs);
    }
    const std::string &name = fields[3];
    ++m_announcements;
    // With N above zero, only the Nth well-formed announcement is accepted; the count is not reset
    // by plugIn or powerUp.
    const bool scriptedRefusal
        = options.acceptOnlyAnnouncement > 0 && m_announcements != options.acceptOnlyAnnouncement;
    if (options.refuseFiles || scriptedRefusal) {
        event("file " + name + " refused");
        return answer("PQVM,FTA,0", options, now, delayMs);
    }
    int acceptMs = delayMs;
    // Both answers are queued: the refusal after delayMs, the acceptance refuseThenAcceptMs later.
    if (options.refuseThenAcceptMs > 0) {
        // A module that thinks again: the updater must not take the refusal as
        // the last word of the window, nor run two senders.
        event("file " + name + " refused at first");
        answer("PQVM,FTA,0", options, now, delayMs);
        acceptMs += options.refuseThenAcceptMs;
    }
    event("file " + name + " announced, " + std::to_string(size) + " bytes, accepted");
    answer("PQVM,FTA,1", options, now, acceptMs);
    m_fileName = name;
    m_fileSize = size;
    // The first "C" comes after the acceptance plus transferStartDelayMs: answer 100, file 200 and
    // start 500 give acceptance at 300 ms and the first "C" at 800 ms.
    enterTransfer(Mode::FileTransfer, now + milliseconds(acceptMs + options.transferStartDelayMs), now);
}

void Device::onModuleUpdate(const std::vector<std::string> &fields)
{
    // A missing code becomes empty text and falls through to "ignored".
    const std::string code = fields.size() >= 3 ? fields[2] : std::string();
    if (code == "0")
        installWirelessImage(fields.size() >= 4 ? fields[3] : std::string());
    else if (code == "5")
        event("UPD 5: network module reset");
    else if (code == "4")
        event("UPD 4: application module reset");
    else
        event("UPD " + code + ": ignored");
}

void Device::installWirelessImage(const std::string &number)
{
    // m_files holds only completed file transfers, keyed by the announced name, so UPD 0 7 looks
    // for a file announced as "/upd/7".
    const auto image = m_files.find("/upd/" + number);
    if (image == m_files.end())
        return event("UPD 0 " + number + ": no image received");
    std::string version;
    // With no version in the image, the wireless version stays as it was.
    if (!imageVersion(image->second, version))
        return event("UPD 0 " + number + ": image installed, it carries no version");
    m_wirelessVersion = version;
    event("UPD 0 " + number + ": image installed, wireless version " + version);
}

// ---- modes

void Device::enterApplication(TimePoint now, bool announceAtOnce)
{
    m_mode = Mode::Application;
    m_line.clear();
    m_lineOverlong = false;
    // Back-dating makes the first heartbeat due at once; this is used when a reset ends.
    m_lastHeartbeat = announceAtOnce ? now - kLongAgo : now;
}

void Device::enterResetting(const Options &options, TimePoint now)
{
    m_mode = Mode::Resetting;
    // A reset drops every queued answer, so nothing asked before it is answered.
    m_scheduled.clear();
    m_silenceEnds = now + milliseconds(options.resetSilenceMs);
}

void Device::enterBootloader(TimePoint now)
{
    m_mode = Mode::Bootloader;
    m_line.clear();
    m_lineOverlong = false;
    m_burstsSent = 0;
    // Back-dated so that the first greeting burst goes out at the next timer call.
    m_lastBurst = now - kLongAgo;
}

void Device::enterTransfer(Mode mode, TimePoint firstStart, TimePoint now)
{
    m_mode = mode;
    m_line.clear();
    m_lineOverlong = false;
    // Each transfer gets a fresh receiver, seeded from the fault generator so its random faults
    // follow faultSeed.
    m_receiver = XmodemReceiver(kMaxTransferBytes, static_cast<unsigned>(m_faultRandom()));
    m_nextStart = firstStart;
    m_startsSent = 0;
    m_quietSince = now;
    m_lastChatter = now;
    m_busySpellDone = false;
    m_busy = false;
    m_heldReply.clear();
    m_heldInput.clear();
}

void Device::applyStep(const XmodemReceiver::Step &step, const Options &options)
{
    if (!step.reply.empty())
        transmit(step.reply, EntryKind::TxBytes, std::string(), options);
    for (const std::string &note : step.notes)
        event(note);
}

bool Device::startsBusySpell(const Options &options, TimePoint now)
{
    // One spell per transfer at most; m_busySpellDone is cleared only by enterTransfer.
    if (options.busyBlock <= 0 || m_busySpellDone || m_receiver.blocksAccepted() < options.busyBlock)
        return false;
    m_busySpellDone = true;
    m_busy = true;
    m_busyUntil = now + milliseconds(options.busyMs);
    event("busy for " + std::to_string(options.busyMs) + " ms after block " + std::to_string(options.busyBlock));
    return true;
}

void Device::endBusySpell(const Options &options, TimePoint now)
{
    m_busy = false;
    event("busy spell over");
    // The held reply goes out before the held input is replayed, so the sender gets its answer
    // before its later bytes are processed. The swap empties m_heldInput first.
    if (!m_heldReply.empty())
        transmit(m_heldReply, EntryKind::TxBytes, std::string(), options);
    m_heldReply.clear();
    std::string held;
    held.swap(m_heldInput);
    if (!held.empty())
        onBytes(held.data(), held.size(), options, now);
}

void Device::finishTransfer(TimePoint now)
{
    const bool complete = m_receiver.state() == XmodemReceiver::State::Complete;
    const std::string &data = m_receiver.data();
    // A failed modem image sends the device back to the bootloader, whose greeting starts again.
    if (m_mode == Mode::ModemTransfer && !complete) {
        event("modem image not received");
        return enterBootloader(now);
    }
    if (m_mode == Mode::ModemTransfer) {
        m_modemImage = data;
        m_hasApplication = true;
        m_applicationErased = false;
        const bool versioned = imageVersion(data, m_appVersion);
        event("image received " + std::to_string(data.size()) + " bytes (" + std::to_string(withoutPadding(data).size())
              + " without padding), "
              + (versioned ? "application version " + m_appVersion : "no version in the image"));
        return enterApplication(now, false);
    }
    // The received data can run past the announced size by the padding of the last block; only the
    // announced bytes are kept. Less data than announced is discarded.
    if (complete && data.size() < m_fileSize) {
        // Fewer bytes than announced: the module keeps what it had.
        event("file " + m_fileName + " incomplete, " + std::to_string(data.size()) + " of " + std::to_string(m_fileSize)
              + " bytes, discarded");
    } else if (complete) {
        m_files[m_fileName] = data.substr(0, m_fileSize);
        event("file " + m_fileName + " received " + std::to_string(m_fileSize) + " bytes");
    } else {
        event("file " + m_fileName + " not received");
    }
    enterApplication(now, false);
}

void Device::abandonTransfer(const std::string &why, TimePoint now)
{
    event(why);
    // A modem transfer falls back to the bootloader, a file transfer to application mode.
    if (m_mode == Mode::ModemTransfer)
        enterBootloader(now);
    else
        enterApplication(now, false);
}

void Device::closeIfScripted(const Options &options)
{
    // Nothing scripted happens before the first accepted block.
    if (!isTransfer(m_mode) || m_receiver.blocksAccepted() == 0)
        return;
    const int blocks = m_receiver.blocksAccepted();
    const Vanish moment = m_mode == Mode::ModemTransfer ? Vanish::AfterModemBlocks : Vanish::AfterFileBlocks;
    // The vanish is checked first, so when both counts are reached it wins over the plain close.
    if (blocks >= options.vanishCount && vanishesAt(moment, options))
        return vanish("after " + std::to_string(blocks) + " blocks");
    if (options.closeAfterBlocks <= 0 || blocks < options.closeAfterBlocks)
        return;
    // Unlike vanish, this leaves m_vanished clear.
    m_closePort();
    m_mode = Mode::Closed;
    event("port closed after " + std::to_string(blocks) + " blocks");
}

bool Device::vanishesAt(Vanish moment, const Options &options) const
{
    // At most one vanish per connection, since only plugIn clears m_vanished.
    return !m_vanished && options.vanishAt == moment;
}

// The terminal goes; what the device stored stays for its next power-up.
void Device::vanish(const std::string &why)
{
    // The mode and the queue are cleared before the port closes, so no queued answer can go out
    // afterwards.
    m_vanished = true;
    m_mode = Mode::Closed;
    m_scheduled.clear();
    event("vanished " + why);
    m_closePort();
}

XmodemFaults Device::xmodemFaults(const Options &options) const
{
    // Copies the fault knobs for the receiver, which gets them again with every feed.
    XmodemFaults faults;
    faults.nakFirstTries = options.nakFirstTries;
    faults.nakOnlyBlock = options.nakOnlyBlock;
    faults.corruptBlock = options.corruptBlock;
    faults.dropBytesBlock = options.dropBytesBlock;
    faults.cancelAfterBlocks = options.cancelAfterBlocks;
    faults.eotLost = options.eotLost;
    faults.corruptRate = options.corruptRate;
    faults.dropRate = options.dropRate;
    faults.ackLostRate = options.ackLostRate;
    faults.ackGarbledRate = options.ackGarbledRate;
    return faults;
}

// ---- time

void Device::onTimers(const Options &options, TimePoint now)
{
    if (m_mode == Mode::Closed)
        return;
    // Queued answers go out before the mode's own timers run.
    sendDueAnswers(options, now);
    switch (m_mode) {
    case Mode::Application:
        return onApplicationTimers(options, now);
    case Mode::Resetting:
        // The hang is logged once, and the device then stays silent in Resetting.
        if (options.resetNeverEnds) {
            if (!m_resetHangNoted)
                event("reset never ends: silent until restarted");
            m_resetHangNoted = true;
            return;
        }
        if (now >= m_silenceEnds) {
            event("reset done");
            // The heartbeat timer runs in the same call, so the first heartbeat after a reset goes
            // out right away.
            enterApplication(now, true);
            onApplicationTimers(options, now);
        }
        return;
    case Mode::Bootloader:
        return onBootloaderTimers(options, now);
    case Mode::ModemTransfer:
    case Mode::FileTransfer:
        return onTransferTimers(options, now);
    case Mode::Closed:
        return;
    }
}

int Device::msUntilDue(const Options &options, TimePoint now) const
{
    // Returns the wait until the earliest of the first queued answer and the current mode's timer,
    // or -1 when nothing is pending or the device is closed.
    TimePoint due = TimePoint::max();
    if (!m_scheduled.empty())
        due = m_scheduled.begin()->first;
    const auto consider = [&](TimePoint when) { due = std::min(due, when); };
    switch (m_mode) {
    case Mode::Application:
        if (options.heartbeatMs > 0)
            consider(m_lastHeartbeat + milliseconds(options.heartbeatMs));
        break;
    case Mode::Resetting:
        if (!options.resetNeverEnds)
            consider(m_silenceEnds);
        break;
    case Mode::Bootloader:
        if (options.greetingBursts <= 0 || m_burstsSent < options.greetingBursts)
            consider(m_lastBurst + milliseconds(options.greetingIntervalMs));
        break;
    case Mode::ModemTransfer:
    case Mode::FileTransfer: {
        if (m_busy)
            consider(m_busyUntil);
        if (!m_receiver.started())
            consider(m_nextStart);
        if (chatters(options))
            consider(m_lastChatter + milliseconds(options.fileChatterMs));
        // A negative value means the receiver waits on no idle timeout.
        const int idleMs = m_receiver.idleAfterMs(options.blockIdleNakMs);
        if (idleMs >= 0)
            consider(m_quietSince + milliseconds(idleMs));
        break;
    }
    case Mode::Closed:
        return -1;
    }
    return due == TimePoint::max() ? -1 : msUntil(now, due);
}

void Device::onApplicationTimers(const Options &options, TimePoint now)
{
    if (options.heartbeatMs <= 0 || !elapsed(m_lastHeartbeat, now, options.heartbeatMs))
        return;
    const std::string heartbeat = makeSentence(kHeartbeatBody, '!');
    // The transcript text leaves out the final CR LF.
    transmit(heartbeat, EntryKind::TxLine, heartbeat.substr(0, heartbeat.size() - 2), options);
    m_lastHeartbeat = now;
}

void Device::onBootloaderTimers(const Options &options, TimePoint now)
{
    // A greetingBursts value of zero or less means the bursts never stop.
    if (options.greetingBursts > 0 && m_burstsSent >= options.greetingBursts)
        return;
    if (!elapsed(m_lastBurst, now, options.greetingIntervalMs))
        return;
    const std::string burst = greeting(options);
    transmit(burst, EntryKind::TxBytes, printable(burst), options);
    m_lastBurst = now;
    ++m_burstsSent;
    // The vanish comes after the burst has been sent.
    if (vanishesAt(Vanish::InGreeting, options))
        vanish("during the greeting");
}

// A file the module will never ask for still has the usual number of start
// periods before the module gives up; it just keeps quiet in them.
void Device::onTransferTimers(const Options &options, TimePoint now)
{
    if (m_busy) {
        if (now >= m_busyUntil)
            endBusySpell(options, now);
        return;
    }
    if (chatters(options) && elapsed(m_lastChatter, now, options.fileChatterMs)) {
        const std::string line = chatterLine();
        transmit(line, EntryKind::TxBytes, "chatter " + printable(line), options);
        m_lastChatter = now;
    }
    // With transferStartTries 3 and a repeat of 1000 ms, "C" goes out at the start, at +1 s and at
    // +2 s, and the transfer is abandoned at +3 s. With fileStartNever, the same periods pass in
    // silence.
    if (!m_receiver.started() && now >= m_nextStart) {
        const bool withheld = m_mode == Mode::FileTransfer && options.fileStartNever;
        if (m_startsSent >= options.transferStartTries) {
            const std::string periods = std::to_string(m_startsSent);
            return abandonTransfer(withheld ? "file " + m_fileName + " never asked for, given up after " + periods
                                           + " start periods"
                                            : "no block after " + periods + " start requests",
                                   now);
        }
        const Vanish moment = m_mode == Mode::ModemTransfer ? Vanish::AfterModemBlocks : Vanish::AfterFileBlocks;
        // A vanishCount of zero or less with a block moment makes the device vanish at the first
        // start period, before any "C".
        if (m_startsSent == 0 && options.vanishCount <= 0 && vanishesAt(moment, options))
            return vanish(m_mode == Mode::ModemTransfer ? "in the handshake, before the first \"C\""
                                                        : "with the file accepted, before the first \"C\"");
        if (!withheld)
            transmit(std::string(1, xmodem::Start), EntryKind::TxBytes, "C", options);
        ++m_startsSent;
        m_nextStart = now + milliseconds(options.transferStartRepeatMs);
    }
    const int idleMs = m_receiver.idleAfterMs(options.blockIdleNakMs);
    // Each idle step restarts the quiet clock, so the next one waits a full timeout again.
    if (idleMs < 0 || !elapsed(m_quietSince, now, idleMs))
        return;
    m_quietSince = now;
    applyStep(m_receiver.idle(), options);
    if (m_receiver.finished())
        finishTransfer(now);
}

void Device::sendDueAnswers(const Options &options, TimePoint now)
{
    // Entries due at or before now go out in the container's order, and the loop stops as soon as
    // the device is closed.
    while (!m_scheduled.empty() && m_scheduled.begin()->first <= now && m_mode != Mode::Closed) {
        const Scheduled due = m_scheduled.begin()->second;
        m_scheduled.erase(m_scheduled.begin());
        transmit(due.bytes, due.kind, due.text, options);
    }
}

// ---- bytes out

void Device::answer(const std::string &body, const Options &options, TimePoint now, int delayMs, bool hitInTransit)
{
    // Every piece of one answer shares the same due time: leading junk, binary noise, a long line,
    // the sentence, then trailing junk.
    const TimePoint at = now + milliseconds(delayMs);
    const auto junk = [&](int lines) {
        for (int i = 0; i < lines; ++i) {
            const std::string line = junkLine();
            m_scheduled.emplace(at, Scheduled { line, EntryKind::TxBytes, "junk " + printable(line) });
        }
    };
    if (options.garbage)
        junk(1 + static_cast<int>(m_random() % 2));
    if (options.binaryNoise) {
        const std::string line = binaryNoiseLine();
        m_scheduled.emplace(at, Scheduled { line, EntryKind::TxBytes, "binary noise " + summary(line) });
    }
    if (options.longLineBytes > 0) {
        const std::string line = noiseBytes(static_cast<std::size_t>(options.longLineBytes));
        m_scheduled.emplace(at, Scheduled { line, EntryKind::TxBytes, "long line " + summary(line) });
    }
    std::string sentence = makeSentence(body);
    const std::size_t closingField = sentence.rfind(',');
    // Flips the low bit of the character just before the last comma, the end of the version in an
    // EPV answer, so the checksum made over the original body no longer matches.
    if (hitInTransit && closingField != std::string::npos && closingField > 0)
        sentence[closingField - 1] = static_cast<char>(sentence[closingField - 1] ^ 0x01);
    m_scheduled.emplace(at, Scheduled { sentence, EntryKind::TxLine, sentence.substr(0, sentence.size() - 2) });
    if (options.garbage)
        junk(static_cast<int>(m_random() % 2));
}

void Device::answerCode(int code, const std::string &text, const Options &options, TimePoint now)
{
    // Result text goes in the fifth field: answerCode(255, "0", ...) sends the body
    // "PQVM,255,0,0,0,0".
    answer("PQVM," + std::to_string(code) + ",0,0," + text + ",0", options, now, options.answerDelayMs);
}

bool Device::chatters(const Options &options) const
{
    return m_mode == Mode::FileTransfer && options.fileChatterMs > 0 && !m_receiver.started();
}

// What a module may say while the updater waits for its "C": its relayed
// sentences and line noise. Never a "C" itself, which would start the sender.
std::string Device::chatterLine()
{
    // About half relayed heartbeats and half noise lines.
    if (m_random() % 2 == 0)
        return makeSentence(kHeartbeatBody, '!');
    return noiseLine();
}

std::string Device::noiseLine()
{
    // Between 5 and 40 bytes, then CR LF.
    return noiseBytes(5 + m_random() % 36) + "\r\n";
}

// Lower case, digits and signs only: no "C", no "U" and no line end.
std::string Device::noiseBytes(std::size_t count)
{
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 #%&()+-./:;<=>?@[]_{}~\xB0\xE9";
    std::string noise;
    noise.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        noise += alphabet[m_random() % alphabet.size()];
    return noise;
}

// Any byte but LF (NUL, CR, high bytes, "$" and "*" included), then CR LF. No
// "U" either, so that no run of them reads as the bootloader's greeting.
std::string Device::binaryNoiseLine()
{
    std::string noise;
    // From 16 to 64 bytes; LF and "U" are dropped and drawn again, so the length still holds.
    const unsigned length = 16 + m_random() % 49;
    while (noise.size() < length) {
        const char byte = static_cast<char>(m_random() % 256);
        if (byte != '\n' && byte != 'U')
            noise += byte;
    }
    return noise + "\r\n";
}

// Lines an updater has to step over: noise, an answer with a wrong checksum, a
// sentence of another talker, and a "$PQVM" answer with a code it must ignore.
// None holds "UUUUUUUU", which would read as the bootloader's greeting.
std::string Device::junkLine()
{
    // Picks one of the four kinds by the random value modulo 4.
    switch (m_random() % 4) {
    case 0:
        return noiseLine();
    case 1: {
        const std::string body = "PQVM,255,0,0,JUNK,0";
        char digits[4];
        // XOR with a nonzero value makes the sent checksum always differ from the true one.
        std::snprintf(digits, sizeof digits, "%02X", sentenceChecksum(body) ^ 0x5A);
        return "$" + body + "*" + digits + "\r\n";
    }
    case 2:
        return makeSentence("AIVDM,1,1,,B,13u?etPv2;0n:dDPwUM1U1Cb069D,0", '!');
    default:
        // Code 100 is neither 255 nor 256, so an updater waiting for a result must pass over it.
        return makeSentence("PQVM,100,0,0,JUNK,0");
    }
}

void Device::transmit(const std::string &bytes, EntryKind kind, const std::string &text, const Options &options)
{
    // Silent and closed devices send nothing; an empty text sends the bytes unlogged, as XMODEM
    // replies are.
    if (options.silent || m_mode == Mode::Closed)
        return;
    m_send(bytes);
    if (!text.empty())
        m_transcript.add(kind, text);
}

std::string Device::greeting(const Options &options) const
{
    // A configured pattern wins; otherwise four "U" with an application and eight without.
    if (!options.greetingPattern.empty())
        return options.greetingPattern;
    return m_hasApplication ? "UUUU" : "UUUUUUUU";
}

} // namespace sim
