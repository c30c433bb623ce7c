// cSerialPort with its Win32 backend, run under Wine against pseudo-terminals
// that serialpeer holds on the Linux side. Qt is not built for Windows here, so
// this is plain C++ with a small table runner of its own: every group is a table
// of rows with names that say the case, run one after the other, and the program
// exits non-zero when any row fails.
//
// The test asks the peer for what the device does (send, stop reading, go away)
// over its control port, COM9; every case plugs a fresh terminal behind the port
// it uses, so nothing one case leaves behind reaches the next.

#include "idle.h"
#include "serialport.h"
#include "tests/support/portoperations.h"
#include "tests/support/wine.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace portops;

// ---- The runner

struct Failure
{
    int line;
    std::string what;
};

// Set by CHECK in the row that runs; the row returns at its first failure.
Failure *failure = nullptr;
std::string skipReason;

#define CHECK(condition, detail)                                                                                       \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            *failure = { __LINE__, std::string(#condition) + " (" + (detail) + ")" };                                  \
            return;                                                                                                    \
        }                                                                                                              \
    } while (false)

#define SKIP(reason)                                                                                                   \
    do {                                                                                                               \
        skipReason = (reason);                                                                                         \
        return;                                                                                                        \
    } while (false)

std::string str(long long value)
{
    return std::to_string(value);
}

int failedRows = 0;

template<typename Row> void runTable(const char *group, const std::vector<Row> &rows, void (*test)(const Row &))
{
    for (const Row &row : rows) {
        Failure found { 0, std::string() };
        failure = &found;
        skipReason.clear();
        test(row);
        if (found.line) {
            ++failedRows;
            std::printf("FAIL  %s: %s: line %d: %s\n", group, row.name, found.line, found.what.c_str());
        } else if (!skipReason.empty()) {
            std::printf("SKIP  %s: %s: %s\n", group, row.name, skipReason.c_str());
        } else {
            std::printf("PASS  %s: %s\n", group, row.name);
        }
        std::fflush(stdout);
    }
}

// ---- The peer on the other side of the control port

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string bytesOf(const std::string &hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

class Peer
{
public:
    bool start()
    {
        control.setPortName("COM9");
        control.setFlowControl(FLOW_OFF);
        control.setTimeout(10000); // the longest request (receive) asks for less
        return control.open(ReadWrite | Unbuffered);
    }

    // "ok VALUE" gives VALUE; anything else gives "error ...".
    std::string ask(const std::string &request)
    {
        const std::string line = request + "\n";
        if (control.write(line.data(), int64_t(line.size())) != int64_t(line.size()))
            return "error the control port took no request";
        std::vector<char> answer(1 << 17);
        const int64_t n = control.readLine(answer.data(), int64_t(answer.size()));
        if (n <= 0 || answer[size_t(n - 1)] != '\n')
            return "error no answer on the control port";
        std::string text(answer.data(), size_t(n - 1));
        if (text == "ok")
            return std::string();
        return text.compare(0, 3, "ok ") == 0 ? text.substr(3) : text;
    }
    bool plug(const std::string &port) { return ask("plug " + port).compare(0, 5, "error") != 0; }
    bool send(const std::string &port, const std::string &bytes)
    {
        return ask("send " + port + " " + hexOf(bytes)).empty();
    }
    bool sendAfter(const std::string &port, int ms, const std::string &bytes)
    {
        return ask("send-after " + port + " " + str(ms) + " " + hexOf(bytes)).empty();
    }
    std::string receive(const std::string &port, size_t count, int withinMs = 2000)
    {
        return bytesOf(ask("receive " + port + " " + str(static_cast<long long>(count)) + " " + str(withinMs)));
    }
    std::string line(const std::string &port) { return ask("line " + port); }
    bool unplug(const std::string &port) { return ask("unplug " + port).empty(); }
    bool unplugAfter(const std::string &port, int ms) { return ask("unplug-after " + port + " " + str(ms)).empty(); }

private:
    cSerialPort control;
};

Peer peer;

bool openOn(cSerialPort &port, const std::string &name, long timeoutMs, FlowType flow = FLOW_OFF)
{
    port.setPortName(name);
    port.setFlowControl(flow);
    port.setTimeout(timeoutMs);
    return port.open(ReadWrite | Unbuffered);
}

// Collects exactly count bytes with read(), or what came before a read gave up.
std::string readBytes(cSerialPort &port, size_t count)
{
    std::string got;
    char chunk[4096];
    while (got.size() < count) {
        const int64_t n = port.read(chunk, std::min<int64_t>(sizeof chunk, int64_t(count - got.size())));
        if (n <= 0)
            break;
        got.append(chunk, size_t(n));
    }
    return got;
}

// Polls until the port holds count bytes, for at most two seconds.
bool waitForAvailable(cSerialPort &port, int64_t count)
{
    const auto start = Clock::now();
    while (port.bytesAvailable() != count && msSince(start) < 2000)
        sleepMs(10);
    return port.bytesAvailable() == count;
}

// ---- Bytes both ways, under one- and two-digit names

struct BytesRow
{
    const char *name;
    std::string port;
    std::string payload;
};

void bytesBothWays(const BytesRow &row)
{
    // The peer knows a port by its plain name.
    const std::string plain = row.port.substr(row.port.rfind('\\') + 1);
    CHECK(peer.plug(plain), plain);
    cSerialPort port;
    CHECK(openOn(port, row.port, 1000), port.lastError());

    CHECK(port.write(row.payload.data(), int64_t(row.payload.size())) == int64_t(row.payload.size()), "");
    CHECK(peer.receive(plain, row.payload.size()) == row.payload, "the device heard other bytes");
    CHECK(peer.send(plain, row.payload), "");
    CHECK(readBytes(port, row.payload.size()) == row.payload, "the port read other bytes");
}

std::vector<BytesRow> bytesRows()
{
    std::string block(1029, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(i * 7);
    const std::string sentence = "$PQVM,0,3,0x6D31A9C4,1,reset,0*5C\r\n";
    return {
        { "sentence", "COM7", sentence },
        { "CR and LF untranslated", "COM7", "\r\r\n\n\r" },
        { "NUL, DEL and high bytes", "COM7", std::string("\x00\x7f\x80\xff", 4) },
        { "XON and XOFF with flow off", "COM7", "\x11\x13\x11" },
        { "terminal control characters", "COM7", "\x03\x04\x1a\x1c\x15\x12" },
        { "one XMODEM-1K block", "COM7", block },
        // From COM10 on, a port is only found in the device namespace.
        { "two-digit name COM12", "COM12", sentence },
        { "two-digit name COM12 with its prefix", "\\\\.\\COM12", sentence },
        { "two-digit name COM12, one XMODEM-1K block", "COM12", block },
    };
}

// ---- Line settings reach the line

struct SettingsRow
{
    const char *name;
    BaudRateType baud;
    StopBitsType stop;
    FlowType flow;
    bool changedWhileOpen;
    const char *line; // as the peer reads the terminal's settings
};

void settingsApplied(const SettingsRow &row)
{
    CHECK(peer.plug("COM7"), "");
    cSerialPort port;
    port.setBaudRate(row.changedWhileOpen ? BAUD9600 : row.baud);
    port.setStopBits(row.changedWhileOpen ? STOP_1 : row.stop);
    CHECK(openOn(port, "COM7", 1000, row.changedWhileOpen ? FLOW_OFF : row.flow), port.lastError());
    if (row.changedWhileOpen) {
        port.setBaudRate(row.baud);
        port.setStopBits(row.stop);
        port.setFlowControl(row.flow);
    }
    const std::string line = peer.line("COM7");
    CHECK(line == row.line, line);
}

// A pseudo-terminal always keeps 8 data bits without parity, whatever it is
// told, so only the speed, the stop bits, the flow control and the raw line can
// show a fault here.
std::vector<SettingsRow> settingsRows()
{
    return {
        { "115200, flow off", BAUD115200, STOP_1, FLOW_OFF, false, "115200 8 none 1 off raw" },
        { "hardware flow", BAUD115200, STOP_1, FLOW_HARDWARE, false, "115200 8 none 1 hardware raw" },
        { "xon/xoff flow", BAUD115200, STOP_1, FLOW_XONXOFF, false, "115200 8 none 1 xonxoff raw" },
        { "9600, two stop bits", BAUD9600, STOP_2, FLOW_OFF, false, "9600 8 none 2 off raw" },
        { "57600", BAUD57600, STOP_1, FLOW_OFF, false, "57600 8 none 1 off raw" },
        { "changed on the open port", BAUD57600, STOP_2, FLOW_HARDWARE, true, "57600 8 none 2 hardware raw" },
    };
}

// ---- Reads and their time-outs

struct ReadRow
{
    const char *name;
    long timeoutMs;
    std::string sentFirst; // before the read
    int laterAfterMs; // -1: nothing later
    std::string later; // sent while the read waits
    bool readLine;
    std::string expected;
    bool waitsForTimeout;
};

void readWithinTimeout(const ReadRow &row)
{
    CHECK(peer.plug("COM7"), "");
    cSerialPort port;
    CHECK(openOn(port, "COM7", kLongTimeoutMs), port.lastError());
    port.setTimeout(row.timeoutMs); // as the XMODEM sender does on a port already open
    if (!row.sentFirst.empty()) {
        CHECK(peer.send("COM7", row.sentFirst), "");
        CHECK(waitForAvailable(port, int64_t(row.sentFirst.size())), str(port.bytesAvailable()));
    }
    if (row.laterAfterMs >= 0)
        CHECK(peer.sendAfter("COM7", row.laterAfterMs, row.later), "");

    char buffer[80] = {};
    const auto start = Clock::now();
    const int64_t n = row.readLine ? port.readLine(buffer, sizeof buffer) : port.read(buffer, sizeof buffer);
    const long long elapsed = msSince(start);

    CHECK(n == int64_t(row.expected.size()), str(n));
    CHECK(std::string(buffer, size_t(n)) == row.expected, std::string(buffer, size_t(n)));
    if (row.waitsForTimeout)
        CHECK(elapsed >= row.timeoutMs - 5 && elapsed < row.timeoutMs + kAtOnceMs, str(elapsed) + " ms");
    else
        CHECK(elapsed < row.timeoutMs - 1000, str(elapsed) + " ms: the read did not return when its bytes came");
}

std::vector<ReadRow> readRows()
{
    return {
        { "read that times out after one second", 1000, "", -1, "", false, "", true },
        { "read with time-out 0 returns at once", 0, "", -1, "", false, "", true },
        { "read of what is there", kLongTimeoutMs, "abc", -1, "", false, "abc", false },
        { "read returns when the first byte comes", kLongTimeoutMs, "", 300, "U", false, "U", false },
        { "line in two pieces", kLongTimeoutMs, "ab", 300, "c\r\nd", true, "abc\r\n", false },
        { "partial line at the time-out", 1500, "UUUU", -1, "", true, "UUUU", true },
    };
}

// ---- Discarding waiting input

struct DiscardRow
{
    const char *name;
    std::string readAhead; // sent first; its first line is read
    std::string queued; // sent after that read, left in the system's queue
};

void discardInput(const DiscardRow &row)
{
    CHECK(peer.plug("COM7"), "");
    cSerialPort port;
    CHECK(openOn(port, "COM7", 1000), port.lastError());
    char line[80];
    int64_t left = 0;
    if (!row.readAhead.empty()) {
        CHECK(peer.send("COM7", row.readAhead), "");
        CHECK(waitForAvailable(port, int64_t(row.readAhead.size())), str(port.bytesAvailable()));
        const int64_t first = int64_t(row.readAhead.find('\n') + 1);
        CHECK(port.readLine(line, sizeof line) == first, "");
        left = int64_t(row.readAhead.size()) - first;
    }
    CHECK(peer.send("COM7", row.queued), "");
    CHECK(waitForAvailable(port, left + int64_t(row.queued.size())), str(port.bytesAvailable()));

    port.discardInput();

    CHECK(port.bytesAvailable() == 0, str(port.bytesAvailable()));
    CHECK(port.isOpen(), "");
    CHECK(peer.send("COM7", "back\r\n"), "");
    CHECK(port.readLine(line, sizeof line) == 6, "");
    CHECK(std::string(line) == "back\r\n", line);
}

std::vector<DiscardRow> discardRows()
{
    return {
        { "in the system's queue", "", "heartbeat\r\nhalf a li" },
        { "read ahead by readLine", "answer\r\nheartbeat\r\n", "" },
        { "in both places", "answer\r\nheart", "beat\r\n" },
    };
}

// ---- Writes: bounded, drained, flushed

struct WriteRow
{
    const char *name;
    bool peerReads;
};

void writeWithinTimeout(const WriteRow &row)
{
    CHECK(peer.plug("COM7"), "");
    cSerialPort port;
    CHECK(openOn(port, "COM7", 1000), port.lastError());
    if (row.peerReads) {
        CHECK(port.write("UC", 2) == 2, "");
        port.flush();
        CHECK(port.waitForBytesWritten(1000), "");
        CHECK(port.bytesToWrite() == 0, str(port.bytesToWrite()));
        CHECK(peer.receive("COM7", 2) == "UC", "");
        return;
    }
    const std::string lots(8 << 20, 'x'); // far more than the line's buffers hold
    const auto start = Clock::now();
    const int64_t written = port.write(lots.data(), int64_t(lots.size()));
    const long long elapsed = msSince(start);
    CHECK(written >= 0 && written < int64_t(lots.size()), str(written));
    CHECK(elapsed >= 995 && elapsed < 1000 + kAtOnceMs, str(elapsed) + " ms");
    const auto closing = Clock::now();
    port.close();
    CHECK(msSince(closing) < 1000 + kAtOnceMs, "close waited for output nobody reads");
}

std::vector<WriteRow> writeRows()
{
    return {
        { "written bytes drain and reach the device", true },
        { "a write nobody reads ends at the time-out", false },
    };
}

// ---- Opening: one user at a time, and names that are no port

struct OpenRow
{
    const char *name;
    std::string port;
};

void openFails(const OpenRow &row)
{
    cSerialPort port(row.port);
    CHECK(!port.open(ReadWrite | Unbuffered), "");
    CHECK(!port.isOpen(), "");
    CHECK(!port.lastError().empty(), "");
    char byte = 0;
    CHECK(port.read(&byte, 1) == -1, "");
    CHECK(port.write("U", 1) == -1, "");
}

std::vector<OpenRow> openFailRows()
{
    return {
        { "no such port", "COM31" },
        { "no port name", "" },
    };
}

void exclusiveOpen(const OpenRow &row)
{
    CHECK(peer.plug(row.port), "");
    cSerialPort first;
    CHECK(openOn(first, row.port, 500), first.lastError());
    cSerialPort second;
    const bool secondOpened = openOn(second, row.port, 500);
    if (secondOpened && runsUnderWine())
        SKIP("Wine checks share modes on files only; a second handle on a terminal device opens");
    CHECK(!secondOpened, "a second user of the same port would corrupt a transfer");
    CHECK(!second.lastError().empty(), "");
    CHECK(first.write("ok", 2) == 2, "");
    CHECK(peer.receive(row.port, 2) == "ok", "");

    first.close();
    CHECK(openOn(second, row.port, 500), second.lastError());
}

std::vector<OpenRow> exclusiveRows()
{
    return {
        { "COM7", "COM7" },
        { "COM12", "COM12" },
    };
}

// ---- The device goes away

struct HangUpRow
{
    const char *name;
    Operation operation;
    bool duringTheCall;
    int64_t result;
};

// Every operation, the first after the device went away (or the one under way
// when it went), answers at once with the failure it has, and the port is no
// longer open; every later one fails at once too.
void peerHangsUp(const HangUpRow &row)
{
    CHECK(peer.plug("COM7"), "");
    cSerialPort port;
    CHECK(openOn(port, "COM7", kLongTimeoutMs), port.lastError());
    if (row.duringTheCall)
        CHECK(peer.unplugAfter("COM7", 300), "");
    else
        CHECK(peer.unplug("COM7"), "");

    const auto start = Clock::now();
    const int64_t got = perform(port, row.operation);
    const long long elapsed = msSince(start);

    CHECK(got == row.result, str(got));
    CHECK(elapsed < kAtOnceMs, str(elapsed) + " ms");
    CHECK(!port.isOpen(), "a port whose device went away must be opened afresh");
    const auto again = Clock::now();
    CHECK(perform(port, OpRead) == -1, "read");
    CHECK(perform(port, OpWrite) == -1, "write");
    CHECK(perform(port, OpWaitForBytesWritten) == -1, "waitForBytesWritten");
    CHECK(perform(port, OpBytesAvailable) == -1, "bytesAvailable");
    CHECK(perform(port, OpBytesToWrite) == 0, "bytesToWrite");
    port.flush();
    port.close();
    CHECK(msSince(again) < kAtOnceMs, "a dead line must fail at once");
}

std::vector<HangUpRow> hangUpRows()
{
    return {
        { "read after the hang-up", OpRead, false, -1 },
        { "read while it hangs up", OpRead, true, -1 },
        { "readLine after the hang-up", OpReadLine, false, -1 },
        { "readLine while it hangs up", OpReadLine, true, -1 },
        { "write after the hang-up", OpWrite, false, -1 },
        { "waitForBytesWritten after the hang-up", OpWaitForBytesWritten, false, -1 },
        { "bytesAvailable after the hang-up", OpBytesAvailable, false, -1 },
        { "bytesAvailable polled while it hangs up", OpPollBytesAvailable, true, -1 },
        { "bytesToWrite after the hang-up", OpBytesToWrite, false, 0 },
        { "flush after the hang-up", OpFlush, false, 0 },
        { "discardInput after the hang-up", OpDiscardInput, false, 0 },
        { "a setting changed after the hang-up", OpChangeSetting, false, 0 },
        { "isOpen after the hang-up", OpIsOpen, false, -1 },
    };
}

struct ReopenRow
{
    const char *name;
    bool noticedFirst; // a read met the hang-up before the open
};

// The device comes back behind the same name: the port opens it afresh.
void reopensOnceTheDeviceIsBack(const ReopenRow &row)
{
    CHECK(peer.plug("COM7"), "");
    cSerialPort port;
    CHECK(openOn(port, "COM7", 500), port.lastError());
    CHECK(peer.unplug("COM7"), "");
    char byte = 0;
    if (row.noticedFirst)
        CHECK(port.read(&byte, 1) == -1, "");
    CHECK(peer.plug("COM7"), "");
    CHECK(port.open(ReadWrite | Unbuffered), port.lastError());
    CHECK(port.write("U", 1) == 1, "");
    CHECK(peer.receive("COM7", 1) == "U", "");
}

std::vector<ReopenRow> reopenRows()
{
    return {
        { "after a read found it gone", true },
        { "with nothing noticed before", false },
    };
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!peer.start()) {
        std::printf("FAIL  no control port COM9: is this run by serialpeer?\n");
        return 2;
    }
    runTable("bytes both ways", bytesRows(), bytesBothWays);
    runTable("line settings", settingsRows(), settingsApplied);
    runTable("reads within the time-out", readRows(), readWithinTimeout);
    runTable("discarding waiting input", discardRows(), discardInput);
    runTable("writes within the time-out", writeRows(), writeWithinTimeout);
    runTable("opening a port that is none", openFailRows(), openFails);
    runTable("one user at a time", exclusiveRows(), exclusiveOpen);
    runTable("the device goes away", hangUpRows(), peerHangsUp);
    runTable("the device comes back", reopenRows(), reopensOnceTheDeviceIsBack);
    std::printf("%s\n", failedRows ? "FAILED" : "All rows passed.");
    return failedRows ? 1 : 0;
}
