// The recording file, format "ais-updater wire recording 1":
//
//   a header of lines "key: value", ended by the line "end of header";
//   then one record a line: "<ms> <what> <port> <rest>", where ms counts from
//   the start of the recording, port is the index of the port's name (0, 1 ...
//   in the order the names first appear), and what is one of
//     open   the updater opened the port; rest: its name
//     fail   the port did not open; rest: its name, a space, the system's reason
//     close  the updater closed the port (or let go of a device that went away)
//     >      bytes the updater sent; rest: the bytes, escaped (escapeBytes)
//     <      bytes the device sent; rest: the bytes, escaped
//   Names have spaces and other non-graphic characters escaped as \xhh.
//
// A record joins the bytes one side sent in a row: the device's while they
// come less than kJoinMs apart, the updater's up to each line feed (the modem's
// console gets one byte per write, an XMODEM block 37 pieces). So each command
// is one record and the access value in it is masked as a whole; a record that
// grows past kMaxRecordBytes is written in parts, but the last bytes are kept
// back so that an access value is never cut in two.

#include "wirerecord.h"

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

struct Pending
{
    bool held = false;
    char direction = 0; // '>' or '<'
    int port = 0;
    int64_t firstMs = 0;
    int64_t lastMs = 0;
    std::string bytes;
};

struct Recorder
{
    std::mutex lock;
    bool active = false;
    QFile file;
    Clock::time_point started;
    std::vector<std::string> portNames;
    Pending pending;
};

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
                                .arg(QDir::toNativeSeparators(r.file.fileName()), r.file.errorString());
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
    writeHeldBytes(r, maskAccessValue(r.pending.bytes));
    r.pending = Pending();
}

// A long record is written in parts. The part kept back is masked already, so
// an access value whose digits were masked here stays masked.
void writeAllButTail(Recorder &r)
{
    const std::string masked = maskAccessValue(r.pending.bytes);
    const size_t cut = masked.size() - kKeptBackBytes;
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
    if (p.held && (p.direction != direction || p.port != port || (direction == '<' && ms - p.lastMs > kJoinMs)))
        flushPending(r);
    if (!p.held) {
        p.held = true;
        p.direction = direction;
        p.port = port;
        p.firstMs = ms;
    }
    p.lastMs = ms;
    p.bytes.append(data, size);
    if (direction == '>')
        takeSentLines(r);
    if (p.held && p.bytes.size() > kMaxRecordBytes)
        writeAllButTail(r);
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
        addBytes(r, '>', index, ms, data, size);
        return;
    case wiretap::Event::Received:
        addBytes(r, '<', index, ms, data, size);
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

std::string header(const QString &programVersion)
{
    const QString started = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    return "ais-updater wire recording 1\n"
           "program: ais-updater "
        + programVersion.toStdString()
        + "\n"
          "started: "
        + started.toStdString()
        + "\n"
          "access value: masked, as in the operator log (\"$PQVM,0,3,0x********\")\n"
          "records: <ms since start> <open|fail|close|>|<> <port index> <name or bytes>; > updater to device, < "
          "device to updater\n"
          "end of header\n";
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

bool start(const QString &path, const QString &programVersion, QString *error)
{
    stop();
    Recorder &r = recorder();
    const std::lock_guard<std::mutex> guard(r.lock);
    r.file.setFileName(path);
    if (!r.file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = r.file.errorString();
        return false;
    }
    r.active = true;
    r.started = Clock::now();
    r.portNames.clear();
    r.pending = Pending();
    writeLine(r, header(programVersion));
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

} // namespace wirerecord
