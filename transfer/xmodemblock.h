#pragma once

// The bytes of an XMODEM-1K transfer, without any I/O: the protocol bytes, the
// 16-bit CRC that protects each block, the 1029-byte block itself and the
// percentage shown while blocks are acknowledged.

#include <QtGlobal>

#include <array>
#include <cstddef>

namespace xmodem {

constexpr char STX = 0x02; // start of a 1024-byte block
constexpr char EOT = 0x04; // end of transmission
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;
constexpr char CAN = 0x18; // cancel; the receiver gives up after a run of them
constexpr char Padding = 0x1A; // fills the short end of a file up to a whole block
constexpr char StartCrc = 'C'; // the receiver asks for blocks protected by a CRC

constexpr std::size_t BlockDataSize = 1024;
constexpr std::size_t BlockHeaderSize = 3; // STX, block number, its complement
constexpr std::size_t BlockSize = BlockHeaderSize + BlockDataSize + 2;

using Block = std::array<char, BlockSize>;

// CRC-16 with polynomial 0x1021, initial value 0, most significant bit first,
// no reflection and no final XOR; "123456789" gives 0x31C3.
[[nodiscard]] quint16 crc16(const char *data, std::size_t size);

// The block on the wire: STX, number, 255 - number, the data padded with
// Padding up to 1024 bytes, CRC high byte, CRC low byte. Only the low eight bits
// of the number are sent (block 256 goes out as 0). At most 1024 bytes of data
// are taken.
[[nodiscard]] Block buildBlock(qint64 blockNumber, const char *data, std::size_t size);

// The same block framed where it lies: the first dataSize bytes of the payload
// (block.data() + BlockHeaderSize) already hold the data, read there straight
// from the file; whatever the rest holds (the block before's data) becomes
// padding. At most 1024 bytes count as data.
void frameBlock(Block &block, qint64 blockNumber, std::size_t dataSize);

// Percentage of the file acknowledged so far, computed in 64 bits so that no
// file size overflows it. Never below 1 once a block has been acknowledged (a
// large image would otherwise sit at 0 for its first blocks), never above 100
// (the padding of the last block counts as sent).
[[nodiscard]] qint32 progressPercent(qint64 bytesAcknowledged, qint64 fileSize);

} // namespace xmodem
