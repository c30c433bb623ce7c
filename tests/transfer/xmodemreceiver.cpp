/*
 * Plays the receiving end of an XMODEM-1K transfer on the pty master, in a thread of its own that
 * start() launches and finish() or the destructor joins. run() may first hang up or send the start
 * "C". It then reads byte by byte in short slices, passing STX to receiveBlock() and EOT to
 * answerEot(), and counting CAN and any other byte. Each block and each EOT takes the next letter
 * of its script, and answerBlock() turns that letter into bytes, a delay or a hang-up. The thread
 * writes the public counters and blocks, while hungUpAtMs and finishing are atomics shared with
 * the test's thread.
 */
#include "xmodemreceiver.h"

#include "ptypair.h"

#include <QElapsedTimer>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace {

// Each wait for a byte in run() lasts at most this long, so the finishing flag and the chatter
// timer are checked at least this often.
constexpr int kSliceMs = 20;
// After finish(), run() returns once no byte has come for this long, or at the latest
// kFinishLimitMs after it saw the flag.
constexpr int kQuietToFinishMs = 150;
constexpr int kFinishLimitMs = 3000;
// How long receiveBlock() waits for the 1028 bytes after STX before it judges the block short.
constexpr int kBlockReadTimeoutMs = 2000;
// Long enough for the stray byte to reach the sender on its own.
constexpr int kStrayBeforeAckMs = 30;
// A late answer waits for the sender's next bytes at most this long.
constexpr int kLateAnswerLimitMs = 10000;

// Table-driven CRC-16 (polynomial 0x1021, start 0), independent of the sender's.
quint16 crcOf(const QByteArray &data)
{
    // Built once, on first use; entry i is the CRC of the byte i alone, e.g. i = 1: 0x0100 reaches
    // 0x8000 after seven shifts and becomes 0x1021 on the eighth.
    static const auto table = [] {
        std::array<quint16, 256> t {};
        for (int i = 0; i < 256; ++i) {
            quint16 value = quint16(i << 8);
            for (int bit = 0; bit < 8; ++bit)
                value = quint16((value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1);
            t[std::size_t(i)] = value;
        }
        return t;
    }();
    quint16 crc = 0;
    for (char c : data)
        crc = quint16((crc << 8) ^ table[((crc >> 8) ^ quint8(c)) & 0xFF]);
    return crc;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// clock starts here, so hungUpAtMs and msSinceHangUp() count from construction; nothing is read or
// written until start().
XmodemReceiver::XmodemReceiver(PtyPair &pty, Script script, const std::atomic<qint32> *senderProgress)
    : pty(pty)
    , script(std::move(script))
    , senderProgress(senderProgress)
{
    clock.start();
}

// Joins the thread before the members it uses go away; destroying a joinable std::thread ends the
// program.
XmodemReceiver::~XmodemReceiver()
{
    finish();
}

void XmodemReceiver::start()
{
    // Call once: assigning to a std::thread that is still joinable terminates the program.
    thread = std::thread([this] { run(); });
}

void XmodemReceiver::finish()
{
    // Only asks; run() notices at its next slice and keeps reading until the line goes quiet.
    // After a hang-up run() has already returned, so join() comes back at once.
    finishing = true;
    if (thread.joinable())
        thread.join();
}

qint64 XmodemReceiver::msSinceHangUp() const
{
    // Loaded once so the -1 check and the subtraction see the same value, even while the thread is
    // setting it.
    const qint64 at = hungUpAtMs;
    return at < 0 ? -1 : clock.elapsed() - at;
}

QByteArray XmodemReceiver::payload() const
{
    QByteArray all;
    for (const ReceivedBlock &block : blocks) {
        if (block.acknowledged)
            all += block.data;
    }
    return all;
}

QByteArray XmodemReceiver::keptImage() const
{
    QByteArray kept;
    int lastKept = -1;
    for (const ReceivedBlock &block : blocks) {
        // Skips unacknowledged blocks and an acknowledged block whose number equals the one kept
        // just before, e.g. numbers 1, 2, 2, 3 keep three blocks, while 1, 2, 1 keeps all three.
        if (!block.acknowledged || block.number == lastKept)
            continue;
        kept += block.data;
        lastKept = block.number;
    }
    return kept;
}

void XmodemReceiver::run()
{
    // A negative delay means no early hang-up; after one, hungUp is true and the loop below never
    // runs.
    if (script.hangUpBeforeStartMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(script.hangUpBeforeStartMs));
        hangUp();
    }
    if (script.sendStart)
        sendStartAfterChatter();
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer sinceFinish;
    // Runs until a hang-up, or until the quiet or limit rule holds after finish(); quiet restarts
    // on every byte read.
    while (!hungUp) {
        if (finishing && !sinceFinish.isValid())
            sinceFinish.start();
        if (sinceFinish.isValid() && (quiet.elapsed() >= kQuietToFinishMs || sinceFinish.elapsed() >= kFinishLimitMs))
            return;
        chatterIfDue();
        const int byte = readByte(kSliceMs);
        if (byte < 0)
            continue;
        quiet.restart();
        // 0x02 is STX, the start of a 1024-byte block, 0x04 is EOT and 0x18 is CAN; any other byte
        // counts as stray.
        if (byte == 0x02)
            receiveBlock();
        else if (byte == 0x04)
            answerEot();
        else if (byte == 0x18)
            ++cans;
        else
            ++strayBytes;
    }
}

void XmodemReceiver::sendStartAfterChatter()
{
    for (char c : script.chatterBeforeStart)
        writeByte(c);
    // Anything the sender writes now, before the "C", is a fault.
    sleepMs(200);
    // readByte(0) makes one read attempt and gives up at once, so this drains and counts only what
    // already waits.
    while (readByte(0) >= 0)
        ++bytesBeforeStart;
    writeByte('C');
}

void XmodemReceiver::chatterIfDue()
{
    // With sendStart the chatter went once before the "C"; after finish() it stops so that the
    // line can fall quiet.
    if (script.sendStart || script.chatterEveryMs <= 0 || finishing)
        return;
    // sinceChatter is invalid at first, so the first call chatters at once, then once every
    // chatterEveryMs.
    if (sinceChatter.isValid() && !sinceChatter.hasExpired(script.chatterEveryMs))
        return;
    for (char c : script.chatterBeforeStart)
        writeByte(c);
    sinceChatter.start();
}

void XmodemReceiver::hangUp()
{
    // The time goes down first: a sender that sees the line drop can end, and
    // the test read it, before this thread runs again on a loaded machine.
    hungUpAtMs = clock.elapsed();
    // hungUp is set last; run() sees it at its next loop test and returns.
    pty.hangUp();
    hungUp = true;
}

void XmodemReceiver::receiveBlock()
{
    // After STX come the block number, its complement, 1024 data bytes and a big-endian CRC, 1028
    // bytes in all; a short read leaves zeros in the rest.
    QByteArray rest(1028, '\0');
    ReceivedBlock block;
    const bool whole = readExactly(rest.data(), rest.size(), kBlockReadTimeoutMs) == rest.size();
    // Read after the whole block has arrived, so it shows how far the sender had come by then.
    if (senderProgress)
        block.senderProgress = senderProgress->load();
    block.number = quint8(rest.at(0));
    // Block number 1 needs complement 254, since 1 + 254 = 255.
    block.complementOk = whole && quint8(rest.at(0)) + quint8(rest.at(1)) == 255;
    block.data = rest.mid(2, 1024);
    const quint16 crc = quint16((quint8(rest.at(1026)) << 8) | quint8(rest.at(1027)));
    block.crcOk = whole && crcOf(block.data) == crc;
    // The script letter is used up even when the block is bad, so letters follow blocks received,
    // not blocks accepted.
    const char letter = answersGiven < script.answers.size() ? script.answers.at(answersGiven) : 'A';
    ++answersGiven;
    // Only letters whose answer ends in an ACK count as acknowledged, and only for an intact
    // block.
    block.acknowledged = QByteArrayLiteral("ALczx").contains(letter) && block.complementOk && block.crcOk;
    blocks.append(block);
    // Called before the answer is written, so the hook runs while the sender still waits for it.
    if (script.onBlock)
        script.onBlock(blocks.size());
    // A damaged block always gets NAK, whatever the script said.
    answerBlock(block.complementOk && block.crcOk ? letter : 'N');
}

void XmodemReceiver::answerBlock(char letter)
{
    switch (letter) {
    case 'A':
        // An ackDelayMs of 0 or less sends the ACK at once.
        if (script.ackDelayMs > 0)
            sleepMs(script.ackDelayMs);
        writeByte(0x06);
        break;
    case 'L':
        // Waits, reading nothing, until the master has input or the limit passes; the sender's new
        // bytes stay on the line for run() to read after the ACK.
        waitForInput(kLateAnswerLimitMs);
        writeByte(0x06);
        break;
    case 'N':
        writeByte(0x15);
        break;
    case 'Z':
        writeByte(0x00);
        break;
    case 'X':
        writeByte('X');
        break;
    case 'H':
        hangUp();
        break;
    case 'c':
    case 'z':
    case 'x':
        writeByte(letter == 'c' ? 'C' : letter == 'z' ? '\0' : 'X');
        sleepMs(kStrayBeforeAckMs);
        writeByte(0x06);
        break;
    default: // 'S': say nothing
        break;
    }
}

void XmodemReceiver::answerEot()
{
    ++eots;
    // eots is raised first, so the first EOT takes eotAnswers[0].
    answerBlock(eots <= script.eotAnswers.size() ? script.eotAnswers.at(eots - 1) : 'A');
}

void XmodemReceiver::waitForInput(int timeoutMs)
{
    pollfd fd { pty.master(), POLLIN, 0 };
    (void)::poll(&fd, 1, timeoutMs);
}

int XmodemReceiver::readByte(int timeoutMs)
{
    char byte = 0;
    // Returns 0..255 for a byte and -1 on timeout, so a 0xFF byte is never mistaken for no byte.
    return readExactly(&byte, 1, timeoutMs) == 1 ? quint8(byte) : -1;
}

int XmodemReceiver::readExactly(char *data, int size, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    int got = 0;
    while (got < size) {
        // Takes what is there; when nothing comes it polls in slices of at most kSliceMs until
        // timeoutMs has passed. With timeoutMs 0 it tries once and gives up.
        const ssize_t n = ::read(pty.master(), data + got, std::size_t(size - got));
        if (n > 0) {
            got += int(n);
            // Counts every byte read, block bodies included.
            totalBytes += n;
            continue;
        }
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0)
            break;
        pollfd fd { pty.master(), POLLIN, 0 };
        ::poll(&fd, 1, std::min(left, kSliceMs));
    }
    return got;
}

void XmodemReceiver::writeByte(char byte)
{
    // A write that fails means the line is gone; the sender's side shows it.
    [[maybe_unused]] const ssize_t written = ::write(pty.master(), &byte, 1);
}
