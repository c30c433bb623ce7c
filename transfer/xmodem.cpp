#include "xmodem.h"

#include "serialport.h"
#include "tracing.h"
#include "xmodemblock.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <utility>

namespace {

constexpr int kMaxAttempts = 10; // tries of one block before the receiver is cancelled
constexpr int kCancelCount = 8; // a receiver gives up only after several CANs in a row
constexpr int kDrainTimeoutMs = 10000; // a stalled line must not hold the thread for ever
constexpr int kStopDrainMs = 500; // after a stop the owner is waiting to destroy the port
constexpr int kTerminateWaitMs = 5000;
// The previous run has stored its status and has only to return from run(): far
// less than this even under load.
constexpr int kPreviousRunWaitMs = 5000;
// An answer window is read in slices this long, so that a stop is noticed within
// one slice rather than one whole read time-out.
constexpr qint64 kAnswerSliceMs = 100;

constexpr char kDiagnosticPrefix[] = "cXmodem1KSend::run";

void writeDiagnostic(const QString &text)
{
    qCDebug(lcWire).noquote() << QLatin1String(kDiagnosticPrefix) << text;
}

bool isAnswer(char byte)
{
    return byte == xmodem::ACK || byte == xmodem::NAK || byte == xmodem::CAN;
}

// A piece of at least one byte per write call at worst: never more pieces than bytes.
using BlockPieces = std::array<cSerialPort::WritePiece, xmodem::BlockSize>;

// The writes of one block: the header and the CRC a byte each, the data in
// pieces of pieceSize bytes (the last one maybe shorter). Returns their count.
std::size_t splitBlock(const xmodem::Block &block, qint64 pieceSize, BlockPieces &pieces)
{
    std::size_t count = 0;
    const char *bytes = block.data();
    for (std::size_t i = 0; i < xmodem::BlockHeaderSize; ++i)
        pieces[count++] = { bytes + i, 1 };
    const char *data = bytes + xmodem::BlockHeaderSize;
    const auto dataSize = static_cast<qint64>(xmodem::BlockDataSize);
    for (qint64 offset = 0; offset < dataSize; offset += pieceSize)
        pieces[count++] = { data + offset, std::min(pieceSize, dataSize - offset) };
    const char *crc = data + xmodem::BlockDataSize;
    pieces[count++] = { crc, 1 };
    pieces[count++] = { crc + 1, 1 };
    return count;
}

} // namespace

cXmodem1KSend::cXmodem1KSend(std::string fileName, cSerialPort *port)
    : port(port)
    , fileName(std::move(fileName))
    , progress(0)
    , status(XmodemStatus::Running)
    , waitForStart(false)
{
}

cXmodem1KSend::~cXmodem1KSend()
{
    if (!isRunning() || stopAndWait())
        return;
    // Every step of the transfer is bounded, so this is only reached when the port
    // misbehaves; destroying a running QThread would abort the program.
    qWarning() << "cXmodem1KSend: the sender did not stop in time and is terminated";
    terminate();
    wait(QDeadlineTimer(kTerminateWaitMs));
}

void cXmodem1KSend::startTransfer()
{
    // The previous run stores its status just before it returns from run(); an
    // owner that reacts at once would call start() on a thread still running,
    // which QThread ignores, and then poll Running for ever.
    if (!wait(QDeadlineTimer(kPreviousRunWaitMs))) {
        // The owner starts again only once it has seen the previous run's final
        // status, after which that run writes none of these fields.
        progress = 0;
        noteFailure(QStringLiteral("the previous transfer has not ended"));
        status = XmodemStatus::PortError;
        return;
    }
    status = XmodemStatus::Running;
    progress = 0;
    failureReason.clear();
    start();
}

bool cXmodem1KSend::stopAndWait()
{
    if (!isRunning())
        return true;
    requestInterruption();
    // The sender notices the request after the port operation in progress, then
    // cancels the receiver, drains and flushes: each of these is bounded by the
    // read time-out it gave the port.
    const int bound = 4 * std::max(settings.readTimeoutMs, 1) + kStopDrainMs + 1000;
    return wait(QDeadlineTimer(bound));
}

void cXmodem1KSend::run()
{
    status = XmodemStatus::Running;
    progress = 0;
    // The owner's line reads go on with the port after the transfer; with the
    // sender's time-out left on it (or the few milliseconds a wait for "C" had
    // left) they would return fragments of lines.
    const long ownerTimeoutMs = port ? port->settings().timeoutMs : 0;
    QFile file(QString::fromUtf8(fileName.data(), static_cast<int>(fileName.size())));
    answersMayBeOwed = false;
    const XmodemStatus outcome = transfer(file);
    releaseHeldDiagnostic();
    drainOutput();
    file.close();
    if (port)
        port->setTimeout(ownerTimeoutMs);
    if (outcome == XmodemStatus::Complete)
        progress = 100;
    // Published last: once status leaves Running the owner may use the port again.
    status = outcome;
}

XmodemStatus cXmodem1KSend::transfer(QFile &file)
{
    if (!file.open(QIODevice::ReadOnly)) {
        noteFailure(QStringLiteral("cannot open the file: ") + file.errorString());
        return XmodemStatus::FileError;
    }
    const qint64 fileSize = file.size();
    if (fileSize <= 0 || !port || !port->isOpen()) {
        noteFailure(fileSize <= 0 ? QStringLiteral("the file is empty") : QStringLiteral("the port is not open"));
        return XmodemStatus::PortError;
    }
    // Every port operation of the sender, flush included, is bounded by the read
    // time-out, which keeps its reaction to a stop request short.
    port->setTimeout(settings.readTimeoutMs);
    port->flush();
    if (waitForStart) {
        const StartWait started = waitForReceiverStart();
        // The wait bounded its last read by what was left of it; the CANs, the
        // blocks and the drain need the whole read time-out again.
        port->setTimeout(settings.readTimeoutMs);
        if (started == StartWait::Stopped) {
            noteFailure(QStringLiteral("stopped"));
            cancelReceiver();
        }
        if (started != StartWait::Started)
            return XmodemStatus::Timeout;
    }
    return sendFile(file, fileSize);
}

cXmodem1KSend::StartWait cXmodem1KSend::waitForReceiverStart()
{
    // The receiver may chatter before it is ready (an announcement's answer, line
    // ends): everything up to its "C" is dropped unanswered.
    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = settings.startTimeoutMs;
    for (;;) {
        if (stopRequested())
            return StartWait::Stopped;
        const qint64 leftMs = limitMs - clock.elapsed();
        if (leftMs <= 0) {
            noteFailure(QStringLiteral("no start (\"C\") from the receiver within %1 ms").arg(limitMs));
            return StartWait::Failed;
        }
        port->setTimeout(static_cast<long>(std::min<qint64>(leftMs, settings.readTimeoutMs)));
        char byte = 0;
        const qint64 got = port->read(&byte, 1);
        if (got == 1 && byte == xmodem::StartCrc)
            return StartWait::Started;
        if (got < 0) {
            noteFailure(QStringLiteral("the port failed while waiting for the receiver's start (port gone)"));
            return StartWait::Failed;
        }
    }
}

XmodemStatus cXmodem1KSend::sendFile(QFile &file, qint64 fileSize)
{
    // The file is read a block at a time straight into the block that goes on
    // the wire: whatever the image's size, the sender holds one block of it.
    xmodem::Block block;
    char *const data = block.data() + xmodem::BlockHeaderSize;
    qint64 blockNumber = 1;
    // What was read from the file and acknowledged, not whole blocks: the padding
    // of a block cut short by a shrinking file must not count as the file's end.
    qint64 bytesSent = 0;
    for (;;) {
        if (stopRequested()) {
            noteFailure(QStringLiteral("stopped"));
            cancelReceiver();
            return XmodemStatus::Timeout;
        }
        // A file that grew while it is sent goes out as it was measured.
        const qint64 wanted = std::min<qint64>(static_cast<qint64>(xmodem::BlockDataSize), fileSize - bytesSent);
        const qint64 got = wanted > 0 ? file.read(data, wanted) : 0;
        if (got <= 0)
            break;
        xmodem::frameBlock(block, blockNumber, static_cast<std::size_t>(got));
        if (!sendBlockUntilAcknowledged(block, blockNumber))
            return XmodemStatus::Timeout;
        bytesSent += got;
        progress = xmodem::progressPercent(bytesSent, fileSize);
        blockNumber = (blockNumber + 1) & 0xFF;
    }
    // A file that shrank while it was sent, or a read error, ends early: the
    // receiver is cancelled, as an end of transmission would make it take the
    // part it has for the whole image.
    if (bytesSent != fileSize) {
        noteFailure(QStringLiteral("the file could not be read to its end"));
        cancelReceiver();
        return XmodemStatus::FileError;
    }
    // Out of step, the receiver may lack a block the sender counts as
    // acknowledged: it must not be told that the image is whole.
    if (!answersInStep()) {
        noteFailure(QStringLiteral("an answer came after the last block's: answers and blocks out of step"));
        cancelReceiver();
        return XmodemStatus::Timeout;
    }
    if (!endOfTransmission()) {
        if (stopRequested())
            noteFailure(QStringLiteral("stopped"));
        else if (!port->isOpen())
            noteFailure(QStringLiteral("the port has gone (at the end of transmission)"));
        else
            noteFailure(
                QStringLiteral("end of transmission not acknowledged after %1 attempts (time-out)").arg(kMaxAttempts));
        cancelReceiver();
        return XmodemStatus::Timeout;
    }
    return XmodemStatus::Complete;
}

// Answers carry no block number. A copy that went unanswered within the read
// time-out may still be answered after the next copy has gone out (a receiver
// busy erasing flash), and a receiver acknowledges a copy of a block it has
// taken as well: each copy is counted until its answer has been read, so that
// no answer is ever taken for the next block's.
bool cXmodem1KSend::sendBlockUntilAcknowledged(const xmodem::Block &block, qint64 blockNumber)
{
    int owed = 0;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        if (stopRequested())
            break;
        holdDiagnostic(QStringLiteral("Packet %1 attempt %2").arg(blockNumber).arg(attempt));
        if (!writeBlock(block))
            diagnostic(QStringLiteral("Write failed on packet %1").arg(blockNumber));
        ++owed;
        if (stopRequested())
            break;
        if (readAnswer(blockNumber, owed) == Answer::Ack) {
            noteAcknowledged();
            discardLateAnswers(owed);
            return true;
        }
        // A port that went away answers every try at once: no try can succeed.
        if (!port->isOpen()) {
            noteFailure(QStringLiteral("the port has gone (during block %1)").arg(blockNumber));
            return false;
        }
    }
    noteFailure(stopRequested() ? QStringLiteral("stopped")
                                : QStringLiteral("block %1 not acknowledged after %2 attempts (time-out)")
                                      .arg(blockNumber)
                                      .arg(kMaxAttempts));
    cancelReceiver();
    return false;
}

bool cXmodem1KSend::writeBlock(const xmodem::Block &block)
{
    // Header and CRC go out a byte per write, the data in small pieces that
    // shrink on every NAK, for receivers that lose bytes in long bursts. The
    // port takes them as one batch (still a write call per piece), so that a
    // block costs its writes and little besides.
    // A stop request is not honoured inside a block: a receiver would take the
    // CANs that follow for data and never see the cancellation.
    BlockPieces pieces;
    const qint64 pieceSize = std::max(settings.writePieceSize, 1);
    const std::size_t count = splitBlock(block, pieceSize, pieces);
    return port->writePieces(pieces.data(), count) == static_cast<qint64>(xmodem::BlockSize);
}

bool cXmodem1KSend::writeBytes(const char *data, qint64 size)
{
    return port->write(data, size) == size;
}

cXmodem1KSend::Answer cXmodem1KSend::readAnswer(qint64 blockNumber, int &owed)
{
    for (;;) {
        const Answer answer = takeAnswer(awaitAnswer(), blockNumber);
        if (answer == Answer::None) // every copy still owes its answer
            return answer;
        if (--owed <= 0 || answer == Answer::Ack)
            return answer;
    }
}

cXmodem1KSend::Answer cXmodem1KSend::takeAnswer(char byte, qint64 blockNumber)
{
    if (byte == xmodem::ACK)
        return Answer::Ack;
    if (byte == 0) {
        // Silence: the block goes again without a flush.
        if (!stopRequested())
            diagnostic(QStringLiteral("No Response to packet %1").arg(blockNumber));
        return Answer::None;
    }
    if (byte == xmodem::NAK) {
        diagnostic(QStringLiteral("XMODEM NAK %1").arg(blockNumber));
        settings.halveWritePieces();
    } else {
        noteUnexpected(byte);
    }
    port->flush();
    return Answer::Other;
}

void cXmodem1KSend::discardLateAnswers(int owed)
{
    for (; owed > 0; --owed) {
        const char byte = awaitAnswer();
        if (byte == 0) {
            // Lost on the line, or later still: the next blocks cannot tell.
            answersMayBeOwed = true;
            return;
        }
        diagnostic(QStringLiteral("Late answer to an earlier copy dropped: 0x%1")
                       .arg(static_cast<quint8>(byte), 2, 16, QLatin1Char('0')));
    }
}

bool cXmodem1KSend::answersInStep()
{
    // Slipped behind, the sender has taken the answer to the block before for
    // the last block's, and the last block's own answer is still to come.
    if (!answersMayBeOwed)
        return true;
    diagnostic(QStringLiteral("Listening for a late answer before EOT"));
    return awaitAnswer() == 0;
}

char cXmodem1KSend::awaitAnswer()
{
    // One read time-out in all, however many bytes come. A byte that is no
    // answer (line noise, a late "C") is followed by the real answer: taken for
    // the answer, it would earn a resend that the receiver acknowledges too, and
    // from then on every ACK read would belong to the block before.
    const QDeadlineTimer window(settings.readTimeoutMs);
    int skipped = 0;
    int byte = nextByteWithin(window);
    for (; byte >= 0 && !isAnswer(static_cast<char>(byte)); byte = nextByteWithin(window)) {
        // A device that has left the transfer may talk on for the whole window
        // (sentences, a bootloader's greeting): one line for the first byte.
        if (skipped++ == 0)
            noteUnexpected(static_cast<char>(byte));
    }
    if (skipped > 1)
        diagnostic(QStringLiteral("%1 more bytes skipped that were no answer").arg(skipped - 1));
    // Writes, the CANs and the drain are bounded by the whole read time-out.
    port->setTimeout(settings.readTimeoutMs);
    return byte < 0 ? 0 : static_cast<char>(byte);
}

int cXmodem1KSend::nextByteWithin(const QDeadlineTimer &window)
{
    while (!stopRequested()) {
        const qint64 leftMs = window.remainingTime();
        if (leftMs <= 0)
            return -1;
        port->setTimeout(static_cast<long>(std::min(leftMs, kAnswerSliceMs)));
        char byte = 0;
        const qint64 got = port->read(&byte, 1);
        if (got < 0) // the port has gone: nothing more will come
            return -1;
        if (got == 1)
            return static_cast<quint8>(byte);
    }
    return -1;
}

void cXmodem1KSend::noteUnexpected(char byte)
{
    const auto value = static_cast<quint8>(byte);
    // A control byte would garble the diagnostic line; its value says it all.
    const QString shown = value >= 0x20 && value < 0x7F ? QString(QChar::fromLatin1(byte)) : QString();
    const QString hex = QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0'));
    diagnostic(QStringLiteral("Unexpected response:%1 0x%2").arg(shown, hex));
}

void cXmodem1KSend::noteAcknowledged()
{
    const QString ack = settings.firstAck ? QStringLiteral("First packet ACK") : QStringLiteral("ACK");
    settings.firstAck = false;
    if (heldDiagnostic.isEmpty())
        return diagnostic(ack);
    // The attempt and its ACK, one message: two lines of the same text, for the
    // cost of one write to the diagnostics' stream instead of two per block.
    writeDiagnostic(heldDiagnostic + QLatin1Char('\n') + QLatin1String(kDiagnosticPrefix) + QLatin1Char(' ') + ack);
    heldDiagnostic.clear();
}

void cXmodem1KSend::holdDiagnostic(const QString &text)
{
    releaseHeldDiagnostic();
    heldDiagnostic = text;
}

void cXmodem1KSend::releaseHeldDiagnostic()
{
    if (heldDiagnostic.isEmpty())
        return;
    writeDiagnostic(heldDiagnostic);
    heldDiagnostic.clear();
}

void cXmodem1KSend::diagnostic(const QString &text)
{
    releaseHeldDiagnostic();
    writeDiagnostic(text);
}

bool cXmodem1KSend::endOfTransmission()
{
    // The end is confirmed like a block. An EOT lost on the line leaves the
    // receiver waiting for more blocks, and it drops the image when it gives up:
    // without its ACK the transfer must not count as complete. A NAK (which some
    // receivers give the first EOT, to make sure it was no line noise), a CAN or
    // silence earns another EOT.
    // EOTs are counted like the copies of a block: an EOT sent while an earlier
    // one's answer is still owed would reach the receiver after it has ended,
    // ahead of whatever the owner sends next.
    int owed = 0;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        if (stopRequested())
            return false;
        if (!writeBytes(&xmodem::EOT, 1))
            diagnostic(QStringLiteral("Write failed on EOT"));
        ++owed;
        const char answer = awaitEotAnswer(owed);
        if (answer == xmodem::ACK) {
            discardLateAnswers(owed);
            return true;
        }
        if (answer == xmodem::NAK)
            diagnostic(QStringLiteral("EOT NAK"));
        else if (!stopRequested())
            diagnostic(QStringLiteral("No ACK to EOT, attempt %1").arg(attempt));
        // A port that went away answers every try at once: no try can succeed.
        if (!port->isOpen())
            return false;
    }
    return false;
}

char cXmodem1KSend::awaitEotAnswer(int &owed)
{
    for (;;) {
        const char answer = awaitAnswer();
        if (answer == 0)
            return answer;
        --owed;
        if (answer == xmodem::ACK || owed <= 0)
            return answer;
        if (answer == xmodem::NAK)
            diagnostic(QStringLiteral("EOT NAK"));
        else
            noteUnexpected(answer);
    }
}

void cXmodem1KSend::cancelReceiver()
{
    diagnostic(stopRequested() ? QStringLiteral("Stopped, cancelling the receiver")
                               : QStringLiteral("Too many attempts, cancelling the receiver"));
    for (int i = 0; i < kCancelCount; ++i) {
        // A write that cannot get out means the line is stuck: the rest would too.
        if (!writeBytes(&xmodem::CAN, 1))
            return;
    }
}

void cXmodem1KSend::drainOutput()
{
    if (!port)
        return;
    // The port's flush() is this same wait bounded by the read time-out; after a
    // wait that ran out it would only wait again for a line that is stuck.
    (void)port->waitForBytesWritten(stopRequested() ? kStopDrainMs : kDrainTimeoutMs);
}

void cXmodem1KSend::noteFailure(const QString &why)
{
    diagnostic(why);
    failureReason = why.toStdString();
}

bool cXmodem1KSend::stopRequested() const
{
    return isInterruptionRequested();
}
