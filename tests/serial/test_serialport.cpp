// cSerialPort against a real pseudo-terminal: the test holds the master side and
// plays the device; the port opens the slave side by its path, as it would open a
// USB serial port.

#include "link/idle.h"
#include "link/serialport.h"
#include "tests/support/portoperations.h"
#include "tests/support/ptypeer.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace portops;

bool openOn(cSerialPort &port, const PtyPeer &peer, long timeoutMs)
{
    port.setPortName(peer.path);
    port.setFlowControl(FLOW_OFF);
    port.setTimeout(timeoutMs);
    return port.open(ReadWrite | Unbuffered);
}

// Collects exactly count bytes with read(), or what came before a read gave up.
QByteArray readBytes(cSerialPort &port, int count)
{
    QByteArray got;
    char chunk[4096];
    while (got.size() < count) {
        const int64_t n = port.read(chunk, std::min<int64_t>(sizeof chunk, count - got.size()));
        if (n <= 0)
            break;
        got.append(chunk, int(n));
    }
    return got;
}

// Hands bytes to the port in one write, or as a batch of pieces of pieceSize
// bytes (the last one maybe shorter), as the XMODEM sender does.
int64_t writeAll(cSerialPort &port, const QByteArray &bytes, int pieceSize)
{
    if (pieceSize <= 0)
        return port.write(bytes.constData(), bytes.size());
    std::vector<cSerialPort::WritePiece> pieces;
    for (int offset = 0; offset < bytes.size(); offset += pieceSize)
        pieces.push_back({ bytes.constData() + offset, std::min(pieceSize, int(bytes.size()) - offset) });
    return port.writePieces(pieces.data(), pieces.size());
}

// Descriptors the process holds, to see that a port lets go of its device.
int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

std::atomic<int> hookCalls { 0 };
cSerialPort *hookTouchesPort = nullptr;

void countingHook()
{
    ++hookCalls;
    if (hookTouchesPort) // as an event handler of the window could
        (void)hookTouchesPort->bytesAvailable();
}

} // namespace

class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void bytesBothWays_data();
    void bytesBothWays();
    void readTimesOut_data();
    void readTimesOut();
    void readLine_data();
    void readLine();
    void piecesArriveInOrder_data();
    void piecesArriveInOrder();
    void flushKeepsReceivedBytes();
    void discardInputDropsOnlyWhatCameBefore_data();
    void discardInputDropsOnlyWhatCameBefore();
    void writeBoundedWhenPeerStopsReading_data();
    void writeBoundedWhenPeerStopsReading();
    void lastBytesBeforeCloseReachThePeer();

    void openFails_data();
    void openFails();
    void openTwice();
    void closedPortRefusesAtOnce_data();
    void closedPortRefusesAtOnce();
    void peerHangsUp_data();
    void peerHangsUp();
    void bytesReadAheadOutliveTheHangUp_data();
    void bytesReadAheadOutliveTheHangUp();
    void blockedWriteReturnsAtTheHangUp_data();
    void blockedWriteReturnsAtTheHangUp();
    void reopensOnceTheDeviceIsBack_data();
    void reopensOnceTheDeviceIsBack();
    void closeLetsGoOfAVanishedDevice();

    void writerNotHeldUpByLongRead();
    void idleHookRunsOnItsThreadOnly_data();
    void idleHookRunsOnItsThreadOnly();

    void settingsApplied_data();
    void settingsApplied();

private:
    QTemporaryDir scratch;
};

void TestSerialPort::initTestCase()
{
    QVERIFY(scratch.isValid());
    QFile plain(scratch.filePath(QStringLiteral("not-a-port")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    QVERIFY2(peer.ok(), "no pseudo-terminal available");
}

void TestSerialPort::cleanup()
{
    idle::setHook(nullptr);
    hookTouchesPort = nullptr;
}

void TestSerialPort::bytesBothWays_data()
{
    QTest::addColumn<QByteArray>("payload");

    QByteArray block(1029, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 7);

    QTest::newRow("sentence") << QByteArray("$PQVM,0,3,0x6D31A9C4,1,reset,0*5C\r\n");
    QTest::newRow("CR and LF untranslated") << QByteArray("\r\r\n\n\r");
    QTest::newRow("NUL, DEL and high bytes") << QByteArray("\x00\x7f\x80\xff", 4);
    QTest::newRow("XON and XOFF with flow off") << QByteArray("\x11\x13\x11");
    QTest::newRow("terminal control characters") << QByteArray("\x03\x04\x1a\x1c\x15\x12");
    QTest::newRow("one XMODEM-1K block") << block;
}

void TestSerialPort::bytesBothWays()
{
    QFETCH(QByteArray, payload);
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, 500));

    QCOMPARE(port.write(payload.constData(), payload.size()), int64_t(payload.size()));
    QCOMPARE(peer.receive(payload.size()), payload);

    QVERIFY(peer.send(payload));
    QCOMPARE(readBytes(port, payload.size()), payload);
}

void TestSerialPort::readTimesOut_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("one second") << 1000;
    QTest::newRow("time-out 0 returns at once") << 0;
}

void TestSerialPort::readTimesOut()
{
    QFETCH(int, timeoutMs);
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, kLongTimeoutMs));
    port.setTimeout(timeoutMs); // as the XMODEM sender does on a port already open

    char byte = 'x';
    const auto start = Clock::now();
    QCOMPARE(port.read(&byte, 1), int64_t(0));
    const qint64 elapsed = msSince(start);
    QVERIFY2(elapsed >= timeoutMs - 5, qPrintable(QString::number(elapsed)));
    // Not the time-out the port was opened with.
    QVERIFY2(elapsed < timeoutMs + kAtOnceMs, qPrintable(QString::number(elapsed)));
}

void TestSerialPort::readLine_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("later"); // sent 100 ms into the read
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<bool>("waitsForTimeout");

    const QByteArray a79(79, 'a');
    QTest::newRow("line with CR LF") << QByteArray("abc\r\n") << QByteArray() << 80 << QByteArray("abc\r\n")
                                     << QByteArray() << false;
    QTest::newRow("bytes after the LF stay")
        << QByteArray("one\r\ntwo") << QByteArray() << 80 << QByteArray("one\r\n") << QByteArray("two") << false;
    QTest::newRow("first of two lines") << QByteArray("one\ntwo\n") << QByteArray() << 80 << QByteArray("one\n")
                                        << QByteArray("two\n") << false;
    QTest::newRow("LF alone") << QByteArray("\n") << QByteArray() << 80 << QByteArray("\n") << QByteArray() << false;
    QTest::newRow("NUL inside a line") << QByteArray("a\0b\n", 4) << QByteArray() << 80 << QByteArray("a\0b\n", 4)
                                       << QByteArray() << false;
    QTest::newRow("78 characters and LF fit") << QByteArray(78, 'a') + '\n'
                                              << QByteArray() << 80 << QByteArray(78, 'a') + '\n'
                                              << QByteArray() << false;
    QTest::newRow("79 characters and the NUL") << QByteArray(100, 'a') + '\n'
                                               << QByteArray() << 80 << a79 << QByteArray(21, 'a') + '\n'
                                               << false;
    QTest::newRow("LF as 80th character left") << a79 + '\n' << QByteArray() << 80 << a79 << QByteArray("\n") << false;
    QTest::newRow("small buffer") << QByteArray("abcdef\n") << QByteArray() << 4 << QByteArray("abc")
                                  << QByteArray("def\n") << false;
    QTest::newRow("line in two pieces") << QByteArray("ab") << QByteArray("c\r\nd") << 80 << QByteArray("abc\r\n")
                                        << QByteArray("d") << false;
    QTest::newRow("partial line at the time-out")
        << QByteArray("UUUU") << QByteArray() << 80 << QByteArray("UUUU") << QByteArray() << true;
    QTest::newRow("nothing arrives") << QByteArray() << QByteArray() << 80 << QByteArray() << QByteArray() << true;
}

void TestSerialPort::readLine()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, later);
    QFETCH(int, maxSize);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, rest);
    QFETCH(bool, waitsForTimeout);
    constexpr int kTimeoutMs = 3000;
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, kTimeoutMs));
    QVERIFY(peer.send(first));
    QTRY_COMPARE(port.bytesAvailable(), int64_t(first.size()));

    std::thread device([&] {
        sleepMs(100);
        peer.send(later);
    });
    QByteArray buffer(maxSize, '#');
    const auto start = Clock::now();
    const int64_t n = port.readLine(buffer.data(), maxSize);
    const qint64 elapsed = msSince(start);
    device.join();

    QCOMPARE(n, int64_t(line.size()));
    QCOMPARE(buffer.left(int(n)), line);
    QCOMPARE(buffer.at(int(n)), '\0');
    // The later bytes come after 100 ms: a read that ends on them returns seconds
    // before the time-out.
    if (waitsForTimeout)
        QVERIFY2(elapsed >= kTimeoutMs - 5 && elapsed < 2 * kTimeoutMs, qPrintable(QString::number(elapsed)));
    else
        QVERIFY2(elapsed < kTimeoutMs - 1000, qPrintable(QString::number(elapsed)));

    QTRY_COMPARE(port.bytesAvailable(), int64_t(rest.size()));
    QCOMPARE(readBytes(port, rest.size()), rest);
}

// The peer reads while the batch is written: pieces larger than the line's
// buffers wait for room, and every byte arrives once, in order.
void TestSerialPort::piecesArriveInOrder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("pieceSize");

    QByteArray block(1029, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 13);
    QByteArray large(300000, '\0');
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i % 251);

    QTest::newRow("an XMODEM-1K block in 32-byte pieces") << block << 32;
    QTest::newRow("an XMODEM-1K block a byte per write") << block << 1;
    QTest::newRow("pieces larger than the line's buffers") << large << 65536;
    QTest::newRow("one piece") << QByteArray("\x04") << 1;
    QTest::newRow("no piece") << QByteArray() << 32;
}

void TestSerialPort::piecesArriveInOrder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, pieceSize);
    PtyPeer peer;
    cSerialPort port;
    QVERIFY(openOn(port, peer, kLongTimeoutMs));

    QByteArray received;
    std::thread reader([&] { received = peer.receive(bytes.size(), int(kLongTimeoutMs)); });
    const int64_t written = writeAll(port, bytes, pieceSize);
    reader.join();

    QCOMPARE(written, int64_t(bytes.size()));
    QCOMPARE(received.size(), bytes.size());
    QVERIFY(received == bytes);
}

void TestSerialPort::flushKeepsReceivedBytes()
{
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, 500));
    QVERIFY(peer.send("abc"));
    QTRY_COMPARE(port.bytesAvailable(), int64_t(3));
    QCOMPARE(port.write("UC", 2), int64_t(2));

    port.flush();
    QVERIFY(port.waitForBytesWritten(1000));
    QCOMPARE(port.bytesToWrite(), int64_t(0));
    QCOMPARE(peer.receive(2), QByteArray("UC"));
    QCOMPARE(readBytes(port, 3), QByteArray("abc"));
}

// Bytes can wait in two places: in the system's queue, and in the port's own
// read-ahead after a readLine that read past a line end. Both go; what the
// device sends afterwards is read as usual.
void TestSerialPort::discardInputDropsOnlyWhatCameBefore_data()
{
    QTest::addColumn<QByteArray>("readAhead"); // sent first; its first line is read
    QTest::addColumn<QByteArray>("queued"); // sent after that read, left in the system's queue

    QTest::newRow("in the system's queue") << QByteArray() << QByteArray("heartbeat\r\nhalf a li");
    QTest::newRow("read ahead by readLine") << QByteArray("answer\r\nheartbeat\r\n") << QByteArray();
    QTest::newRow("in both places") << QByteArray("answer\r\nheart") << QByteArray("beat\r\n");
}

void TestSerialPort::discardInputDropsOnlyWhatCameBefore()
{
    QFETCH(QByteArray, readAhead);
    QFETCH(QByteArray, queued);
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, 1000));
    char line[80];
    if (!readAhead.isEmpty()) {
        QVERIFY(peer.send(readAhead));
        QTRY_COMPARE(port.bytesAvailable(), int64_t(readAhead.size()));
        QCOMPARE(port.readLine(line, sizeof line), int64_t(readAhead.indexOf('\n') + 1));
    }
    QVERIFY(peer.send(queued));
    QTRY_COMPARE(port.bytesAvailable(), int64_t(readAhead.size() - readAhead.indexOf('\n') - 1 + queued.size()));

    port.discardInput();

    QCOMPARE(port.bytesAvailable(), int64_t(0));
    QVERIFY(port.isOpen());
    QVERIFY(peer.send("back\r\n"));
    QCOMPARE(port.readLine(line, sizeof line), int64_t(6));
    QCOMPARE(QByteArray(line), QByteArray("back\r\n"));
}

// A batch gives up at its first piece that timed out: each later piece would
// wait out the time-out again.
void TestSerialPort::writeBoundedWhenPeerStopsReading_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("one write") << 0;
    QTest::newRow("a batch of pieces") << (1 << 20);
}

void TestSerialPort::writeBoundedWhenPeerStopsReading()
{
    QFETCH(int, pieceSize);
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, 1000));
    const QByteArray lots(8 << 20, 'x'); // far more than the line's buffers hold

    const auto start = Clock::now();
    const int64_t written = writeAll(port, lots, pieceSize);
    const qint64 elapsed = msSince(start);
    QVERIFY2(written >= 0 && written < lots.size(), qPrintable(QString::number(written)));
    QVERIFY2(elapsed >= 995 && elapsed < 1000 + kAtOnceMs, qPrintable(QString::number(elapsed)));

    // close() gives the output one time-out to leave, then drops it.
    const auto closing = Clock::now();
    port.close();
    QVERIFY2(msSince(closing) < 1000 + kAtOnceMs, "close waited for output nobody reads");
}

// A transfer stopped by the dialog going away writes its CANs, and the port is
// closed right after, maybe before the device has read the last block. Closing
// drops only output the line could not send, never what the system took: here
// more than the peer's input buffer holds, all of it unread at the close.
void TestSerialPort::lastBytesBeforeCloseReachThePeer()
{
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, 1000));
    QByteArray lastWords;
    for (int i = 0; i < 6000; ++i)
        lastWords.append(char('A' + i % 26));
    lastWords.append(QByteArray(8, '\x18'));
    QCOMPARE(port.write(lastWords.constData(), lastWords.size()), int64_t(lastWords.size()));

    port.close();

    QCOMPARE(peer.receive(lastWords.size()), lastWords);
}

void TestSerialPort::openFails_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("no such device") << QStringLiteral("/dev/ais-updater-no-such-port");
    QTest::newRow("no port name") << QString();
    QTest::newRow("a plain file") << scratch.filePath(QStringLiteral("not-a-port"));
    QTest::newRow("a directory") << scratch.path();
}

void TestSerialPort::openFails()
{
    QFETCH(QString, path);
    cSerialPort port(path.toStdString());
    QVERIFY(!port.open(ReadWrite | Unbuffered));
    QVERIFY(!port.isOpen());
    QVERIFY(!port.lastError().empty());
    char byte = 0;
    QCOMPARE(port.read(&byte, 1), int64_t(-1));
    QCOMPARE(port.write("U", 1), int64_t(-1));
}

void TestSerialPort::openTwice()
{
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort first;
    QVERIFY(openOn(first, peer, 500));

    QVERIFY2(first.open(ReadWrite | Unbuffered), "opening an open port keeps it open");
    QVERIFY(first.isOpen());

    cSerialPort second;
    QVERIFY2(!openOn(second, peer, 500), "a second user of the same port would corrupt a transfer");
    QVERIFY(!second.lastError().empty());

    QCOMPARE(first.write("ok", 2), int64_t(2));
    QCOMPARE(peer.receive(2), QByteArray("ok"));

    first.close();
    QVERIFY2(openOn(second, peer, 500), second.lastError().c_str());
    QVERIFY(second.lastError().empty());
}

void TestSerialPort::closedPortRefusesAtOnce_data()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("read") << int(OpRead);
    QTest::newRow("readLine") << int(OpReadLine);
    QTest::newRow("write") << int(OpWrite);
    QTest::newRow("writePieces") << int(OpWritePieces);
    QTest::newRow("waitForBytesWritten") << int(OpWaitForBytesWritten);
    QTest::newRow("bytesAvailable") << int(OpBytesAvailable);
}

void TestSerialPort::closedPortRefusesAtOnce()
{
    QFETCH(int, operation);
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, kLongTimeoutMs));
    port.close();
    QVERIFY(!port.isOpen());

    const auto start = Clock::now();
    QCOMPARE(perform(port, Operation(operation)), int64_t(-1));
    QVERIFY2(msSince(start) < kAtOnceMs, qPrintable(QString::number(msSince(start))));
    QCOMPARE(port.bytesToWrite(), int64_t(0));
}

void TestSerialPort::reopensOnceTheDeviceIsBack_data()
{
    QTest::addColumn<bool>("noticedFirst"); // a read met the hang-up before the open

    QTest::newRow("after a read found it gone") << true;
    // Nothing touched the port since the device went: open() itself must not
    // take the dead line for an open port.
    QTest::newRow("with nothing noticed before") << false;
}

void TestSerialPort::reopensOnceTheDeviceIsBack()
{
    QFETCH(bool, noticedFirst);
    cSerialPort port;
    {
        PtyPeer unplugged(PtyPeer::Line::SystemDefault);
        QVERIFY(openOn(port, unplugged, 500));
        unplugged.closeMaster();
        char byte = 0;
        if (noticedFirst)
            QCOMPARE(port.read(&byte, 1), int64_t(-1));
    }
    PtyPeer pluggedIn(PtyPeer::Line::SystemDefault); // the device is back, under a new name
    port.setPortName(pluggedIn.path);
    QVERIFY2(port.open(ReadWrite | Unbuffered), port.lastError().c_str());
    QCOMPARE(port.write("U", 1), int64_t(1));
    QCOMPARE(pluggedIn.receive(1), QByteArray("U"));
}

// The dialog closes its port on the end pages whatever became of the device;
// a handle kept on a vanished device would hold a descriptor (on Windows, the
// port's name) until the next open.
void TestSerialPort::closeLetsGoOfAVanishedDevice()
{
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    const int before = openDescriptors();
    QVERIFY(openOn(port, peer, 500));
    QCOMPARE(openDescriptors(), before + 1);
    peer.closeMaster();
    char byte = 0;
    QCOMPARE(port.read(&byte, 1), int64_t(-1));

    port.close();

    QCOMPARE(openDescriptors(), before - 1); // the port's and the master's are gone
}

// Every operation, the first after the device went away (or the one under way
// when it went), answers at once with the failure it has (a flag false, a
// count -1; bytesToWrite has nothing queued), and the port is no longer open.
// A queue count that read a hung-up line as empty had the bootloader
// handshake poll a vanished port until its deadline.
void TestSerialPort::peerHangsUp_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("duringTheCall");
    QTest::addColumn<int64_t>("result");
    QTest::newRow("read after the hang-up") << int(OpRead) << false << int64_t(-1);
    QTest::newRow("read while it hangs up") << int(OpRead) << true << int64_t(-1);
    QTest::newRow("readLine after the hang-up") << int(OpReadLine) << false << int64_t(-1);
    QTest::newRow("readLine while it hangs up") << int(OpReadLine) << true << int64_t(-1);
    QTest::newRow("write after the hang-up") << int(OpWrite) << false << int64_t(-1);
    QTest::newRow("writePieces after the hang-up") << int(OpWritePieces) << false << int64_t(-1);
    QTest::newRow("waitForBytesWritten after the hang-up") << int(OpWaitForBytesWritten) << false << int64_t(-1);
    QTest::newRow("bytesAvailable after the hang-up") << int(OpBytesAvailable) << false << int64_t(-1);
    QTest::newRow("bytesAvailable polled while it hangs up") << int(OpPollBytesAvailable) << true << int64_t(-1);
    QTest::newRow("bytesToWrite after the hang-up") << int(OpBytesToWrite) << false << int64_t(0);
    QTest::newRow("flush after the hang-up") << int(OpFlush) << false << int64_t(0);
    QTest::newRow("discardInput after the hang-up") << int(OpDiscardInput) << false << int64_t(0);
    QTest::newRow("a setting changed after the hang-up") << int(OpChangeSetting) << false << int64_t(0);
    QTest::newRow("isOpen after the hang-up") << int(OpIsOpen) << false << int64_t(-1);
}

void TestSerialPort::peerHangsUp()
{
    QFETCH(int, operation);
    QFETCH(bool, duringTheCall);
    QFETCH(int64_t, result);
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, kLongTimeoutMs));

    std::thread unplug([&] {
        if (duringTheCall)
            sleepMs(200);
        peer.closeMaster();
    });
    if (!duringTheCall)
        unplug.join();
    const auto start = Clock::now();
    const int64_t got = perform(port, Operation(operation));
    const qint64 elapsed = msSince(start);
    if (duringTheCall)
        unplug.join();

    QCOMPARE(got, result);
    QVERIFY2(elapsed < kAtOnceMs, qPrintable(QString::number(elapsed)));
    QVERIFY2(!port.isOpen(), "a port whose device went away must be opened afresh");
    const auto again = Clock::now();
    QCOMPARE(perform(port, OpRead), int64_t(-1));
    QCOMPARE(perform(port, OpWrite), int64_t(-1));
    QCOMPARE(perform(port, OpWritePieces), int64_t(-1));
    QCOMPARE(perform(port, OpWaitForBytesWritten), int64_t(-1));
    QCOMPARE(perform(port, OpBytesAvailable), int64_t(-1));
    QCOMPARE(perform(port, OpBytesToWrite), int64_t(0));
    port.flush();
    port.close();
    QVERIFY2(msSince(again) < kAtOnceMs, "a dead line must fail at once");
}

// The system drops what a pseudo-terminal had not handed out when its master
// closes, but what the port had already taken from the line (readLine reads
// past a line end) is the device's last words: every byte is still handed out
// before the hang-up is reported.
void TestSerialPort::bytesReadAheadOutliveTheHangUp_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("writeFirst"); // the hang-up is noticed by a write

    QTest::newRow("readLine") << int(OpReadLine) << false;
    QTest::newRow("read") << int(OpRead) << false;
    QTest::newRow("readLine after a write found the line gone") << int(OpReadLine) << true;
}

void TestSerialPort::bytesReadAheadOutliveTheHangUp()
{
    QFETCH(int, operation);
    QFETCH(bool, writeFirst);
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, kLongTimeoutMs));
    QVERIFY(peer.send("one\r\ntwo\r\nthr"));
    QTRY_COMPARE(port.bytesAvailable(), int64_t(13));
    char buffer[80] = {};
    QCOMPARE(port.readLine(buffer, sizeof buffer), int64_t(5));

    peer.closeMaster();
    if (writeFirst)
        QCOMPARE(port.write("U", 1), int64_t(-1));

    const auto start = Clock::now();
    QByteArray got;
    for (int64_t n = 0; got.size() <= 8 && n >= 0;) {
        n = operation == OpReadLine ? port.readLine(buffer, sizeof buffer) : port.read(buffer, 3);
        if (n > 0)
            got.append(buffer, int(n));
    }
    QCOMPARE(got, QByteArray("two\r\nthr"));
    QVERIFY2(msSince(start) < kAtOnceMs, qPrintable(QString::number(msSince(start))));
    QVERIFY(!port.isOpen());
    QCOMPARE(perform(port, Operation(operation)), int64_t(-1));
}

// A write that waits for room in a full output queue (nobody reads) ends when
// the peer hangs up, not at its time-out.
void TestSerialPort::blockedWriteReturnsAtTheHangUp_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("one write") << 0;
    QTest::newRow("a batch of pieces") << (1 << 20);
}

void TestSerialPort::blockedWriteReturnsAtTheHangUp()
{
    QFETCH(int, pieceSize);
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, kLongTimeoutMs));
    const QByteArray lots(8 << 20, 'x');
    std::atomic<int64_t> hangUpAtMs { -1 };
    const auto start = Clock::now();
    std::thread unplug([&] {
        sleepMs(300);
        hangUpAtMs = msSince(start);
        peer.closeMaster();
    });

    const int64_t written = writeAll(port, lots, pieceSize);
    const qint64 returnedAtMs = msSince(start);
    unplug.join();

    QCOMPARE(written, int64_t(-1));
    // Still blocked when the hang-up came, and back soon after it.
    QVERIFY2(returnedAtMs >= hangUpAtMs && returnedAtMs < hangUpAtMs + kAtOnceMs,
             qPrintable(QStringLiteral("%1 ms, hang-up at %2 ms").arg(returnedAtMs).arg(hangUpAtMs.load())));
    QVERIFY(!port.isOpen());
}

// The sender thread waits for the receiver's "C" while the GUI thread writes a
// CR LF on the same port.
void TestSerialPort::writerNotHeldUpByLongRead()
{
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, kLongTimeoutMs));

    std::atomic<int64_t> readResult { -5 };
    char received = 0;
    const auto start = Clock::now();
    std::thread sender([&] { readResult = port.read(&received, 1); });

    sleepMs(100);
    qint64 slowestWrite = 0;
    for (int i = 0; i < 5; ++i) {
        const auto writeStart = Clock::now();
        QCOMPARE(port.write("\r\n", 2), int64_t(2));
        slowestWrite = std::max(slowestWrite, msSince(writeStart));
        sleepMs(20);
    }
    QCOMPARE(peer.receive(10), QByteArray("\r\n\r\n\r\n\r\n\r\n"));
    QVERIFY(peer.send("C"));
    sender.join();

    QVERIFY2(slowestWrite < kAtOnceMs, qPrintable(QString::number(slowestWrite)));
    QCOMPARE(readResult.load(), int64_t(1));
    QCOMPARE(received, 'C');
    QVERIFY2(msSince(start) < kLongTimeoutMs - kAtOnceMs, "the read did not return when its byte came");
}

void TestSerialPort::idleHookRunsOnItsThreadOnly_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<bool>("otherThread");
    QTest::addColumn<bool>("hookUsesPort");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("leastRuns"); // on the hook's thread
    // A dozen slices of 50 ms.
    QTest::newRow("read on the hook's thread") << int(OpRead) << false << false << 600 << 3;
    QTest::newRow("readLine on the hook's thread") << int(OpReadLine) << false << false << 600 << 3;
    QTest::newRow("hook that uses the port itself") << int(OpRead) << false << true << 600 << 3;
    QTest::newRow("read on another thread") << int(OpRead) << true << false << 600 << 0;
    // A caller that reads again at once must not go two slices without the hook.
    QTest::newRow("read timing out within one slice") << int(OpRead) << false << false << 30 << 1;
    QTest::newRow("readLine timing out within one slice") << int(OpReadLine) << false << false << 30 << 1;
}

void TestSerialPort::idleHookRunsOnItsThreadOnly()
{
    QFETCH(int, operation);
    QFETCH(bool, otherThread);
    QFETCH(bool, hookUsesPort);
    QFETCH(int, timeoutMs);
    QFETCH(int, leastRuns);
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port;
    QVERIFY(openOn(port, peer, timeoutMs));
    hookCalls = 0;
    hookTouchesPort = hookUsesPort ? &port : nullptr;
    idle::setHook(countingHook);

    int64_t result = -5;
    if (otherThread)
        std::thread([&] { result = perform(port, Operation(operation)); }).join();
    else
        result = perform(port, Operation(operation));

    QCOMPARE(result, int64_t(0));
    if (otherThread)
        QCOMPARE(hookCalls.load(), 0);
    else
        QVERIFY2(hookCalls.load() >= leastRuns, qPrintable(QString::number(hookCalls.load())));
}

void TestSerialPort::settingsApplied_data()
{
    QTest::addColumn<bool>("whileOpen");
    QTest::addColumn<int>("flow");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("speed");

    QTest::newRow("flow off") << false << int(FLOW_OFF) << int(STOP_1) << int(BAUD115200) << int(B115200);
    QTest::newRow("hardware flow") << false << int(FLOW_HARDWARE) << int(STOP_1) << int(BAUD115200) << int(B115200);
    QTest::newRow("xon/xoff flow") << false << int(FLOW_XONXOFF) << int(STOP_1) << int(BAUD115200) << int(B115200);
    QTest::newRow("two stop bits") << false << int(FLOW_OFF) << int(STOP_2) << int(BAUD115200) << int(B115200);
    QTest::newRow("9600 baud") << false << int(FLOW_OFF) << int(STOP_1) << int(BAUD9600) << int(B9600);
    QTest::newRow("flow off while open") << true << int(FLOW_OFF) << int(STOP_1) << int(BAUD115200) << int(B115200);
    QTest::newRow("xon/xoff while open") << true << int(FLOW_XONXOFF) << int(STOP_2) << int(BAUD57600) << int(B57600);
}

void TestSerialPort::settingsApplied()
{
    QFETCH(bool, whileOpen);
    QFETCH(int, flow);
    QFETCH(int, stopBits);
    QFETCH(int, baudRate);
    QFETCH(int, speed);
    PtyPeer peer(PtyPeer::Line::SystemDefault);
    cSerialPort port(peer.path); // hardware flow control until told otherwise
    if (whileOpen)
        QVERIFY(port.open(ReadWrite | Unbuffered));
    port.setParity(PAR_NONE);
    port.setDataBits(DATA_8);
    port.setStopBits(StopBitsType(stopBits));
    port.setFlowControl(FlowType(flow));
    port.setBaudRate(BaudRateType(baudRate));
    if (!whileOpen)
        QVERIFY(port.open(ReadWrite | Unbuffered));

    termios t {};
    QCOMPARE(::tcgetattr(peer.slaveFd(), &t), 0);
    QCOMPARE(t.c_lflag & tcflag_t(ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(t.c_oflag & tcflag_t(OPOST), tcflag_t(0));
    QCOMPARE(t.c_iflag & tcflag_t(ICRNL | INLCR | IGNCR | ISTRIP), tcflag_t(0));
    // A pseudo-terminal always keeps 8 data bits without parity, so only the
    // settings below can show a fault here.
    QCOMPARE(t.c_cflag & tcflag_t(CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    QCOMPARE(bool(t.c_cflag & CSTOPB), stopBits == STOP_2);
    QCOMPARE(bool(t.c_cflag & CRTSCTS), flow == FLOW_HARDWARE);
    QCOMPARE(t.c_iflag & tcflag_t(IXON | IXOFF), flow == FLOW_XONXOFF ? tcflag_t(IXON | IXOFF) : tcflag_t(0));
    QCOMPARE(int(::cfgetospeed(&t)), speed);
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "test_serialport.moc"
