// The pure parts of the XMODEM-1K sender: the CRC, the block on the wire, the
// percentage shown while blocks are acknowledged, and the back-off between retries.

#include "transfer/xmodem.h"
#include "transfer/xmodemblock.h"

#include <QtTest>

#include <algorithm>

// The XMODEM pieces are tested without a port: CRC, framing, progress and back-off are pure
// functions or plain settings.
class XmodemBlockTest : public QObject
{
    Q_OBJECT

private slots:

    void crcMatchesCheckValues_data();
    void crcMatchesCheckValues();
    void blockIsFramedAndPadded_data();
    void blockIsFramedAndPadded();
    void progressIsClampedPercentage_data();
    void progressIsClampedPercentage();
    void backOffCyclesTimeoutAndHalvesPieces();
};

namespace {

// Counting bytes repeat 0 to 255, four times in a 1024-byte block, so every byte value sits in a
// known place.
QByteArray countingBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i & 0xFF);
    return bytes;
}

} // namespace

// Each row pairs input bytes with their expected CRC-16, compared as int so a mismatch prints as a
// number.
void XmodemBlockTest::crcMatchesCheckValues_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");

    // 0x31C3 is the expected CRC of the nine-digit string.
    QTest::newRow("check string 123456789") << QByteArray("123456789") << 0x31C3;
    // An empty input and a single zero byte both give 0.
    QTest::newRow("no bytes") << QByteArray() << 0x0000;
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << 0x0000;
    QTest::newRow("one letter A") << QByteArray("A") << 0x58E5;
    QTest::newRow("one byte 0xFF") << QByteArray(1, '\xFF') << 0x1EF0;
    // A block of only padding bytes and a full counting block; the framing rows below reuse 0xFC96
    // and 0xC2E0 because their payloads are these same 1024 bytes.
    QTest::newRow("block of padding") << QByteArray(1024, '\x1A') << 0xFC96;
    QTest::newRow("block counting 0 to 255") << countingBytes(1024) << 0xC2E0;
}

void XmodemBlockTest::crcMatchesCheckValues()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    // The CRC takes a pointer and a length, so embedded zero bytes count.
    QCOMPARE(int(xmodem::crc16(data.constData(), std::size_t(data.size()))), crc);
}

// Each row gives a block number and data, and the expected 3-byte header, 1024-byte payload and
// CRC on the wire.
void XmodemBlockTest::blockIsFramedAndPadded_data()
{
    QTest::addColumn<qint64>("blockNumber");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("crc");

    const QByteArray counting = countingBytes(1024);
    // The header is 0x02, the block number and its complement (1 and 0xFE); the data is padded
    // with 0x1A up to 1024 bytes.
    QTest::newRow("one data byte, rest padding") << qint64(1) << QByteArray(1, '\x01') << QByteArray("\x02\x01\xFE", 3)
                                                 << QByteArray(1, '\x01') + QByteArray(1023, '\x1A') << 0x4516;
    QTest::newRow("full block") << qint64(2) << counting << QByteArray("\x02\x02\xFD", 3) << counting << 0xC2E0;
    QTest::newRow("no data, all padding")
        << qint64(3) << QByteArray() << QByteArray("\x02\x03\xFC", 3) << QByteArray(1024, '\x1A') << 0xFC96;
    // Data beyond 1024 bytes is dropped: the 76 extra bytes change neither payload nor CRC.
    QTest::newRow("more than a block, only 1024 taken")
        << qint64(4) << counting + QByteArray(76, '\x55') << QByteArray("\x02\x04\xFB", 3) << counting << 0xC2E0;
    QTest::newRow("block 255") << qint64(255) << counting << QByteArray("\x02\xFF\x00", 3) << counting << 0xC2E0;
    // The block number wraps modulo 256: 256 goes out as 0 with complement 0xFF.
    QTest::newRow("block 256 goes out as 0")
        << qint64(256) << counting << QByteArray("\x02\x00\xFF", 3) << counting << 0xC2E0;
    // 300 mod 256 = 44 = 0x2C, and its complement 255 - 44 = 211 = 0xD3.
    QTest::newRow("block 300 goes out as 44")
        << qint64(300) << counting << QByteArray("\x02\x2C\xD3", 3) << counting << 0xC2E0;
}

void XmodemBlockTest::blockIsFramedAndPadded()
{
    QFETCH(qint64, blockNumber);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, payload);
    QFETCH(int, crc);

    // Built from the data, and framed where the sender reads the data into a
    // block that still holds the block before's bytes (all 0x55 here).
    const xmodem::Block built = xmodem::buildBlock(blockNumber, data.constData(), std::size_t(data.size()));
    // The stale 0x55 bytes must be overwritten by padding when fewer than 1024 data bytes are
    // taken, or the payload and CRC would differ from the built block.
    xmodem::Block inPlace;
    inPlace.fill('\x55');
    const int taken = std::min(data.size(), 1024);
    // The data goes in after the 3-byte header, at offset 3.
    std::copy(data.constData(), data.constData() + taken, inPlace.data() + 3);
    xmodem::frameBlock(inPlace, blockNumber, std::size_t(taken));
    const xmodem::Block *const framings[] = { &built, &inPlace };
    for (const xmodem::Block *block : framings) {
        const QByteArray wire(block->data(), int(block->size()));
        // 1029 bytes is 3 of header, 1024 of payload and 2 of CRC.
        QCOMPARE(wire.size(), 1029);
        QCOMPARE(wire.left(3), header);
        QCOMPARE(wire.mid(3, 1024), payload);
        // The CRC goes out high byte first.
        QCOMPARE(wire.right(2), QByteArray() + char(crc >> 8) + char(crc & 0xFF));
    }
}

// Each row gives the bytes acknowledged so far, the file size and the percentage to show.
void XmodemBlockTest::progressIsClampedPercentage_data()
{
    QTest::addColumn<qint64>("bytesAcknowledged");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("percent");

    // 1024 of 307200 bytes is 0.33%, yet the first acknowledged block shows 1.
    QTest::newRow("first block of 300 shows 1, not 0") << qint64(1024) << qint64(300 * 1024) << 1;
    QTest::newRow("half of the file") << qint64(2048) << qint64(4096) << 50;
    // A padded last block can bring the count past the file size: 2048 of 1025 would be about
    // 200%, which is held at 100.
    QTest::newRow("padded last block stops at 100") << qint64(2048) << qint64(1025) << 100;
    QTest::newRow("one byte file") << qint64(1024) << qint64(1) << 100;
    // 20972 * 1024 * 100 = 2147532800 is above the 32-bit limit of 2147483647, while 20971 blocks
    // still fit; 20972 of 40000 is 52.43% and shows 52.
    QTest::newRow("past 20971 blocks, no 32-bit overflow") << qint64(20972) * 1024 << qint64(40000) * 1024 << 52;
    // 4 GiB does not fit in 32 bits at all, so the count and size must stay 64-bit throughout.
    QTest::newRow("4 GiB image, last block") << qint64(4) * 1024 * 1024 * 1024 << qint64(4) * 1024 * 1024 * 1024 << 100;
}

void XmodemBlockTest::progressIsClampedPercentage()
{
    QFETCH(qint64, bytesAcknowledged);
    QFETCH(qint64, fileSize);
    QFETCH(int, percent);
    QCOMPARE(xmodem::progressPercent(bytesAcknowledged, fileSize), percent);
}

// Each backOff call both lengthens the read timeout and halves the write piece.
void XmodemBlockTest::backOffCyclesTimeoutAndHalvesPieces()
{
    XmodemSettings settings;
    QCOMPARE(settings.readTimeoutMs, 3000);
    QCOMPARE(settings.writePieceSize, 32);
    // The timeout grows by 500 ms per call from 3000 to 5000, then starts over at 1000 and grows
    // again.
    const QList<int> timeouts { 3500, 4000, 4500, 5000, 1000, 1500, 2000 };
    // The piece halves from 32 and stays at 1 once it gets there.
    const QList<int> pieces { 16, 8, 4, 2, 1, 1, 1 };
    for (int i = 0; i < timeouts.size(); ++i) {
        settings.backOff();
        QCOMPARE(settings.readTimeoutMs, timeouts.at(i));
        QCOMPARE(settings.writePieceSize, pieces.at(i));
    }
}

// No application object is created, since nothing here needs an event loop or Qt's object
// machinery.
QTEST_APPLESS_MAIN(XmodemBlockTest)
#include "tst_xmodemblock.moc"
