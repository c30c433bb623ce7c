// The sender against an XMODEM receiver nobody here wrote: lrzsz's rx with CRC,
// which takes 1K blocks. rx wants a terminal on its standard input and output and
// our port opens a tty path, so each gets the slave of its own pty and a relay
// thread copies between the two masters.
//
// rx throws away its terminal input right after it writes each answer ("C",
// ACK, NAK), and only then reads. A device does that in microseconds, long
// before the answer has crossed the cable and the next block has come back.
// Here rx shares two loaded cores with the sender: its own answer wakes the
// relay, which may take its core before it has cleared its input, and then the
// sender's next block (or the resend of a NAKed one, or EOT) is thrown away
// with it. That is a fault of the set-up, not of the sender, so the relay gives
// rx's answers the turnaround of a real line: what the sender writes after an
// answer is passed on once rx waits in its read.

#include "ptypair.h"

#include "link/serialport.h"
#include "transfer/xmodem.h"

#include <QtTest>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int kTransferEndMs = 60000;
constexpr int kReceiverEndMs = 15000;

constexpr int kTurnaroundLimitMs = 2000; // a receiver that keeps running is not waited for

// True while the process runs or waits for a core. For rx after an answer that
// means it has not cleared its input and gone back to its read yet.
bool isRunnable(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false; // gone
    const QByteArray line = stat.readAll();
    const int nameEnd = line.lastIndexOf(')');
    return nameEnd >= 0 && line.mid(nameEnd + 2, 1) == "R";
}

class PtyRelay
{
public:
    // receiverPid: the process whose turnaround the relay waits out.
    PtyRelay(int receiverMaster, int senderMaster, qint64 receiverPid)
        : receiverMaster(receiverMaster)
        , senderMaster(senderMaster)
        , receiverPid(receiverPid)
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
        bool answerPassed = false;
        while (!stopping) {
            pollfd fds[2] = { { receiverMaster, POLLIN, 0 }, { senderMaster, POLLIN, 0 } };
            if (::poll(fds, 2, 20) <= 0)
                continue;
            if (copy(receiverMaster, senderMaster) > 0)
                answerPassed = true;
            // The sender's reply may be under way already, though poll did not see it.
            if (answerPassed) {
                waitForReceiverRead();
                answerPassed = false;
            }
            copy(senderMaster, receiverMaster);
        }
    }
    void waitForReceiverRead()
    {
        QElapsedTimer clock;
        clock.start();
        while (isRunnable(receiverPid) && !clock.hasExpired(kTurnaroundLimitMs))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static ssize_t copy(int from, int to)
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
        return got;
    }

    int receiverMaster;
    int senderMaster;
    qint64 receiverPid;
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
    cSerialPort port(senderSide.slavePath().toStdString());
    port.setFlowControl(FLOW_OFF);
    QVERIFY(port.open(ReadWrite | Unbuffered));

    QProcess receiver;
    receiver.setWorkingDirectory(dir.filePath(QStringLiteral("out")));
    receiver.setStandardInputFile(receiverSide.slavePath());
    receiver.setStandardOutputFile(receiverSide.slavePath());
    // A relative name: rx's default restricted mode refuses absolute paths.
    receiver.start(rx, { QStringLiteral("-c"), QStringLiteral("-q"), QStringLiteral("received.img") });
    QVERIFY2(receiver.waitForStarted(5000), qPrintable(receiver.errorString()));
    // Started after rx, which knows nothing of it: rx's first "C" waits in its
    // terminal until the relay passes it on.
    PtyRelay relay(receiverSide.master(), senderSide.master(), receiver.processId());

    cXmodem1KSend sender(imagePath.toStdString(), &port);
    sender.waitForStart = true;
    sender.start();
    QVERIFY(sender.wait(QDeadlineTimer(kTransferEndMs)));
    QVERIFY(receiver.waitForFinished(kReceiverEndMs));

    QCOMPARE(receiver.exitCode(), 0);
    QFile received(dir.filePath(QStringLiteral("out/received.img")));
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(withoutPadding(received.readAll()), contents);
    // rx acknowledges the EOT and exits at once, and its exit drops what the
    // relay has not yet taken from its terminal: on a loaded machine the sender
    // may never see that last ACK. The transfer then ends as a time-out (it is
    // complete only once its EOT is acknowledged), with every block acknowledged.
    const XmodemStatus status = sender.status.load();
    QVERIFY2(status == XmodemStatus::Complete || (status == XmodemStatus::Timeout && sender.progress.load() == 100),
             qPrintable(QStringLiteral("status %1, progress %2").arg(int(status)).arg(sender.progress.load())));
}

QTEST_GUILESS_MAIN(XmodemInteropTest)
#include "tst_xmodeminterop.moc"
