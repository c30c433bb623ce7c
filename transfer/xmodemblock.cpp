#include "xmodemblock.h"

#include <algorithm>
#include <cstring>

namespace xmodem {

namespace {

// The CRC of each value of a byte shifted through the register alone: a byte
// then costs one look-up instead of eight shifts, for every block sent.
constexpr std::array<quint16, 256> makeCrcTable()
{
    std::array<quint16, 256> table {};
    for (int value = 0; value < 256; ++value) {
        auto crc = static_cast<quint16>(value << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<quint16>((crc << 1) ^ 0x1021) : static_cast<quint16>(crc << 1);
        table[static_cast<std::size_t>(value)] = crc;
    }
    return table;
}

constexpr std::array<quint16, 256> kCrcTable = makeCrcTable();

} // namespace

quint16 crc16(const char *data, std::size_t size)
{
    quint16 crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto index = static_cast<std::size_t>(((crc >> 8) ^ static_cast<quint8>(data[i])) & 0xFF);
        crc = static_cast<quint16>((crc << 8) ^ kCrcTable[index]);
    }
    return crc;
}

Block buildBlock(qint64 blockNumber, const char *data, std::size_t size)
{
    Block block;
    const std::size_t taken = std::min(size, BlockDataSize);
    if (taken > 0)
        std::memcpy(block.data() + BlockHeaderSize, data, taken);
    frameBlock(block, blockNumber, taken);
    return block;
}

void frameBlock(Block &block, qint64 blockNumber, std::size_t dataSize)
{
    const auto number = static_cast<quint8>(blockNumber & 0xFF);
    block[0] = STX;
    block[1] = static_cast<char>(number);
    block[2] = static_cast<char>(255 - number);

    char *payload = block.data() + BlockHeaderSize;
    std::fill(payload + std::min(dataSize, BlockDataSize), payload + BlockDataSize, Padding);

    const quint16 crc = crc16(payload, BlockDataSize);
    block[BlockSize - 2] = static_cast<char>(crc >> 8);
    block[BlockSize - 1] = static_cast<char>(crc & 0xFF);
}

qint32 progressPercent(qint64 bytesAcknowledged, qint64 fileSize)
{
    if (fileSize <= 0)
        return 100;
    // Multiplying first keeps the exact integer percentage; 100 times any file
    // size this program can meet is far inside 64 bits.
    const qint64 percent = bytesAcknowledged * 100 / fileSize;
    return static_cast<qint32>(std::clamp<qint64>(percent, 1, 100));
}

} // namespace xmodem
