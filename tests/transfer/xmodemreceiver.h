#pragma once

// The test's own XMODEM-1K receiver on the master side of a pty. It answers each
// block as its script says, and records what crossed the line so that a test can
// check every block, the end of transmission and any cancellation.

#include <QByteArray>
#include <QElapsedTimer>
#include <QVector>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class PtyPair;

struct ReceivedBlock
{
    int number = -1; // as sent, 0..255
    bool complementOk = false;
    bool crcOk = false;
    bool acknowledged = false;
    QByteArray data;
    qint32 senderProgress = -1; // the sender's progress when the block had arrived
};

class XmodemReceiver
{
public:
    // One letter per block received: 'A' ACK, 'N' NAK, 'Z' a 0x00 byte, 'X' the
    // byte 'X', 'S' silence, 'H' hang up the line. 'c', 'z' and 'x' send a stray
    // byte ("C", 0x00, 'X') and shortly after it the ACK. 'L' is an ACK held
    // back until the sender has begun to send again (as by a receiver busy
    // erasing flash past the sender's wait), what it sent waiting on the line. Blocks past the script get ACK.
    struct Script
    {
        QByteArray answers;
        QByteArray eotAnswers; // one letter per EOT, as for blocks; past the script: ACK
        // Runs on the receiver's thread when a block has arrived, before it is
        // answered; gets the number of blocks received so far.
        std::function<void(int)> onBlock;
        int ackDelayMs = 0;
        bool sendStart = false; // send "C" after the chatter and a pause
        QByteArray chatterBeforeStart;
        int chatterEveryMs = 0; // without sendStart: say the chatter again and again, never "C"
        int hangUpBeforeStartMs = -1; // hang up the line after this many ms instead of sending "C"
    };

    XmodemReceiver(PtyPair &pty, Script script, const std::atomic<qint32> *senderProgress = nullptr);
    ~XmodemReceiver();

    void start();
    // Reads until the line has been quiet for a moment, then stops the thread.
    void finish();

    QVector<ReceivedBlock> blocks;
    int eots = 0;
    int cans = 0;
    int strayBytes = 0;
    int bytesBeforeStart = 0; // what the sender wrote before it had the "C"
    qint64 totalBytes = 0;

    // The data of the acknowledged blocks, in order.
    QByteArray payload() const;
    // What a receiver keeps: an acknowledged copy of the block it took last is
    // not kept twice.
    QByteArray keptImage() const;

    // Milliseconds since the receiver hung up the line; -1 while it has not.
    qint64 msSinceHangUp() const;

private:
    void run();
    void sendStartAfterChatter();
    void chatterIfDue();
    void hangUp();
    void receiveBlock();
    void answerBlock(char letter);
    void answerEot();
    void waitForInput(int timeoutMs);
    [[nodiscard]] int readByte(int timeoutMs);
    [[nodiscard]] int readExactly(char *data, int size, int timeoutMs);
    void writeByte(char byte);

    PtyPair &pty;
    Script script;
    const std::atomic<qint32> *senderProgress;
    int answersGiven = 0;
    bool hungUp = false;
    std::atomic<qint64> hungUpAtMs { -1 }; // on clock
    QElapsedTimer clock;
    QElapsedTimer sinceChatter;
    std::atomic<bool> finishing { false };
    std::thread thread;
};
