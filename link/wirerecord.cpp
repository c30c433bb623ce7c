// The recording file, format "ais-updater wire recording 2":
//
//   a header of lines "key: value", ended by the line "end of header";
//   then one record a line: "<ms> <what> <port> <rest>", where ms counts from
//   the start of the recording, port is the index of the port's name (0, 1 ...
//   in the order the names first appear), and what is one of
//     open      the updater opened the port; rest: its name
//     fail      the port did not open; rest: its name, a space, the system's reason
//     close     the updater closed the port (or let go of a device that went away)
//     >         bytes the updater sent; rest: the bytes, escaped (escapeBytes)
//     <         bytes the device sent; rest: the bytes, escaped
//     withheld  bytes the updater sent that the recording leaves out (what the
//               XMODEM sender wrote for a protected file); rest: their count
//   Names have spaces and other non-graphic characters escaped as \xhh.
//
// The first line names the format and its version, and a reader takes only the
// versions it knows: version 1 had no "withheld" records and showed the
// checksum of a sentence whose access value is masked; version 2 masks both.
// Any change to the records is a new version.
//
// A record joins the bytes one side sent in a row: the device's while they
// come less than kJoinMs apart, the updater's up to each line feed (the modem's
// console gets one byte per write, an XMODEM block 37 pieces), withheld bytes
// until the device answers. So each command is one record and the access
// value in it is masked as a whole; a record that grows past kMaxRecordBytes
// is written in parts, but the last bytes are kept back so that an access
// value or its sentence's checksum is never cut from the head before it.

#include "wirerecord.h"

#include "filesafety.h"
#include "nmea.h"
#include "wiretap.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QtDebug>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>


namespace wirerecord {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kJoinMs = 20;
constexpr size_t kMaxRecordBytes = 64 * 1024;
// "$PQVM,0,3,0x" and eight digits: a tail this long always holds the whole
// start of an access value that is not complete yet.
constexpr size_t kKeptBackBytes = 32;
// A sentence whose access value has come but not its checksum is kept back
// whole up to this length; the modem's longest command is far shorter.
constexpr size_t kLongestSentenceBytes = 4096;
constexpr char kAccessHead[] = "$PQVM,0,3,0x";
constexpr size_t kAccessFieldEnd = sizeof kAccessHead - 1 + 8;

constexpr char kSent = '>';
constexpr char kReceived = '<';
constexpr char kWithheld = 'w';

struct Pending
{
    bool held = false;
    char direction = 0; // kSent, kReceived or kWithheld
    int port = 0;
    int64_t firstMs = 0;
    int64_t lastMs = 0;
    std::string bytes; // empty for withheld bytes: only their count is kept
    size_t withheldCount = 0;
};

struct Recorder
{
    std::mutex lock;
    bool active = false;
    QFile file;
    QString path;
    ProtectedContents contents = ProtectedContents::LeftOut;
    Clock::time_point started;
    std::vector<std::string> portNames;
    Pending pending;
};

// Set by the XMODEM sender's thread while it sends a protected file.
thread_local bool threadSendsProtected = false;

Recorder &recorder()
{
    static Recorder instance;
    return instance;
}

int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string escapeName(const std::string &name)
{
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F && c != '\\') {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out;
}

// The first failure ends the recording: a disk that is full or gone must cost
// the update nothing more than this one warning.
void giveUp(Recorder &r)
{
    qWarning().noquote() << QStringLiteral("Wire recording stopped: cannot write %1: %2")
                                .arg(QDir::toNativeSeparators(r.path), r.file.errorString());
    r.active = false;
    r.file.close();
}

void writeLine(Recorder &r, const std::string &line)
{
    if (!r.active)
        return;
    if (r.file.write(line.data(), qint64(line.size())) != qint64(line.size()))
        giveUp(r);
}

void writeRecord(Recorder &r, int64_t ms, const char *what, int port, const std::string &rest)
{
    writeLine(r, std::to_string(ms) + ' ' + what + ' ' + std::to_string(port) + (rest.empty() ? "" : " ") + rest
                  + '\n');
}

int portIndex(Recorder &r, const std::string &name)
{
    for (size_t i = 0; i < r.portNames.size(); ++i) {
        if (r.portNames[i] == name)
            return int(i);
    }
    r.portNames.push_back(name);
    return int(r.portNames.size() - 1);
}

void writeHeldBytes(Recorder &r, const std::string &bytes)
{
    const char what[] = { r.pending.direction, '\0' };
    writeRecord(r, r.pending.firstMs, what, r.pending.port, escapeBytes(bytes));
}

void flushPending(Recorder &r)
{
    if (!r.pending.held)
        return;
    if (r.pending.direction == kWithheld)
        writeRecord(r, r.pending.firstMs, "withheld", r.pending.port, std::to_string(r.pending.withheldCount));
    else
        writeHeldBytes(r, maskAccessValue(r.pending.bytes));
    r.pending = Pending();
}

// Whether the sentence starting at head has its access value but not yet its
// checksum: masking the rest later needs it whole.
bool awaitsChecksum(const std::string &masked, size_t head)
{
    if (masked.size() - head > kLongestSentenceBytes)
        return false;
    const size_t end = masked.find_first_of("*$\r\n", std::min(masked.size(), head + kAccessFieldEnd));
    return end == std::string::npos || (masked[end] == '*' && end + 2 >= masked.size());
}

// Where the part kept back of a long record starts.
size_t keptBackFrom(const std::string &masked)
{
    const size_t cut = masked.size() - kKeptBackBytes;
    const size_t head = masked.rfind(kAccessHead, cut);
    if (head != std::string::npos && awaitsChecksum(masked, head))
        return head;
    return cut;
}

// A long record is written in parts. The part kept back is masked already, so
// an access value whose digits were masked here stays masked, and its
// sentence's checksum is masked once it comes.
void writeAllButTail(Recorder &r)
{
    const std::string masked = maskAccessValue(r.pending.bytes);
    const size_t cut = keptBackFrom(masked);
    writeHeldBytes(r, masked.substr(0, cut));
    r.pending.bytes = masked.substr(cut);
}

// The updater's bytes up to each line feed make a record of their own.
void takeSentLines(Recorder &r)
{
    for (size_t lf = r.pending.bytes.find('\n'); lf != std::string::npos; lf = r.pending.bytes.find('\n')) {
        const std::string rest = r.pending.bytes.substr(lf + 1);
        r.pending.bytes.resize(lf + 1);
        const Pending carried = r.pending;
        flushPending(r);
        if (rest.empty())
            return;
        r.pending = carried;
        r.pending.bytes = rest;
    }
}

void addBytes(Recorder &r, char direction, int port, int64_t ms, const char *data, size_t size)
{
    Pending &p = r.pending;
    if (p.held && (p.direction != direction || p.port != port || (direction == kReceived && ms - p.lastMs > kJoinMs)))
        flushPending(r);
    if (!p.held) {
        p.held = true;
        p.direction = direction;
        p.port = port;
        p.firstMs = ms;
    }
    p.lastMs = ms;
    if (direction == kWithheld) {
        p.withheldCount += size;
        return;
    }
    p.bytes.append(data, size);
    if (direction == kSent)
        takeSentLines(r);
    if (p.held && p.bytes.size() > kMaxRecordBytes)
        writeAllButTail(r);
}

char sentDirection(const Recorder &r)
{
    return threadSendsProtected && r.contents == ProtectedContents::LeftOut ? kWithheld : kSent;
}

void onWireEvent(wiretap::Event event, const std::string &port, const char *data, size_t size)
{
    Recorder &r = recorder();
    const std::lock_guard<std::mutex> guard(r.lock);
    if (!r.active)
        return;
    const int64_t ms = msSince(r.started);
    const int index = portIndex(r, port);
    switch (event) {
    case wiretap::Event::Sent:
        addBytes(r, sentDirection(r), index, ms, data, size);
        return;
    case wiretap::Event::Received:
        addBytes(r, kReceived, index, ms, data, size);
        return;
    case wiretap::Event::Opened:
        flushPending(r);
        writeRecord(r, ms, "open", index, escapeName(port));
        break;
    case wiretap::Event::OpenFailed:
        flushPending(r);
        writeRecord(r, ms, "fail", index, escapeName(port) + ' ' + escapeBytes(std::string(data, size)));
        break;
    case wiretap::Event::Closed:
        flushPending(r);
        writeRecord(r, ms, "close", index, std::string());
        break;
    }
    // A port's opening and closing are rare: the file is brought up to date
    // there, so that a recording cut short still holds the road so far.
    if (r.active && !r.file.flush())
        giveUp(r);
}

std::string header(const QString &programVersion, ProtectedContents contents)
{
    const QString started = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const std::string protectedContents = contents == ProtectedContents::LeftOut
        ? "left out (\"withheld\" records stand for them; record/protectedContents=true keeps them)"
        : "recorded (record/protectedContents=true)";
    return "ais-updater wire recording 2\n"
           "program: ais-updater "
        + programVersion.toStdString()
        + "\n"
          "started: "
        + started.toStdString()
        + "\n"
          "access value: masked, as in the operator log (\"$PQVM,0,3,0x********\", its sentence's checksum \"**\")\n"
          "protected file contents: "
        + protectedContents
        + "\n"
          "records: <ms since start> <open|fail|close|>|<|withheld> <port index> <name, bytes or count>; > updater "
          "to device, < device to updater\n"
          "end of header\n";
}

// The recording may be named in the shared temporary directory, where anybody
// may have put something under that name first: a link to a file of the
// user's (it would be cut short and filled with the recording), a FIFO,
// another user's file. Only a plain file of this user's with a single link is
// replaced; a new one is this user's alone from its creation, an old one is
// made so before it is emptied.
bool openRecordingFile(QFile &file, const QString &path, QString *error)
{
    file.setFileName(path);
    return filesafety::rewriteOwnFile(file, error);
}

} // namespace

std::string escapeBytes(const std::string &bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        }
    }
    return out;
}

QString fileFromSettings()
{
    const QSettings settings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater"));
    const QString file = settings.value(QLatin1String(kFileSetting)).toString().trimmed();
    if (file.isEmpty())
        return QString();
    return QDir(QDir::tempPath()).absoluteFilePath(file);
}

ProtectedContents protectedContentsFromSettings()
{
    const QSettings settings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater"));
    return settings.value(QLatin1String(kProtectedContentsSetting), false).toBool() ? ProtectedContents::Recorded
                                                                                    : ProtectedContents::LeftOut;
}

bool start(const QString &path, const QString &programVersion, QString *error, ProtectedContents contents)
{
    stop();
    Recorder &r = recorder();
    const std::lock_guard<std::mutex> guard(r.lock);
    QString why;
    if (!openRecordingFile(r.file, path, &why)) {
        if (error)
            *error = why;
        return false;
    }
    r.path = path;
    r.contents = contents;
    r.active = true;
    r.started = Clock::now();
    r.portNames.clear();
    r.pending = Pending();
    writeLine(r, header(programVersion, contents));
    if (!r.active || !r.file.flush()) {
        if (error)
            *error = r.file.errorString();
        r.active = false;
        r.file.close();
        return false;
    }
    wiretap::setHook(onWireEvent);
    return true;
}

void stop()
{
    wiretap::setHook(nullptr);
    Recorder &r = recorder();
    const std::lock_guard<std::mutex> guard(r.lock);
    if (!r.active)
        return;
    flushPending(r);
    if (r.active && !r.file.flush())
        giveUp(r);
    r.active = false;
    r.file.close();
}

bool isRecording()
{
    Recorder &r = recorder();
    const std::lock_guard<std::mutex> guard(r.lock);
    return r.active;
}

void setThreadSendsProtectedContents(bool isProtected)
{
    threadSendsProtected = isProtected;
}

} // namespace wirerecord
