#pragma once

// The XMODEM-1K sender runs on a thread of its own while the GUI thread polls
// its progress and status every few milliseconds. It must end on its own in
// bounded time whatever the receiver does (silence, NAKs, garbage, a pulled
// cable), and it must stop promptly when the dialog goes away mid-transfer,
// because the port it borrows dies with the dialog. It paces its reads with the
// port's time-out and gives the port back with the time-out it found, however
// the transfer ends.

#include "xmodemblock.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <string>

class QDeadlineTimer;
class QFile;
class cSerialPort;

// How one run paces its transfers. A timed-out transfer is retried with longer
// reads and smaller writes (backOff), and a NAK shrinks the writes for the rest
// of the run: the owner keeps one value for its run, hands it to each transfer
// and takes back what the transfer changed once it has ended.
struct XmodemSettings
{
    int readTimeoutMs = 3000; // bounds the wait for the answer to one block or EOT
    int writePieceSize = 32; // bytes handed to the port in one write
    bool firstAck = true; // the run's first ACK is traced in words of its own
    int startTimeoutMs = 60000; // bounds the wait for the receiver's "C"

    // Before a retry of a timed-out transfer: reads wait 500 ms longer, wrapping
    // round to 1000 ms past 5000 ms; writes are halved down to one byte.
    void backOff();
    // What a NAK does to the writes: halved down to one byte.
    void halveWritePieces();
};

// How a transfer ended, or that it still runs. The numbers are fixed: the
// operator log of a failed update is read against them.
enum class XmodemStatus : qint32 { PortError = 0, FileError = 1, Timeout = 2, Running = 3, Complete = 4 };

class cXmodem1KSend : public QThread
{
    Q_OBJECT

public:
    cXmodem1KSend(std::string fileName, cSerialPort *port);
    ~cXmodem1KSend() override;

    // Marks the transfer running and starts the thread, so that an owner polling
    // right after it never sees the final status of an earlier run. Waits a few
    // seconds for the previous run's thread to return; if it has not, nothing
    // starts and the status is PortError ("the previous transfer has not ended").
    void startTransfer();

    // Asks a running transfer to stop (it cancels the receiver with CANs and ends
    // as Timeout) and waits for the thread, bounded by a few read time-outs.
    // True when the thread is no longer running.
    bool stopAndWait();

    cSerialPort *port;
    // The local path as UTF-8 bytes (what QString::toUtf8 or toStdString give),
    // so that a path with letters beyond ASCII opens on every system.
    std::string fileName;
    std::atomic<qint32> progress;
    std::atomic<XmodemStatus> status;
    bool waitForStart;
    // The run's pacing: set by the owner while no transfer runs. The thread
    // changes the writes (a NAK) and the first-ACK flag during its transfer;
    // the owner takes them back once the status has left Running.
    XmodemSettings settings;
    // Why the last transfer did not complete, in words for the log ("block 3 not
    // acknowledged after 10 attempts (time-out)"); empty after a complete one.
    // Written by the thread before status leaves Running, read after.
    std::string failureReason;

protected:
    void run() override;

private:
    enum class Answer { Ack, None, Other };
    enum class StartWait { Started, Stopped, Failed };

    [[nodiscard]] XmodemStatus transfer(QFile &file);
    [[nodiscard]] StartWait waitForReceiverStart();
    [[nodiscard]] XmodemStatus sendFile(QFile &file, qint64 fileSize);
    [[nodiscard]] bool sendBlockUntilAcknowledged(const xmodem::Block &block, qint64 blockNumber);
    [[nodiscard]] bool writeBlock(const xmodem::Block &block);
    [[nodiscard]] bool writeBytes(const char *data, qint64 size);
    // The answer to the latest copy of a block; owed counts the copies sent whose
    // answer has not been read, and an answer read while earlier copies owe one
    // is theirs. An ACK of any copy accepts the block.
    [[nodiscard]] Answer readAnswer(qint64 blockNumber, int &owed);
    [[nodiscard]] Answer takeAnswer(char byte, qint64 blockNumber);
    // Reads and drops the answers still owed for copies of an acknowledged block
    // or EOT, until the line has been quiet for one read time-out.
    void discardLateAnswers(int owed);
    // False when an answer comes that no block is owed: the answers have slipped
    // behind the blocks. Listens only when an owed answer may still be coming.
    [[nodiscard]] bool answersInStep();
    // ACK, NAK or CAN, whichever comes first within one read time-out, skipping
    // any other byte; 0 when none came (or a stop was asked for).
    [[nodiscard]] char awaitAnswer();
    // The next byte received before the window ends, read in short slices so that
    // a stop is noticed; -1 when the window ends, a stop is asked for or the port
    // has gone.
    [[nodiscard]] int nextByteWithin(const QDeadlineTimer &window);
    void noteUnexpected(char byte);
    void noteAcknowledged();
    // A line kept back until the next one, so that an attempt acknowledged at
    // once goes out with its ACK as one message; every other line releases it
    // first, so the order of the lines stays as they happened.
    void holdDiagnostic(const QString &text);
    void releaseHeldDiagnostic();
    void diagnostic(const QString &text);
    [[nodiscard]] bool endOfTransmission();
    // The answer to the latest EOT, or an ACK of an earlier one; owed as for a block.
    [[nodiscard]] char awaitEotAnswer(int &owed);
    void cancelReceiver();
    void noteFailure(const QString &why);
    void drainOutput();
    [[nodiscard]] bool stopRequested() const;

    // An answer owed for a copy of a block did not come within the quiet wait
    // after the block's ACK: it may still come late, during a later block.
    bool answersMayBeOwed = false;
    QString heldDiagnostic;
};
