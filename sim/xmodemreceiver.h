// The receiving end of XMODEM-1K as the modem's bootloader and the wireless
// module play it. Bytes arrive in arbitrary pieces, a block may be cut short or
// damaged, a sender may repeat a block whose ACK it missed, and the line may
// fall silent mid-block; the receiver must answer each case the way a device
// does, without ever waiting on its own. Time is the caller's: it asks how long
// the line may stay quiet and calls idle() when that has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sim {

namespace xmodem {
constexpr char SOH = 0x01;
constexpr char STX = 0x02;
constexpr char EOT = 0x04;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;
constexpr char CAN = 0x18;
constexpr char Start = 'C';
constexpr char Padding = 0x1A;
} // namespace xmodem

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, most significant bit first.
[[nodiscard]] std::uint16_t crc16Xmodem(const char *data, std::size_t size);

// Scripted misbehaviour. Blocks are counted from 1 in the order they arrive
// (a repeated block counts again) unless said otherwise. The rates are drawn
// from the receiver's own generator, once per arriving block or per ACK.
struct XmodemFaults
{
    int nakFirstTries = 0; // answer NAK to the first k good copies of each block...
    int nakOnlyBlock = 0; // ...or only of this block of the file (1 = first); 0 = every block
    int corruptBlock = 0; // one data byte of this arrival is flipped before the check
    int dropBytesBlock = 0; // this arrival loses bytes on the way in
    int cancelAfterBlocks = 0; // the block after the n-th accepted one is answered CAN CAN; 0: never
    int eotLost = 0; // the first k EOTs are lost on the line
    double corruptRate = 0; // an arrival has one byte after its STX changed
    double dropRate = 0; // an arrival loses a run of bytes after its STX
    double ackLostRate = 0; // an ACK is not sent
    double ackGarbledRate = 0; // another byte is sent in an ACK's place
};

class XmodemReceiver
{
public:
    enum class State { AwaitHeader, InBlock, Purging, Complete, Cancelled };

    struct Step
    {
        std::string reply; // bytes to send back
        std::vector<std::string> notes; // for the transcript
        std::string noise; // bytes that were not part of any block
        std::size_t consumed = 0; // bytes taken; the rest belongs to whoever comes next
    };

    // The line may stay quiet this long between blocks before the receiver
    // asks again with NAK, and this many such NAKs in a row end the transfer.
    static constexpr int kBetweenBlocksIdleMs = 10000;
    static constexpr int kMaxIdleNaks = 6;
    // After a damaged block, input is thrown away until the line has been
    // quiet this long, so that the rest of the block is not taken for a header.
    static constexpr int kPurgeQuietMs = 100;

    // Bytes of one damaged arrival that never come, when bytes are dropped.
    static constexpr int kDroppedBytes = 16;

    explicit XmodemReceiver(std::size_t maxBytes = 64u * 1024u * 1024u, unsigned seed = 1);

    [[nodiscard]] Step feed(const char *data, std::size_t size, const XmodemFaults &faults);
    // The line has been quiet for idleAfterMs().
    [[nodiscard]] Step idle();
    // How long the line may stay quiet before idle() is due; -1 when never.
    [[nodiscard]] int idleAfterMs(int blockIdleNakMs) const;

    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] bool finished() const { return m_state == State::Complete || m_state == State::Cancelled; }
    // A block header has arrived (the sender has answered the "C").
    [[nodiscard]] bool started() const { return m_blockStarts > 0; }
    [[nodiscard]] int blocksAccepted() const { return m_accepted; }
    [[nodiscard]] const std::string &data() const { return m_data; }

private:
    void onHeaderByte(char byte, const XmodemFaults &faults, Step &step);
    void onBlockByte(char byte);
    void finishBlock(const XmodemFaults &faults, Step &step);
    void acceptBlock(int number, const XmodemFaults &faults, Step &step);
    void acknowledge(const std::string &what, const XmodemFaults &faults, Step &step);
    void onEndOfTransmission(const XmodemFaults &faults, Step &step);
    void damage(const XmodemFaults &faults, Step &step);
    [[nodiscard]] bool faultNak(const XmodemFaults &faults) const;
    [[nodiscard]] bool chance(double rate);
    [[nodiscard]] std::size_t below(std::size_t limit);
    void cancel(const std::string &why, Step &step);
    void startPurge(const std::string &why, Step &step);

    std::size_t m_maxBytes;
    State m_state = State::AwaitHeader;
    std::string m_data;
    std::string m_block; // number, complement, data and CRC of the block under way
    std::size_t m_blockSize = 0; // 1024 or 128
    int m_blockStarts = 0;
    int m_droppedInBlock = 0;
    std::size_t m_dropFrom = 0; // data index of this arrival's first lost byte; npos: none lost
    int m_eotsLost = 0;
    std::mt19937 m_random;
    int m_accepted = 0;
    int m_lastNumber = 0;
    int m_triesOfExpected = 0;
    int m_canInARow = 0;
    int m_idleNaks = 0;
};

} // namespace sim
