// Playing a wire recording as the device. Its own reader of the recording's
// format (the updater's writer is not used here), so that a fault in one shows
// against the other.
#include "replay.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

// Version 2 added "withheld" records and masks the checksum of a sentence
// whose access value is masked; a version this reader does not know is refused.
constexpr char kFormatName[] = "ais-updater wire recording ";
// versionOf refuses any version above this one, and kindOf refuses "withheld" records below
// version 2.
constexpr int kNewestVersion = 2;
// Every line up to and including this marker is skipped unparsed.
constexpr char kHeaderEnd[] = "end of header";
// "$PQVM,0,3,0x" is followed by the access value's eight digits, which the
// recording holds as "********", and the sentence's checksum by "**".
constexpr char kAccessHead[] = "$PQVM,0,3,0x";
// sizeof counts the terminating NUL, so the sizes are 12 for the head and 20 for the masked head.
constexpr size_t kAccessHeadSize = sizeof kAccessHead - 1;
constexpr size_t kAccessDigits = 8;
constexpr char kMaskedAccessHead[] = "$PQVM,0,3,0x********";
constexpr size_t kMaskedAccessHeadSize = sizeof kMaskedAccessHead - 1;
// The poll in run never waits longer than this. Records that wait for the updater, or a finished
// recording, are checked again at least this often.
constexpr int kMaxPollMs = 100;
// shown writes at most this many bytes and then marks the cut with "...".
constexpr size_t kShownBytes = 24;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes the escapes \\, \r, \n and \xHH, with hex digits in either case. Any other escape, a
// trailing backslash or a short \x fails the record. Every other byte is copied as it stands.
bool unescape(const std::string &text, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 'x': {
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return false;
            out += char(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

bool kindOf(const std::string &word, int version, ReplayRecord::Kind &kind)
{
    static const std::pair<const char *, ReplayRecord::Kind> kinds[] = {
        { "open", ReplayRecord::Kind::Open },    { "fail", ReplayRecord::Kind::Fail },
        { "close", ReplayRecord::Kind::Close },  { ">", ReplayRecord::Kind::FromUpdater },
        { "<", ReplayRecord::Kind::FromDevice }, { "withheld", ReplayRecord::Kind::Withheld },
    };
    for (const auto &entry : kinds) {
        if (word == entry.first) {
            kind = entry.second;
            // A "withheld" word is known but refused in a version 1 recording.
            return version >= 2 || kind != ReplayRecord::Kind::Withheld;
        }
    }
    return false;
}

bool isNumber(const std::string &text)
{
    // Fewer than sixteen digits always fit the long long of stoll and the unsigned long long of
    // stoull. The port is limited further to four digits before stoi reads it.
    return !text.empty() && text.size() < 16 && text.find_first_not_of("0123456789") == std::string::npos;
}

// "<ms> <what> <port>[ <rest>]"; the name of an open or failed open ends at
// the first space (a failed open's reason follows it), a withheld record's
// rest is its count.
bool parseRecord(const std::string &line, int version, ReplayRecord &record)
{
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos)
        return false;
    const size_t third = line.find(' ', second + 1);
    const std::string ms = line.substr(0, first);
    const std::string port = line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
    if (!isNumber(ms) || !isNumber(port) || port.size() > 4
        || !kindOf(line.substr(first + 1, second - first - 1), version, record.kind))
        return false;
    record.ms = std::stoll(ms);
    record.port = std::stoi(port);
    std::string rest = third == std::string::npos ? std::string() : line.substr(third + 1);
    if (record.kind == ReplayRecord::Kind::Withheld) {
        if (!isNumber(rest))
            return false;
        record.withheld = std::stoull(rest);
        return true;
    }
    // Only the name is kept as the bytes of an open or failed open; a failure's reason after the
    // next space is dropped.
    if (record.kind == ReplayRecord::Kind::Open || record.kind == ReplayRecord::Kind::Fail)
        rest = rest.substr(0, rest.find(' '));
    return unescape(rest, record.bytes);
}

// The version the first line names, or 0 when it names none this reader knows.
int versionOf(const std::string &formatLine)
{
    const std::string name = kFormatName;
    if (formatLine.compare(0, name.size(), name) != 0)
        return 0;
    const std::string number = formatLine.substr(name.size());
    // Only a single digit from 1 to kNewestVersion is taken, so "02", "10" and "0" all give 0.
    if (!isNumber(number) || number.size() > 1 || number[0] == '0')
        return 0;
    const int version = number[0] - '0';
    return version <= kNewestVersion ? version : 0;
}

// A withheld record stands for bytes the updater sent whose content was not recorded. It is
// matched by its count alone.
bool isFromUpdater(const ReplayRecord &record)
{
    return record.kind == ReplayRecord::Kind::FromUpdater || record.kind == ReplayRecord::Kind::Withheld;
}

size_t updaterBytes(const ReplayRecord &record)
{
    return record.kind == ReplayRecord::Kind::Withheld ? record.withheld : record.bytes.size();
}

bool setNonBlockingCloexec(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    // O_NONBLOCK is added to the status flags. FD_CLOEXEC is set as the descriptor's only
    // descriptor flag.
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

std::string systemError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// The updater's bytes as the recording shows them, for a report.
std::string shown(const std::string &bytes, size_t from)
{
    std::string out;
    for (size_t i = from; i < bytes.size() && i < from + kShownBytes; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Printable bytes other than the backslash appear as they are. Everything else, the
        // backslash included, becomes \xhh, so the report cannot be misread as an escape.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += bytes[i];
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return "\"" + out + (bytes.size() > from + kShownBytes ? "...\"" : "\"");
}

std::string byteText(char c)
{
    char text[16];
    const auto byte = static_cast<unsigned char>(c);
    // Gives, for example, "0x41 'A'" for a printable byte and "0x0D" for any other.
    if (byte >= 0x20 && byte < 0x7F)
        std::snprintf(text, sizeof text, "0x%02X '%c'", byte, c);
    else
        std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// Whether position at of expected is one of the masked digits of an access value.
bool isMaskedDigit(const std::string &expected, size_t at)
{
    // Only heads that start at most 19 positions before at are tried, so at falls among a head's
    // eight digits. For "$PQVM,0,3,0x********" and at 12, head 0 matches and expected[12] is '*'.
    // For at 20 no head fits, and the answer is false.
    const size_t earliest = at >= kAccessHeadSize + kAccessDigits ? at - kAccessHeadSize - kAccessDigits + 1 : 0;
    for (size_t head = earliest; head + kAccessHeadSize <= at; ++head) {
        if (at < head + kAccessHeadSize + kAccessDigits && expected.compare(head, kAccessHeadSize, kAccessHead) == 0)
            return expected[at] == '*';
    }
    return false;
}

// Whether position at of expected is one of the two masked digits of the
// checksum of a sentence whose access value is masked: they follow the first
// "*" after the access value, within the sentence.
bool isMaskedChecksumDigit(const std::string &expected, size_t at)
{
    // Looks one and two bytes back for the '*' that opens the checksum. After the 20-character
    // masked head followed by ",5***", at 24 fails with the star at 23, because the first
    // delimiter after the head is at 22. It succeeds with the star at 22. rfind needs the head to
    // end at or before that star, and the '$', CR and LF in the set stop a star in a later
    // sentence from counting.
    for (size_t back = 1; back <= 2 && back <= at; ++back) {
        const size_t star = at - back;
        if (expected[star] != '*')
            continue;
        const size_t head = star >= kMaskedAccessHeadSize
            ? expected.rfind(kMaskedAccessHead, star - kMaskedAccessHeadSize)
            : std::string::npos;
        if (head != std::string::npos && expected.find_first_of("*$\r\n", head + kMaskedAccessHeadSize) == star)
            return expected[at] == '*';
    }
    return false;
}

// What the updater was to send from byte from of record, for a report.
std::string expectedText(const ReplayRecord &record, size_t from)
{
    if (record.kind == ReplayRecord::Kind::Withheld)
        return std::to_string(record.withheld - from) + " bytes left out of the recording";
    return shown(record.bytes, from);
}

} // namespace

// The updater's byte masked as the recording masks it: a hex digit of the
// access value or of its sentence's checksum stands for "*".
bool sameAsRecorded(const std::string &expected, size_t at, char got)
{
    // Bytes are compared exactly first. A differing byte still matches only where the recording
    // holds a '*' in a masked place and the updater sent a hex digit of either case.
    if (at >= expected.size())
        return false;
    if (expected[at] == got)
        return true;
    return (isMaskedDigit(expected, at) || isMaskedChecksumDigit(expected, at))
        && std::isxdigit(static_cast<unsigned char>(got));
}

bool loadRecording(const std::string &path, std::vector<ReplayRecord> &records, std::string &error)
{
    // Opened in binary mode, so line contents reach parseRecord without newline translation.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    return readRecording(file, path, records, error);
}

bool readRecording(std::istream &in, const std::string &name, std::vector<ReplayRecord> &records, std::string &error)
{
    std::string line;
    int number = 1;
    const int version = std::getline(in, line) ? versionOf(line) : 0;
    if (version == 0) {
        error = name + ":1: not a wire recording of a version this simulator reads (\"" + kFormatName + "1\" to \""
            + kFormatName + std::to_string(kNewestVersion) + "\" expected)";
        return false;
    }
    while (std::getline(in, line) && line != kHeaderEnd)
        ++number;
    ++number;
    records.clear();
    while (std::getline(in, line)) {
        ++number;
        ReplayRecord record;
        if (!parseRecord(line, version, record)) {
            error = name + ":" + std::to_string(number) + ": not a record";
            return false;
        }
        record.line = number;
        records.push_back(record);
    }
    return true;
}

Replay::Replay(std::vector<ReplayRecord> records, int pauseCapMs)
    : m_records(std::move(records))
    , m_pauseCapMs(std::max(pauseCapMs, 0))
{
}

Replay::~Replay()
{
    stop();
}

bool Replay::start()
{
    if (m_thread.joinable()) {
        m_lastError = "already running";
        return false;
    }
    // There is one terminal per port number, from 0 to the highest port that any record names, and
    // always at least one.
    int ports = 1;
    for (const ReplayRecord &record : m_records)
        ports = std::max(ports, record.port + 1);
    // The pipe's read end sits in run's poll, so that stop can wake the thread at once.
    if (pipe(m_wake) != 0 || !setNonBlockingCloexec(m_wake[0]) || !setNonBlockingCloexec(m_wake[1])) {
        m_lastError = systemError("wake-up pipe");
        closeAll();
        return false;
    }
    for (int i = 0; i < ports; ++i) {
        int master = -1;
        int slave = -1;
        char path[256];
        termios raw {};
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || tcgetattr(slave, &raw) != 0) {
            m_lastError = systemError("openpty");
            closeAll();
            return false;
        }
        // The slave stays open here too, so that the master never reads EIO between the updater's opens.
        m_masters.push_back(master);
        m_slaves.push_back(slave);
        // Raw mode passes bytes through unchanged: no echo, no line editing and no CR or LF
        // translation.
        cfmakeraw(&raw);
        if (tcsetattr(slave, TCSANOW, &raw) != 0 || ttyname_r(slave, path, sizeof path) != 0
            || !setNonBlockingCloexec(master) || fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) {
            m_lastError = systemError("terminal setup");
            closeAll();
            return false;
        }
        m_paths.push_back(path);
    }
    // Inboxes and outboxes are indexed like m_masters. They are set up before the thread starts,
    // because run uses them without a lock.
    m_inboxes.assign(size_t(ports), std::string());
    m_outboxes.assign(size_t(ports), std::string());
    m_cursor = 0;
    m_matched = 0;
    // Starting from the first record's own time gives that record no pause.
    m_lastMs = m_records.empty() ? 0 : m_records.front().ms;
    m_lastAt = Clock::now();
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void Replay::stop()
{
    if (!m_thread.joinable())
        return;
    // The flag ends run's loop, and the wake byte makes a poll in progress return at once.
    m_stopping = true;
    const char wake = 1;
    if (write(m_wake[1], &wake, 1) < 0) {
        // The pipe is full, so the thread wakes anyway.
    }
    m_thread.join();
    closeAll();
}

void Replay::closeAll()
{
    // The lists are emptied and the pipe ends set to -1, so a second call closes nothing twice.
    for (std::vector<int> *fds : { &m_masters, &m_slaves }) {
        for (int fd : *fds)
            close(fd);
        fds->clear();
    }
    for (int *fd : { &m_wake[0], &m_wake[1] }) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

Replay::Outcome Replay::outcome() const
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return m_outcome;
}

std::string Replay::report() const
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    return m_report;
}

int Replay::exitStatus() const
{
    // 0 when finished and 3 on a mismatch. It is 4 while still playing, and also when the updater
    // stopped early, because run leaves the outcome at Playing in that case.
    switch (outcome()) {
    case Outcome::Finished:
        return 0;
    case Outcome::Mismatch:
        return 3;
    case Outcome::Playing:
        break;
    }
    return 4;
}

void Replay::run()
{
    std::vector<pollfd> fds;
    while (!m_stopping) {
        fds.clear();
        fds.push_back({ m_wake[0], POLLIN, 0 });
        // Output is polled only where bytes wait to go out; otherwise a writable terminal would
        // wake poll in a loop.
        for (size_t i = 0; i < m_masters.size(); ++i)
            fds.push_back({ m_masters[i], short(POLLIN | (m_outboxes[i].empty() ? 0 : POLLOUT)), 0 });
        (void)poll(fds.data(), nfds_t(fds.size()), pollTimeoutMs(Clock::now()));
        readTerminals();
        advance(Clock::now());
        flushOutboxes();
    }
    std::lock_guard<std::mutex> lock(m_resultMutex);
    // Device records left unplayed do not count; only the updater's pending bytes make a replay
    // unfinished.
    if (m_outcome == Outcome::Playing) {
        const auto pending = std::find_if(m_records.begin() + long(m_cursor), m_records.end(), isFromUpdater);
        if (pending == m_records.end()) {
            m_outcome = Outcome::Finished;
        } else {
            // The partial count applies only when the pending record is the current one; a later
            // record has had no bytes matched.
            const size_t from = pending - m_records.begin() == long(m_cursor) ? m_matched : 0;
            m_report = "replay: the updater stopped before record " + std::to_string(pending - m_records.begin() + 1)
                + " (line " + std::to_string(pending->line) + "), byte " + std::to_string(from) + ": expected "
                + expectedText(*pending, from);
            std::cerr << m_report << std::endl;
        }
    }
}

void Replay::readTerminals()
{
    char chunk[4096];
    for (size_t i = 0; i < m_masters.size(); ++i) {
        // Each master is drained until read returns 0 or fails, which for a non-blocking terminal
        // with nothing left is EAGAIN.
        for (;;) {
            const ssize_t n = read(m_masters[i], chunk, sizeof chunk);
            if (n <= 0)
                break;
            m_inboxes[i].append(chunk, size_t(n));
            m_received += size_t(n);
        }
    }
}

void Replay::flushOutboxes()
{
    for (size_t i = 0; i < m_masters.size(); ++i) {
        std::string &outbox = m_outboxes[i];
        if (outbox.empty())
            continue;
        const ssize_t n = write(m_masters[i], outbox.data(), outbox.size());
        // A partial write leaves the rest in the outbox; the next poll then asks for POLLOUT on
        // that terminal.
        if (n > 0)
            outbox.erase(0, size_t(n));
    }
}

Replay::Clock::time_point Replay::dueAt(const ReplayRecord &record) const
{
    // The recorded gap is clamped to between 0 and the cap, and counted from when the previous
    // record completed. With the previous record at 1000 ms completed at T, a record at 4500 ms
    // and a cap of 2000, it is due at T + 2000. Times that run backwards give no pause.
    const long long pause = std::clamp<long long>(record.ms - m_lastMs, 0, m_pauseCapMs);
    return m_lastAt + std::chrono::milliseconds(pause);
}

int Replay::pollTimeoutMs(Clock::time_point now) const
{
    if (m_cursor >= m_records.size() || isFromUpdater(m_records[m_cursor]))
        return kMaxPollMs;
    // Rounding up keeps poll from waking a fraction of a millisecond early and spinning until the
    // due time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(dueAt(m_records[m_cursor]) - now).count();
    return int(std::clamp<long long>(left, 0, kMaxPollMs));
}

void Replay::complete(const ReplayRecord &record, Clock::time_point at)
{
    // The record's time and the moment it counted become the base for the next pause, and the
    // partial match starts again.
    m_lastMs = record.ms;
    m_lastAt = at;
    m_matched = 0;
    ++m_cursor;
}

void Replay::mismatch(const std::string &what)
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    // Any outcome other than Playing ends advance for good. The thread keeps reading and writing
    // until stop, but no further record is played.
    m_outcome = Outcome::Mismatch;
    m_report = "replay: the updater said something the recording did not: " + what;
    std::cerr << m_report << std::endl;
}

// Plays every record that is due; stops at one that waits for time or for the
// updater's bytes.
void Replay::advance(Clock::time_point now)
{
    while (outcome() == Outcome::Playing) {
        if (m_cursor >= m_records.size()) {
            // Once every record is played, any byte the updater sends on any port is a mismatch.
            for (size_t port = 0; port < m_inboxes.size(); ++port) {
                if (!m_inboxes[port].empty()) {
                    mismatch("after the last record (" + std::to_string(m_records.size()) + "), on port "
                             + std::to_string(port) + ": got " + shown(m_inboxes[port], 0));
                    return;
                }
            }
            return;
        }
        const ReplayRecord &record = m_records[m_cursor];
        // The updater's records wait for its bytes, while all the others wait for their due time.
        const bool played = isFromUpdater(record) ? matchUpdater(record, now) : playDue(record, now);
        if (!played)
            return;
    }
}

// The device's bytes, and the updater's opens and closes (which the device
// cannot see, but whose pauses it keeps), once their pause has passed.
bool Replay::playDue(const ReplayRecord &record, Clock::time_point now)
{
    const Clock::time_point due = dueAt(record);
    if (now < due)
        return false;
    if (record.kind == ReplayRecord::Kind::FromDevice)
        m_outboxes[size_t(record.port)] += record.bytes;
    // Completing at the due time rather than now keeps a late poll from lengthening every pause
    // after it.
    complete(record, due);
    return true;
}

bool Replay::matchUpdater(const ReplayRecord &record, Clock::time_point now)
{
    for (size_t port = 0; port < m_inboxes.size(); ++port) {
        // Bytes on another port fail at once, even in the middle of a partly matched record.
        if (int(port) != record.port && !m_inboxes[port].empty()) {
            mismatch("record " + std::to_string(m_cursor + 1) + " (line " + std::to_string(record.line)
                     + ") expects the updater on port " + std::to_string(record.port) + ", got "
                     + shown(m_inboxes[port], 0) + " on port " + std::to_string(port));
            return false;
        }
    }
    const size_t expected = updaterBytes(record);
    // An empty FromUpdater record, or a withheld count of 0, completes without waiting.
    if (expected == 0) {
        complete(record, now);
        return true;
    }
    std::string &inbox = m_inboxes[size_t(record.port)];
    size_t taken = 0;
    while (taken < inbox.size() && m_matched < expected) {
        // A withheld record takes any bytes up to its count; only recorded bytes are compared.
        if (record.kind == ReplayRecord::Kind::FromUpdater && !sameAsRecorded(record.bytes, m_matched, inbox[taken])) {
            mismatch("record " + std::to_string(m_cursor + 1) + " (line " + std::to_string(record.line) + "), byte "
                     + std::to_string(m_matched) + ": expected " + byteText(record.bytes[m_matched]) + " of "
                     + shown(record.bytes, m_matched) + ", got " + byteText(inbox[taken]) + " of "
                     + shown(inbox, taken));
            return false;
        }
        if (m_matched == 0)
            m_firstByteAt = now;
        ++m_matched;
        ++taken;
    }
    // Bytes beyond this record stay in the inbox for the next one. m_matched carries a partial
    // match across calls, so a record may arrive in several reads.
    inbox.erase(0, taken);
    if (m_matched < expected)
        return false;
    // The device's next pause counts from the record's first byte, as its time does.
    complete(record, m_firstByteAt);
    return true;
}

} // namespace sim
