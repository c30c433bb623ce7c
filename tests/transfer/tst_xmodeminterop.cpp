// The sender against an XMODEM receiver nobody here wrote: lrzsz's rx with CRC,
// which takes 1K blocks. rx wants a terminal on its standard input and output and
// our port opens a tty path, so each gets the slave of its own pty and a relay
// thread copies between the two masters.

#include "ptypair.h"

#include "link/serialport.h"
#include "transfer/xmodem.h"

#include <QtTest>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

constexpr int kTransferEndMs = 60000;
constexpr int kReceiverEndMs = 15000;

class PtyRelay
{
public:
    PtyRelay(int first, int second)
        : first(first)
        , second(second)
    {
        thread = std::thread([this] { run(); });
    }
    ~PtyRelay()
    {
        stopping = true;
        thread.join();
    }

private:
    void run()
    {
        while (!stopping) {
            pollfd fds[2] = { { first, POLLIN, 0 }, { second, POLLIN, 0 } };
            if (::poll(fds, 2, 20) <= 0)
                continue;
            copy(first, second);
            copy(second, first);
        }
    }
    static void copy(int from, int to)
    {
        char buffer[4096];
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        for (ssize_t done = 0; got > 0 && done < got;) {
            const ssize_t put = ::write(to, buffer + done, std::size_t(got - done));
            if (put > 0) {
                done += put;
            } else {
                pollfd fd { to, POLLOUT, 0 };
                ::poll(&fd, 1, 20);
            }
        }
    }

    int first;
    int second;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// Random-looking bytes that do not end in the padding byte, so that trimming
// the padding from what rx stored gives back exactly the file.
QByteArray fileContents(int size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 987654321u;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    if (bytes.endsWith('\x1A'))
        bytes[size - 1] = 'x';
    return bytes;
}

QByteArray withoutPadding(QByteArray bytes)
{
    while (bytes.endsWith('\x1A'))
        bytes.chop(1);
    return bytes;
}

} // namespace

class XmodemInteropTest : public QObject
{
    Q_OBJECT

private slots:
    void lrzszReceivesFile_data();
    void lrzszReceivesFile();
};

void XmodemInteropTest::lrzszReceivesFile_data()
{
    QTest::addColumn<int>("size");

    QTest::newRow("1 byte") << 1;
    QTest::newRow("exactly 1024 bytes") << 1024;
    QTest::newRow("300 blocks") << 300 * 1024;
}

void XmodemInteropTest::lrzszReceivesFile()
{
    QFETCH(int, size);
    const QString rx = QStandardPaths::findExecutable(QStringLiteral("rx"));
    if (rx.isEmpty())
        QSKIP("lrzsz's rx is not installed (Debian package lrzsz); interoperability not checked");
    xmodemRestoreDefaults();

    QTemporaryDir dir;
    const QByteArray contents = fileContents(size);
    const QString imagePath = dir.filePath(QStringLiteral("image.img"));
    QFile image(imagePath);
    QVERIFY(image.open(QIODevice::WriteOnly) && image.write(contents) == size);
    image.close();
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));

    PtyPair receiverSide;
    PtyPair senderSide;
    QVERIFY(receiverSide.open() && senderSide.open());
    PtyRelay relay(receiverSide.master(), senderSide.master());
    cSerialPort port(senderSide.slavePath().toStdString(), Polling);
    port.setFlowControl(FLOW_OFF);
    QVERIFY(port.open(ReadWrite | Unbuffered));

    QProcess receiver;
    receiver.setWorkingDirectory(dir.filePath(QStringLiteral("out")));
    receiver.setStandardInputFile(receiverSide.slavePath());
    receiver.setStandardOutputFile(receiverSide.slavePath());
    // A relative name: rx's default restricted mode refuses absolute paths.
    receiver.start(rx, { QStringLiteral("-c"), QStringLiteral("-q"), QStringLiteral("received.img") });
    QVERIFY2(receiver.waitForStarted(5000), qPrintable(receiver.errorString()));

    cXmodem1KSend sender(imagePath.toStdString(), &port);
    sender.waitForStart = true;
    sender.start();
    QVERIFY(sender.wait(QDeadlineTimer(kTransferEndMs)));
    QVERIFY(receiver.waitForFinished(kReceiverEndMs));

    QCOMPARE(sender.status.load(), qint32(cXmodem1KSend::Complete));
    QCOMPARE(receiver.exitCode(), 0);
    QFile received(dir.filePath(QStringLiteral("out/received.img")));
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(withoutPadding(received.readAll()), contents);
}

QTEST_GUILESS_MAIN(XmodemInteropTest)
#include "tst_xmodeminterop.moc"
