/*
 * Receives XMODEM-CRC blocks of 128 or 1024 bytes from input fed in arbitrary pieces, and injects
 * scripted or random line faults taken from XmodemFaults. feed() drives a state machine: header
 * bytes start a block, end the transfer or cancel it; block bytes accumulate, minus any dropped
 * ones, until number, complement, data and two CRC bytes are in, and finishBlock() then checks the
 * complement, the CRC and the sequence. Replies and transcript notes are collected in a Step for
 * the caller to send and log; the caller also calls idle() after idleAfterMs() of silence, which
 * turns a stalled block, a purge or a long pause into a NAK. Every random fault comes from the
 * seeded mt19937, so the same seed and input repeat the same faults.
 */
#include "xmodemreceiver.h"

#include <array>

namespace sim {

namespace {

// Where in its data a scripted damaged arrival loses its bytes.
constexpr std::size_t kDropFrom = 100;
// No data index can equal npos, so it marks an arrival that loses nothing.
constexpr std::size_t kNoDrop = std::string::npos;

// For each possible top byte, runs it through eight shifts against polynomial 0x1021.
std::array<std::uint16_t, 256> makeCrcTable()
{
    std::array<std::uint16_t, 256> table {};
    for (unsigned byte = 0; byte < 256; ++byte) {
        std::uint16_t crc = static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[byte] = crc;
    }
    return table;
}

std::string blockName(int number)
{
    return "block " + std::to_string(number);
}

std::string hexByte(char byte)
{
    static const char digits[] = "0123456789ABCDEF";
    const auto value = static_cast<std::uint8_t>(byte);
    return std::string("0x") + digits[value >> 4] + digits[value & 0x0F];
}

} // namespace

std::uint16_t crc16Xmodem(const char *data, std::size_t size)
{
    static const std::array<std::uint16_t, 256> table = makeCrcTable();
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // The high byte of the running CRC xored with the input byte selects the table entry; an
        // empty input gives 0.
        const auto index = static_cast<std::uint8_t>((crc >> 8) ^ static_cast<std::uint8_t>(data[i]));
        crc = static_cast<std::uint16_t>((crc << 8) ^ table[index]);
    }
    return crc;
}

XmodemReceiver::XmodemReceiver(std::size_t maxBytes, unsigned seed)
    : m_maxBytes(maxBytes)
    , m_random(seed)
{
}

XmodemReceiver::Step XmodemReceiver::feed(const char *data, std::size_t size, const XmodemFaults &faults)
{
    Step step;
    // Stops at Complete or Cancelled even with bytes left; consumed tells the caller where the
    // rest begins. Bytes arriving while Purging are consumed and ignored.
    while (step.consumed < size && !finished()) {
        const char byte = data[step.consumed++];
        switch (m_state) {
        case State::AwaitHeader:
            onHeaderByte(byte, faults, step);
            break;
        case State::InBlock:
            onBlockByte(byte);
            // Four bytes besides the data: number, complement and two CRC bytes, so an STX block
            // is complete at 1028. An arrival that lost bytes completes only with bytes that
            // follow it, or ends via idle().
            if (m_block.size() == m_blockSize + 4)
                finishBlock(faults, step);
            break;
        case State::Purging:
        case State::Complete:
        case State::Cancelled:
            break;
        }
    }
    return step;
}

void XmodemReceiver::onHeaderByte(char byte, const XmodemFaults &faults, Step &step)
{
    // Any byte other than CAN breaks the run; a lone CAN is neither noise nor a cancel.
    m_canInARow = byte == xmodem::CAN ? m_canInARow + 1 : 0;
    if (byte == xmodem::STX || byte == xmodem::SOH) {
        m_blockSize = byte == xmodem::STX ? 1024 : 128;
        m_block.clear();
        m_droppedInBlock = 0;
        ++m_blockStarts;
        m_state = State::InBlock;
        m_dropFrom = kNoDrop;
        // A scripted arrival takes precedence over the random draw. For a random drop, below()
        // picks a start from 0 to blockSize - 16, so the 16 lost bytes lie within the data: 0 to
        // 112 for a 128-byte block.
        if (m_blockStarts == faults.dropBytesBlock)
            m_dropFrom = kDropFrom;
        else if (chance(faults.dropRate))
            m_dropFrom = below(m_blockSize - kDroppedBytes + 1);
        if (m_dropFrom != kNoDrop)
            step.notes.push_back("arrival " + std::to_string(m_blockStarts) + " loses " + std::to_string(kDroppedBytes)
                                 + " bytes");
    } else if (byte == xmodem::EOT) {
        onEndOfTransmission(faults, step);
    } else if (m_canInARow >= 2) {
        step.notes.push_back("transfer cancelled by the sender");
        m_state = State::Cancelled;
    } else if (byte != xmodem::CAN) {
        step.noise += byte;
    }
}

void XmodemReceiver::onEndOfTransmission(const XmodemFaults &faults, Step &step)
{
    // A lost EOT gets no reply, so the sender has to send it again.
    if (m_eotsLost < faults.eotLost) {
        ++m_eotsLost;
        step.notes.push_back("EOT lost on the line");
        return;
    }
    m_state = State::Complete;
    acknowledge("EOT,", faults, step);
}

void XmodemReceiver::onBlockByte(char byte)
{
    // The first two bytes of m_block are the number and its complement. Dropped bytes are not
    // appended, so the size stays put and the next kDroppedBytes bytes in a row are skipped: with
    // m_dropFrom 100, those after the 102nd.
    const std::size_t dataIndex = m_block.size() >= 2 ? m_block.size() - 2 : 0;
    if (m_dropFrom != kNoDrop && m_block.size() >= 2 && dataIndex >= m_dropFrom && m_droppedInBlock < kDroppedBytes) {
        ++m_droppedInBlock;
        return;
    }
    m_block += byte;
}

void XmodemReceiver::finishBlock(const XmodemFaults &faults, Step &step)
{
    // Damage is applied before the checks, so they catch it as they would catch damage on the
    // line.
    damage(faults, step);
    const int number = static_cast<std::uint8_t>(m_block[0]);
    // Block 3 must carry 0xFC as its complement.
    if (number + static_cast<std::uint8_t>(m_block[1]) != 255)
        return startPurge(blockName(number) + " header damaged", step);
    // The CRC follows the data, high byte first.
    const std::uint16_t sent = static_cast<std::uint16_t>((static_cast<std::uint8_t>(m_block[m_blockSize + 2]) << 8)
                                                          | static_cast<std::uint8_t>(m_block[m_blockSize + 3]));
    if (crc16Xmodem(m_block.data() + 2, m_blockSize) != sent)
        return startPurge(blockName(number) + " bad CRC", step);
    m_idleNaks = 0;
    // The expected number wraps after 255 to 0; the first block must be 1, as m_lastNumber starts
    // at 0.
    if (number == ((m_lastNumber + 1) & 0xFF))
        return acceptBlock(number, faults, step);
    // A copy of the last accepted block is acknowledged again and not appended; before any
    // acceptance a block 0 is out of sequence instead.
    if (m_accepted > 0 && number == m_lastNumber) {
        m_state = State::AwaitHeader;
        return acknowledge(blockName(number) + " duplicate,", faults, step);
    }
    cancel(blockName(number) + " out of sequence, expected " + std::to_string((m_lastNumber + 1) & 0xFF), step);
}

// The scripted damage of an arrival, and the line's random damage: one byte
// after the STX changed (number, complement, data or CRC).
void XmodemReceiver::damage(const XmodemFaults &faults, Step &step)
{
    // Scripted damage flips the low bit of the first data byte and leaves no note. Random damage
    // may hit any byte of m_block, and change (1 to 255) makes sure it differs.
    if (m_blockStarts == faults.corruptBlock) {
        m_block[2] = static_cast<char>(m_block[2] ^ 0x01);
        return;
    }
    if (!chance(faults.corruptRate))
        return;
    const std::size_t at = below(m_block.size());
    const char change = static_cast<char>(1 + below(255));
    m_block[at] = static_cast<char>(m_block[at] ^ change);
    step.notes.push_back("arrival " + std::to_string(m_blockStarts) + " damaged at byte " + std::to_string(at + 1));
}

void XmodemReceiver::acceptBlock(int number, const XmodemFaults &faults, Step &step)
{
    m_state = State::AwaitHeader;
    // With cancelAfterBlocks 3, the fourth new block is answered CAN CAN; duplicates do not reach
    // here.
    if (faults.cancelAfterBlocks > 0 && m_accepted >= faults.cancelAfterBlocks)
        return cancel(blockName(number) + " refused after " + std::to_string(m_accepted) + " blocks (scripted)", step);
    // With nakFirstTries 2, the first two good copies of a block are refused and the third is
    // kept; the counter restarts at 0 once a block is accepted.
    ++m_triesOfExpected;
    if (faultNak(faults)) {
        step.reply += xmodem::NAK;
        step.notes.push_back(blockName(number) + " NAK (scripted, copy " + std::to_string(m_triesOfExpected) + ")");
        return;
    }
    // Checked before appending, with the whole block counted, padding included.
    if (m_data.size() + m_blockSize > m_maxBytes)
        return cancel("file larger than " + std::to_string(m_maxBytes) + " bytes", step);
    m_data.append(m_block, 2, m_blockSize);
    ++m_accepted;
    m_lastNumber = number;
    m_triesOfExpected = 0;
    acknowledge(blockName(number) + " (" + std::to_string(m_blockSize) + " bytes)", faults, step);
}

// The ACK as the line delivers it: it may never arrive, or arrive as another byte.
void XmodemReceiver::acknowledge(const std::string &what, const XmodemFaults &faults, Step &step)
{
    // Loss and garbling are drawn one after the other; a lost ACK leaves the sender to resend, and
    // its copy then takes the duplicate path.
    if (chance(faults.ackLostRate)) {
        step.notes.push_back(what + " ACK lost");
        return;
    }
    if (chance(faults.ackGarbledRate)) {
        // below(255) gives 0 to 254; shifting values from 6 up by one yields 0 to 255 without 6,
        // e.g. 254 becomes 255.
        std::size_t value = below(255);
        if (value >= static_cast<std::size_t>(xmodem::ACK))
            ++value; // every byte but ACK
        const char garbled = static_cast<char>(value);
        step.reply += garbled;
        step.notes.push_back(what + " ACK garbled to " + hexByte(garbled));
        return;
    }
    step.reply += xmodem::ACK;
    step.notes.push_back(what + " ACK");
}

bool XmodemReceiver::chance(double rate)
{
    if (rate <= 0)
        return false;
    // The draw is uniform below 2^32; rate 0.25 is true for draws below 2^30, and any rate of 1 or
    // more is always true.
    return static_cast<double>(m_random()) < rate * (static_cast<double>(std::mt19937::max()) + 1.0);
}

std::size_t XmodemReceiver::below(std::size_t limit)
{
    // A limit of 0 returns 0 without drawing, leaving the generator's sequence unchanged.
    return limit == 0 ? 0 : static_cast<std::size_t>(m_random() % limit);
}

bool XmodemReceiver::faultNak(const XmodemFaults &faults) const
{
    if (faults.nakFirstTries <= 0)
        return false;
    // nakOnlyBlock counts blocks of the file (accepted + 1), not arrivals.
    if (faults.nakOnlyBlock != 0 && faults.nakOnlyBlock != m_accepted + 1)
        return false;
    return m_triesOfExpected <= faults.nakFirstTries;
}

void XmodemReceiver::cancel(const std::string &why, Step &step)
{
    step.reply += std::string(2, xmodem::CAN);
    step.notes.push_back(why + ", CAN");
    m_state = State::Cancelled;
}

void XmodemReceiver::startPurge(const std::string &why, Step &step)
{
    step.notes.push_back(why + ", NAK once the line is quiet");
    // No reply yet: idle() sends the NAK once kPurgeQuietMs has passed with no input.
    m_state = State::Purging;
}

XmodemReceiver::Step XmodemReceiver::idle()
{
    Step step;
    switch (m_state) {
    case State::InBlock:
        step.notes.push_back("block timed out after " + std::to_string(m_block.size()) + " of "
                             + std::to_string(m_blockSize + 4) + " bytes, NAK");
        break;
    case State::Purging:
        step.notes.push_back("line quiet, NAK");
        break;
    case State::AwaitHeader:
        // Before the first header the receiver sends no NAK.
        if (!started())
            return step;
        // Only a good block resets the count, so the seventh quiet period in a row cancels, after
        // six NAKs.
        if (++m_idleNaks > kMaxIdleNaks) {
            cancel("sender silent", step);
            return step;
        }
        step.notes.push_back("no block for " + std::to_string(kBetweenBlocksIdleMs) + " ms, NAK");
        break;
    case State::Complete:
    case State::Cancelled:
        return step;
    }
    step.reply += xmodem::NAK;
    // Every NAK returns to AwaitHeader; the next SOH or STX clears the partial block.
    m_state = State::AwaitHeader;
    return step;
}

int XmodemReceiver::idleAfterMs(int blockIdleNakMs) const
{
    switch (m_state) {
    case State::InBlock:
        return blockIdleNakMs;
    case State::Purging:
        return kPurgeQuietMs;
    case State::AwaitHeader:
        return started() ? kBetweenBlocksIdleMs : -1;
    case State::Complete:
    case State::Cancelled:
        break;
    }
    return -1;
}

} // namespace sim
