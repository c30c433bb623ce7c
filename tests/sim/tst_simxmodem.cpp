// The XMODEM-1K receiver of the simulated device, fed scripted byte streams.
// Blocks are built here with a bit-by-bit CRC of the test's own, so that the
// receiver's table-driven CRC is checked against something it does not share.
#include "sim/xmodemreceiver.h"
#include "xmodemframes.h"

#include <QtTest>

namespace {

const char ACK = 0x06;
const char NAK = 0x15;
const char CAN = 0x18;
const char EOT = 0x04;

// Fills byte i with (number * 7 + i) modulo 256, so each block number gives different data; block
// 1 starts 0x07, 0x08, and a 1024-byte payload runs through all 256 byte values four times. The
// loop overwrites every 0x1A fill byte, so the fill never shows.
QByteArray payload(int number, int size)
{
    QByteArray data(size, char(0x1A));
    for (int i = 0; i < size; ++i)
        data[i] = char((number * 7 + i) & 0xFF);
    return data;
}

// The default size of 1024 makes framedBlock open the frame with STX; any other size gets SOH.
QByteArray block(int number, int size = 1024)
{
    return framedBlock(number, payload(number, size));
}

// Flips bits in the last byte, the low CRC byte, so the header and data still parse and only the
// CRC check fails.
QByteArray withBadCrc(QByteArray bytes)
{
    bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x55);
    return bytes;
}

// Byte 0 is STX or SOH and byte 1 the block number, so byte 2 is the number's complement; changing
// it leaves the data and CRC intact.
QByteArray withBadComplement(QByteArray bytes)
{
    bytes[2] = char(bytes[2] ^ 0x01);
    return bytes;
}

// Splits a stream into one-byte feeds, to check that the receiver assembles a frame across many
// calls.
QList<QByteArray> oneByteEach(const QByteArray &bytes)
{
    QList<QByteArray> steps;
    for (char c : bytes)
        steps << QByteArray(1, c);
    return steps;
}

// Blocks 1..count of `size` bytes, numbered modulo 256 like a sender does.
QByteArray blocks(int count, int size)
{
    // Numbering wraps because framedBlock masks the number with 0xFF: block 256 goes out as 0 and
    // block 257 as 1.
    QByteArray stream;
    for (int number = 1; number <= count; ++number)
        stream += block(number, size);
    return stream;
}

// The data the receiver should hold after blocks(count, size) arrives: the same payloads,
// concatenated in order.
QByteArray payloads(int count, int size)
{
    QByteArray data;
    for (int number = 1; number <= count; ++number)
        data += payload(number, size);
    return data;
}

// An empty step stands for "the line has been quiet long enough".
const QByteArray kIdle;

// Holds the fault settings as one test-data column and copies them field by field into
// sim::XmodemFaults. The receive rows show what the counts do: nakFirst = 2 refuses the first two
// copies of each block, and with nakOnly = 2 only block 2 is refused.
struct Faults
{
    int nakFirst = 0;
    int nakOnly = 0;
    int corrupt = 0;
    int drop = 0;
    int cancelAfter = 0;
    int eotLost = 0;
    double corruptRate = 0;
    double dropRate = 0;
    double ackLostRate = 0;
    double ackGarbledRate = 0;

    sim::XmodemFaults knobs() const
    {
        sim::XmodemFaults knobs;
        knobs.nakFirstTries = nakFirst;
        knobs.nakOnlyBlock = nakOnly;
        knobs.corruptBlock = corrupt;
        knobs.dropBytesBlock = drop;
        knobs.cancelAfterBlocks = cancelAfter;
        knobs.eotLost = eotLost;
        knobs.corruptRate = corruptRate;
        knobs.dropRate = dropRate;
        knobs.ackLostRate = ackLostRate;
        knobs.ackGarbledRate = ackGarbledRate;
        return knobs;
    }
};

// What a persistent sender gets across: every block sent until it is
// acknowledged (at most 30 tries), the receiver given its quiet time whenever
// it waits for the line to settle, then EOT until acknowledged.
struct Exchange
{
    // Every reply byte and note in the order the receiver produced them; data is filled only once
    // all blocks were acknowledged, and stays empty on an early return.
    QByteArray replies;
    QStringList notes;
    QByteArray data;
    bool complete = false;
    // Counts feeds longer than one byte, that is block offers but not EOT, so lineFaults can
    // divide arrival faults by it.
    int blockArrivals = 0;
};

// The seed goes to the receiver, which makes the fault draws repeatable, as
// lineFaultsReplayFromTheirSeed checks; the 64 MiB limit keeps the size limit out of the way.
Exchange sendThroughFaults(int blockCount, const sim::XmodemFaults &faults, unsigned seed)
{
    sim::XmodemReceiver receiver(64u * 1024u * 1024u, seed);
    Exchange exchange;
    // Records each Step's reply and notes, and returns the reply so that offer can tell whether
    // the block was acknowledged.
    const auto take = [&](const sim::XmodemReceiver::Step &step) {
        exchange.replies += QByteArray::fromStdString(step.reply);
        for (const std::string &note : step.notes)
            exchange.notes << QString::fromStdString(note);
        return step.reply;
    };
    const auto offer = [&](const QByteArray &bytes) {
        // Resends the same bytes until an ACK, 30 tries, or the receiver reports it has finished,
        // so a cancelled receiver ends the loop without an ACK.
        for (int tries = 0; tries < 30 && !receiver.finished(); ++tries) {
            exchange.blockArrivals += bytes.size() > 1 ? 1 : 0;
            std::string reply = take(receiver.feed(bytes.constData(), std::size_t(bytes.size()), faults));
            // idleAfterMs is only queried here. The idleAfter rows show it returns the given value
            // inside a block, kPurgeQuietMs after a bad block, kBetweenBlocksIdleMs between blocks
            // and -1 otherwise, so only a positive value below kBetweenBlocksIdleMs is served with
            // idle(); between blocks the sender just resends.
            if (receiver.idleAfterMs(100) > 0 && receiver.idleAfterMs(100) < sim::XmodemReceiver::kBetweenBlocksIdleMs)
                reply += take(receiver.idle()); // a damaged or short arrival: the quiet ends it with NAK
            // Only a reply that is exactly one ACK counts; a lost ACK (empty reply) or a garbled
            // one makes the sender resend, and the receiver must acknowledge and drop the
            // duplicate.
            if (reply == std::string(1, ACK))
                return true;
        }
        return false;
    };
    // Stops at the first block not acknowledged within 30 tries, leaving complete false.
    for (int number = 1; number <= blockCount; ++number) {
        if (!offer(block(number)))
            return exchange;
    }
    // When the ACK to EOT is lost, offer ends because the receiver has finished yet returns false,
    // so the Complete state is accepted as well.
    exchange.complete = offer(QByteArray(1, EOT)) || receiver.state() == sim::XmodemReceiver::State::Complete;
    exchange.data = QByteArray::fromStdString(receiver.data());
    return exchange;
}

} // namespace

// Lets these types serve as QTest data columns and be fetched with QFETCH.
Q_DECLARE_METATYPE(sim::XmodemReceiver::State)
Q_DECLARE_METATYPE(QList<QByteArray>)
Q_DECLARE_METATYPE(Faults)

class SimXmodemTest : public QObject
{
    Q_OBJECT

private slots:
    void crc_data();
    void crc();
    void receive_data();
    void receive();
    void idleAfter_data();
    void idleAfter();
    void bytesAfterTheEndAreLeft();
    void garbledAcksAreNeverAck();
    void lineFaults_data();
    void lineFaults();
    void lineFaultsReplayFromTheirSeed();
};

// 0x31C3 is the published CRC-16/XMODEM check value for "123456789", and an empty input leaves the
// initial 0; the padding and payload rows take their expected values from the test's own bitwise
// CRC.
void SimXmodemTest::crc_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("expected");

    QTest::newRow("check string") << QByteArray("123456789") << 0x31C3;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("one letter") << QByteArray("A") << 0x58E5;
    QTest::newRow("block of padding") << QByteArray(1024, char(0x1A)) << int(bitwiseCrc(QByteArray(1024, char(0x1A))));
    QTest::newRow("every byte value") << payload(3, 1024) << int(bitwiseCrc(payload(3, 1024)));
}

void SimXmodemTest::crc()
{
    QFETCH(QByteArray, data);
    QFETCH(int, expected);

    QCOMPARE(int(sim::crc16Xmodem(data.constData(), std::size_t(data.size()))), expected);
}

// Each step is fed in turn, an empty one standing for idle; maxBytes 0 means the 64 MiB limit;
// replies is every reply byte concatenated, and noise is the bytes the receiver reports it
// ignored.
void SimXmodemTest::receive_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<sim::XmodemReceiver::State>("state");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("noise");

    using S = sim::XmodemReceiver::State;
    const QByteArray b1 = block(1);
    const QByteArray b2 = block(2);
    const QByteArray eot(1, EOT);
    const QByteArray bothData = payload(1, 1024) + payload(2, 1024);
    Faults none;

    // Three ACKs from one feed: one per block and one for EOT.
    QTest::newRow("two blocks and EOT") << QList<QByteArray> { b1 + b2 + eot } << none << 0
                                        << QByteArray() + ACK + ACK + ACK << S::Complete << bothData << QByteArray();
    QTest::newRow("block in single bytes") << oneByteEach(b1 + eot) << none << 0 << QByteArray() + ACK + ACK
                                           << S::Complete << payload(1, 1024) << QByteArray();
    QTest::newRow("128-byte block") << QList<QByteArray> { block(1, 128) + eot } << none << 0
                                    << QByteArray() + ACK + ACK << S::Complete << payload(1, 128) << QByteArray();
    QTest::newRow("noise before the first block")
        << QList<QByteArray> { "\r\n" + b1 + eot } << none << 0 << QByteArray() + ACK + ACK << S::Complete
        << payload(1, 1024) << QByteArray("\r\n");
    // The repeated block 1 is acknowledged again, but its data is kept only once.
    QTest::newRow("repeated block is acknowledged and dropped")
        << QList<QByteArray> { b1, b1, b2, eot } << none << 0 << QByteArray() + ACK + ACK + ACK + ACK << S::Complete
        << bothData << QByteArray();
    QTest::newRow("bad CRC waits for quiet, then NAK")
        << QList<QByteArray> { withBadCrc(b1), kIdle, b1, eot } << none << 0 << QByteArray() + NAK + ACK + ACK
        << S::Complete << payload(1, 1024) << QByteArray();
    QTest::newRow("damaged complement") << QList<QByteArray> { withBadComplement(b1), kIdle, b1, eot } << none << 0
                                        << QByteArray() + NAK + ACK + ACK << S::Complete << payload(1, 1024)
                                        << QByteArray();
    // The 300 bytes after the bad block begin with a valid header, yet they are discarded with the
    // rest until the quiet, so only one NAK is sent and no extra block is taken.
    QTest::newRow("rest of a bad block is not a header")
        << QList<QByteArray> { withBadCrc(b1) + b1.mid(0, 300), kIdle, b1, eot } << none << 0
        << QByteArray() + NAK + ACK + ACK << S::Complete << payload(1, 1024) << QByteArray();
    QTest::newRow("silence mid-block") << QList<QByteArray> { b1.left(500), kIdle, b1, eot } << none << 0
                                       << QByteArray() + NAK + ACK + ACK << S::Complete << payload(1, 1024)
                                       << QByteArray();
    // 258 blocks of 128 bytes cross 255, 0, 1, 2 in their numbering; the 259 ACKs include the one
    // for EOT.
    QTest::newRow("numbering wraps from 255 to 0")
        << QList<QByteArray> { blocks(258, 128) + eot } << none << 0 << QByteArray(259, ACK) << S::Complete
        << payloads(258, 128) << QByteArray();
    QTest::newRow("EOT before any block")
        << QList<QByteArray> { eot } << none << 0 << QByteArray(1, ACK) << S::Complete << QByteArray() << QByteArray();
    QTest::newRow("two CAN cancel") << QList<QByteArray> { b1 + CAN + CAN } << none << 0 << QByteArray(1, ACK)
                                    << S::Cancelled << payload(1, 1024) << QByteArray();
    QTest::newRow("one CAN is noise") << QList<QByteArray> { QByteArray(1, CAN) + b1 + eot } << none << 0
                                      << QByteArray() + ACK + ACK << S::Complete << payload(1, 1024) << QByteArray();
    // Jumping from block 1 to block 3 ends the transfer with CAN CAN rather than a NAK.
    QTest::newRow("block skipped") << QList<QByteArray> { b1 + block(3) } << none << 0 << QByteArray() + ACK + CAN + CAN
                                   << S::Cancelled << payload(1, 1024) << QByteArray();
    QTest::newRow("block 0 first") << QList<QByteArray> { block(0) } << none << 0 << QByteArray() + CAN + CAN
                                   << S::Cancelled << QByteArray() << QByteArray();
    // Each quiet spell after block 1 draws a NAK until kMaxIdleNaks are spent, and the next one
    // draws CAN CAN, so the number of idle steps has to follow that constant.
    QTest::newRow("sender falls silent between blocks")
        << QList<QByteArray> { b1, kIdle, kIdle, kIdle, kIdle, kIdle, kIdle, kIdle } << none << 0
        << QByteArray() + ACK + QByteArray(sim::XmodemReceiver::kMaxIdleNaks, NAK) + CAN + CAN << S::Cancelled
        << payload(1, 1024) << QByteArray();
    // A limit of 1024 holds block 1 exactly; block 2 would exceed it, so it is cancelled and never
    // acknowledged.
    QTest::newRow("file over the limit") << QList<QByteArray> { b1 + b2 } << none << 1024
                                         << QByteArray() + ACK + CAN + CAN << S::Cancelled << payload(1, 1024)
                                         << QByteArray();

    Faults nakTwo;
    nakTwo.nakFirst = 2;
    QTest::newRow("first two copies of each block refused")
        << QList<QByteArray> { b1, b1, b1, b2, b2, b2, eot } << nakTwo << 0
        << QByteArray() + NAK + NAK + ACK + NAK + NAK + ACK + ACK << S::Complete << bothData << QByteArray();
    Faults nakSecond;
    nakSecond.nakFirst = 1;
    nakSecond.nakOnly = 2;
    QTest::newRow("only block 2 refused once")
        << QList<QByteArray> { b1, b2, b2, eot } << nakSecond << 0 << QByteArray() + ACK + NAK + ACK + ACK
        << S::Complete << bothData << QByteArray();
    Faults corrupt;
    corrupt.corrupt = 2;
    QTest::newRow("second arrival corrupted")
        << QList<QByteArray> { b1, b2, kIdle, b2, eot } << corrupt << 0 << QByteArray() + ACK + NAK + ACK + ACK
        << S::Complete << bothData << QByteArray();
    Faults drop;
    drop.drop = 1;
    QTest::newRow("first arrival loses bytes")
        << QList<QByteArray> { b1, kIdle, b1, eot } << drop << 0 << QByteArray() + NAK + ACK + ACK << S::Complete
        << payload(1, 1024) << QByteArray();
    Faults cancelAfterOne;
    cancelAfterOne.cancelAfter = 1;
    QTest::newRow("receiver gives up after one block")
        << QList<QByteArray> { b1 + b2 } << cancelAfterOne << 0 << QByteArray() + ACK + CAN + CAN << S::Cancelled
        << payload(1, 1024) << QByteArray();
    Faults firstEotLost;
    firstEotLost.eotLost = 1;
    // The first EOT gets no reply at all; the second is acknowledged and completes the transfer.
    QTest::newRow("first EOT lost, the second ends the transfer")
        << QList<QByteArray> { b1, eot, eot } << firstEotLost << 0 << QByteArray() + ACK + ACK << S::Complete
        << payload(1, 1024) << QByteArray();
    Faults acksLost;
    acksLost.ackLostRate = 1;
    // With every ACK lost no reply byte appears, yet the duplicate block 1 is still dropped.
    QTest::newRow("every ACK lost, the blocks still kept once")
        << QList<QByteArray> { b1, b1, b2, eot } << acksLost << 0 << QByteArray() << S::Complete << bothData
        << QByteArray();
    Faults everyArrivalDamaged;
    everyArrivalDamaged.corruptRate = 1;
    // With every arrival damaged, each quiet spell draws a NAK and the receiver never leaves
    // AwaitHeader.
    QTest::newRow("every arrival damaged, none taken")
        << QList<QByteArray> { b1, kIdle, b1, kIdle } << everyArrivalDamaged << 0 << QByteArray() + NAK + NAK
        << S::AwaitHeader << QByteArray() << QByteArray();
    Faults everyArrivalShort;
    everyArrivalShort.dropRate = 1;
    QTest::newRow("every arrival loses bytes, none taken")
        << QList<QByteArray> { b1, kIdle, b1, kIdle } << everyArrivalShort << 0 << QByteArray() + NAK + NAK
        << S::AwaitHeader << QByteArray() << QByteArray();
}

void SimXmodemTest::receive()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(Faults, faults);
    QFETCH(int, maxBytes);
    QFETCH(QByteArray, replies);
    QFETCH(sim::XmodemReceiver::State, state);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, noise);

    // maxBytes 0 selects the 64 MiB limit; no seed is passed, so these rows use only rates of 0 or
    // 1.
    sim::XmodemReceiver receiver(maxBytes > 0 ? std::size_t(maxBytes) : 64u * 1024u * 1024u);
    const sim::XmodemFaults knobs = faults.knobs();
    QByteArray sent;
    QByteArray ignored;
    for (const QByteArray &step : steps) {
        const sim::XmodemReceiver::Step result
            = step.isEmpty() ? receiver.idle() : receiver.feed(step.constData(), std::size_t(step.size()), knobs);
        sent += QByteArray::fromStdString(result.reply);
        ignored += QByteArray::fromStdString(result.noise);
    }
    // Compared as hex so that a failure prints the control bytes readably.
    QCOMPARE(sent.toHex(), replies.toHex());
    QCOMPARE(receiver.state(), state);
    QCOMPARE(QByteArray::fromStdString(receiver.data()), data);
    QCOMPARE(ignored, noise);
}

void SimXmodemTest::idleAfter_data()
{
    QTest::addColumn<QByteArray>("fed");
    QTest::addColumn<int>("expected");

    // -1 means the receiver sets no idle deadline, both before the first block and after EOT.
    QTest::newRow("waiting for the first block") << QByteArray() << -1;
    // Inside a block the receiver asks for exactly the quiet time it was given, 250 here.
    QTest::newRow("inside a block") << block(1).left(10) << 250;
    QTest::newRow("after a bad block") << withBadCrc(block(1)) << sim::XmodemReceiver::kPurgeQuietMs;
    QTest::newRow("between blocks") << block(1) << sim::XmodemReceiver::kBetweenBlocksIdleMs;
    QTest::newRow("finished") << block(1) + EOT << -1;
}

void SimXmodemTest::idleAfter()
{
    QFETCH(QByteArray, fed);
    QFETCH(int, expected);

    sim::XmodemReceiver receiver;
    (void)receiver.feed(fed.constData(), std::size_t(fed.size()), sim::XmodemFaults());
    QCOMPARE(receiver.idleAfterMs(250), expected);
}

// After EOT the line belongs to the application again: what follows in the
// same read must be handed back, not swallowed.
void SimXmodemTest::bytesAfterTheEndAreLeft()
{
    const QByteArray tail("$PQVM,UPD,4*6F\r\n");
    const QByteArray stream = block(1) + EOT + tail;
    sim::XmodemReceiver receiver;
    const auto step = receiver.feed(stream.constData(), std::size_t(stream.size()), sim::XmodemFaults());
    // consumed covers only block 1 and EOT, so the caller can pass on the tail from that offset.
    QCOMPARE(int(step.consumed), stream.size() - tail.size());
    QCOMPARE(receiver.state(), sim::XmodemReceiver::State::Complete);
}

// A garbled ACK is any byte but ACK, so the sender cannot take it for one.
void SimXmodemTest::garbledAcksAreNeverAck()
{
    // With every ACK garbled the sender never sees an ACK, yet the receiver still completes and
    // keeps block 1 once.
    sim::XmodemFaults faults;
    faults.ackGarbledRate = 1;
    sim::XmodemReceiver receiver(64u * 1024u * 1024u, 5);
    QByteArray replies;
    for (const QByteArray &step : { block(1), block(1), block(2), QByteArray(1, EOT) })
        replies += QByteArray::fromStdString(receiver.feed(step.constData(), std::size_t(step.size()), faults).reply);
    // Four replies for four feeds: garbling changes the byte but still sends one.
    QCOMPARE(replies.size(), 4);
    QVERIFY2(!replies.contains(ACK), replies.toHex().constData());
    QCOMPARE(receiver.state(), sim::XmodemReceiver::State::Complete);
    QCOMPARE(QByteArray::fromStdString(receiver.data()), payload(1, 1024) + payload(2, 1024));
}

// Each row pairs one fault rate with the note text that marks each time it fires.
void SimXmodemTest::lineFaults_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<QString>("note"); // what the receiver notes for each fault
    QTest::addColumn<double>("rate");

    Faults corrupt;
    corrupt.corruptRate = 0.3;
    QTest::newRow("a byte changed in 30% of arrivals") << corrupt << "damaged at byte" << 0.3;
    Faults drop;
    drop.dropRate = 0.2;
    QTest::newRow("bytes lost from 20% of arrivals") << drop << "loses 16 bytes" << 0.2;
    Faults lost;
    lost.ackLostRate = 0.25;
    QTest::newRow("25% of ACKs lost") << lost << "ACK lost" << 0.25;
    Faults garbled;
    garbled.ackGarbledRate = 0.25;
    QTest::newRow("25% of ACKs garbled") << garbled << "ACK garbled" << 0.25;
}

// Faults at a rate hit about that share of what they act on, and a sender that
// keeps trying still gets every byte across exactly.
void SimXmodemTest::lineFaults()
{
    QFETCH(Faults, faults);
    QFETCH(QString, note);
    QFETCH(double, rate);
    // 120 blocks give enough chances for each share to land within the loose band below.
    constexpr int kBlocks = 120;

    const Exchange exchange = sendThroughFaults(kBlocks, faults.knobs(), 11);
    QVERIFY(exchange.complete);
    QCOMPARE(exchange.data, payloads(kBlocks, 1024));
    // Every ACK the receiver means to send leaves one note that names it.
    const int chances = note.startsWith(QStringLiteral("ACK")) ? exchange.notes.filter(QStringLiteral("ACK")).size()
                                                               : exchange.blockArrivals;
    // For ACK faults the chances were the notes naming an ACK, for arrival faults the block
    // offers; hits are the notes with this fault's text.
    const int hits = exchange.notes.filter(note).size();
    const double share = double(hits) / double(chances);
    // Accepts a share between half and double the rate; at 0.3 that is anything from 0.15 to 0.6.
    QVERIFY2(share > rate / 2 && share < rate * 2, qPrintable(QStringLiteral("%1 of %2").arg(hits).arg(chances)));
}

void SimXmodemTest::lineFaultsReplayFromTheirSeed()
{
    Faults faults;
    faults.corruptRate = 0.2;
    faults.dropRate = 0.1;
    faults.ackLostRate = 0.1;
    faults.ackGarbledRate = 0.1;
    // Two runs with seed 3 must give identical notes and replies, while seed 4 must give different
    // notes.
    const Exchange first = sendThroughFaults(40, faults.knobs(), 3);
    const Exchange again = sendThroughFaults(40, faults.knobs(), 3);
    const Exchange other = sendThroughFaults(40, faults.knobs(), 4);
    QVERIFY(first.complete && again.complete && other.complete);
    QCOMPARE(again.notes, first.notes);
    QCOMPARE(again.replies.toHex(), first.replies.toHex());
    QVERIFY(other.notes != first.notes);
    // Whatever the faults, a persistent sender delivers the same data under both seeds.
    QCOMPARE(other.data, first.data);
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(SimXmodemTest)
#include "tst_simxmodem.moc"
