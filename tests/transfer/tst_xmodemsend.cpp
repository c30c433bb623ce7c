// The sender thread against the test's own receiver over a real pty: whole
// transfers, every kind of answer to a block, the endings that send nothing, the
// wait for the receiver's "C", and a stop while blocks are on the way.

#include "ptypair.h"
#include "xmodemreceiver.h"

#include "link/serialport.h"
#include "transfer/xmodem.h"

#include <QtTest>

#include <memory>

namespace {

constexpr int kSenderEndMs = 20000; // far beyond any case here; a hang fails the test

QMutex diagnosticsLock;
QStringList diagnostics;
QtMessageHandler previousHandler = nullptr;

void recordDiagnostics(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("cXmodem1KSend::run"))) {
        QMutexLocker locker(&diagnosticsLock);
        diagnostics.append(message);
        return;
    }
    previousHandler(type, context, message);
}

bool diagnosticSeen(const QString &text)
{
    QMutexLocker locker(&diagnosticsLock);
    return diagnostics.contains(QStringLiteral("cXmodem1KSend::run ") + text);
}

// Bytes that cover every value, protocol bytes included.
QByteArray fileContents(int size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 12345;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = char(state >> 16);
    }
    return bytes;
}

QByteArray paddedToBlocks(const QByteArray &bytes)
{
    const int blocks = (bytes.size() + 1023) / 1024;
    return bytes + QByteArray(blocks * 1024 - bytes.size(), '\x1A');
}

} // namespace

class XmodemSendTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sendsWholeFile_data();
    void sendsWholeFile();
    void answersToBlock_data();
    void answersToBlock();
    void endsWithoutSending_data();
    void endsWithoutSending();
    void waitsForReceiverStart_data();
    void waitsForReceiverStart();
    void stopAndWaitCancelsReceiver();
    void hangUpEndsTransfer();

private:
    [[nodiscard]] bool openLink();
    [[nodiscard]] QString writeFile(const QByteArray &contents);
    [[nodiscard]] bool runToEnd(cXmodem1KSend &sender);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<cSerialPort> port;
};

void XmodemSendTest::initTestCase()
{
    previousHandler = qInstallMessageHandler(recordDiagnostics);
}

void XmodemSendTest::init()
{
    xmodemRestoreDefaults();
    // Long enough for a receiver thread on a busy machine; the cases where the
    // receiver stays silent shorten it.
    xmodemReadTimeoutMs = 1000;
    dir = std::make_unique<QTemporaryDir>();
    QMutexLocker locker(&diagnosticsLock);
    diagnostics.clear();
}

void XmodemSendTest::cleanup()
{
    port.reset();
    pty.reset();
    dir.reset();
    xmodemRestoreDefaults();
}

bool XmodemSendTest::openLink()
{
    pty = std::make_unique<PtyPair>();
    if (!pty->open())
        return false;
    port = std::make_unique<cSerialPort>(pty->slavePath().toStdString(), Polling);
    port->setFlowControl(FLOW_OFF);
    return port->open(ReadWrite | Unbuffered);
}

QString XmodemSendTest::writeFile(const QByteArray &contents)
{
    const QString path = dir->filePath(QStringLiteral("image.img"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return QString();
    return path;
}

bool XmodemSendTest::runToEnd(cXmodem1KSend &sender)
{
    sender.start();
    return sender.wait(QDeadlineTimer(kSenderEndMs));
}

void XmodemSendTest::sendsWholeFile_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("nakFirstEot");
    QTest::addColumn<int>("progressAfterFirstBlock"); // -1: a one-block file

    QTest::newRow("1 byte, one padded block") << 1 << false << -1;
    QTest::newRow("exactly 1024 bytes, one block") << 1024 << false << -1;
    QTest::newRow("1025 bytes, padded second block") << 1025 << false << 99;
    QTest::newRow("EOT answered with NAK gets a second EOT") << 1024 << true << -1;
    QTest::newRow("300 blocks, numbers wrap past 255") << 300 * 1024 << false << 1;
}

void XmodemSendTest::sendsWholeFile()
{
    QFETCH(int, size);
    QFETCH(bool, nakFirstEot);
    QFETCH(int, progressAfterFirstBlock);
    QVERIFY(openLink());
    const QByteArray contents = fileContents(size);
    cXmodem1KSend sender(writeFile(contents).toStdString(), port.get());
    XmodemReceiver::Script script;
    script.nakFirstEot = nakFirstEot;
    XmodemReceiver receiver(*pty, script, &sender.progress);
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(sender.status.load(), qint32(cXmodem1KSend::Complete));
    QCOMPARE(sender.progress.load(), 100);
    const int blocks = (size + 1023) / 1024;
    QCOMPARE(receiver.blocks.size(), blocks);
    for (int i = 0; i < blocks; ++i) {
        QCOMPARE(receiver.blocks.at(i).number, (i + 1) % 256);
        QVERIFY(receiver.blocks.at(i).acknowledged);
    }
    QCOMPARE(receiver.payload(), paddedToBlocks(contents));
    if (progressAfterFirstBlock >= 0)
        QCOMPARE(receiver.blocks.at(1).senderProgress, progressAfterFirstBlock);
    QCOMPARE(receiver.eots, nakFirstEot ? 2 : 1);
    QCOMPARE(receiver.cans, 0);
    QCOMPARE(receiver.strayBytes, 0);
}

void XmodemSendTest::answersToBlock_data()
{
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("cans");
    QTest::addColumn<int>("pieceSizeAfter");
    QTest::addColumn<QString>("diagnostic");
    QTest::addColumn<int>("readTimeoutMs");

    const int timeout = cXmodem1KSend::Timeout;
    const int complete = cXmodem1KSend::Complete;
    QTest::newRow("NAK every attempt") << QByteArray("NNNNNNNNNN") << timeout << 10 << 8 << 1
                                       << QStringLiteral("XMODEM NAK 1") << 1000;
    QTest::newRow("NAK once, then ACK") << QByteArray("NA") << complete << 2 << 0 << 16
                                        << QStringLiteral("XMODEM NAK 1") << 1000;
    QTest::newRow("0x00 counts as no answer")
        << QByteArray("ZA") << complete << 2 << 0 << 32 << QStringLiteral("No Response to packet 1") << 1000;
    QTest::newRow("silence, then ACK") << QByteArray("SA") << complete << 2 << 0 << 32
                                       << QStringLiteral("No Response to packet 1") << 200;
    QTest::newRow("unexpected byte, then ACK")
        << QByteArray("XA") << complete << 2 << 0 << 32 << QStringLiteral("Unexpected response:X 0x58") << 1000;
    QTest::newRow("silent receiver") << QByteArray("SSSSSSSSSS") << timeout << 10 << 8 << 32
                                     << QStringLiteral("No Response to packet 1") << 200;
}

void XmodemSendTest::answersToBlock()
{
    QFETCH(QByteArray, answers);
    QFETCH(int, status);
    QFETCH(int, attempts);
    QFETCH(int, cans);
    QFETCH(int, pieceSizeAfter);
    QFETCH(QString, diagnostic);
    QFETCH(int, readTimeoutMs);
    xmodemReadTimeoutMs = readTimeoutMs;
    QVERIFY(openLink());
    const QByteArray contents = fileContents(1024);
    cXmodem1KSend sender(writeFile(contents).toStdString(), port.get());
    XmodemReceiver::Script script;
    script.answers = answers;
    XmodemReceiver receiver(*pty, script);
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(sender.status.load(), status);
    const bool complete = status == cXmodem1KSend::Complete;
    QCOMPARE(sender.progress.load(), complete ? 100 : 0);
    QCOMPARE(receiver.blocks.size(), attempts);
    for (const ReceivedBlock &block : receiver.blocks) {
        QCOMPARE(block.number, 1);
        QVERIFY(block.crcOk);
        QCOMPARE(block.data, contents);
    }
    QCOMPARE(receiver.cans, cans);
    QCOMPARE(receiver.eots, complete ? 1 : 0);
    QCOMPARE(xmodemWritePieceSize.load(), pieceSizeAfter);
    QVERIFY2(diagnosticSeen(diagnostic), qPrintable(diagnostic));
}

void XmodemSendTest::endsWithoutSending_data()
{
    QTest::addColumn<QString>("file"); // "missing", "empty" or "data"
    QTest::addColumn<QString>("portState"); // "open", "closed" or "none"
    QTest::addColumn<int>("status");

    QTest::newRow("file missing") << QStringLiteral("missing") << QStringLiteral("open")
                                  << int(cXmodem1KSend::FileError);
    QTest::newRow("empty file") << QStringLiteral("empty") << QStringLiteral("open") << int(cXmodem1KSend::PortError);
    QTest::newRow("port closed") << QStringLiteral("data") << QStringLiteral("closed") << int(cXmodem1KSend::PortError);
    QTest::newRow("no port") << QStringLiteral("data") << QStringLiteral("none") << int(cXmodem1KSend::PortError);
}

void XmodemSendTest::endsWithoutSending()
{
    QFETCH(QString, file);
    QFETCH(QString, portState);
    QFETCH(int, status);
    QVERIFY(openLink());
    if (portState == QLatin1String("closed"))
        port->close();
    QString path = writeFile(file == QLatin1String("empty") ? QByteArray() : fileContents(100));
    if (file == QLatin1String("missing"))
        path = dir->filePath(QStringLiteral("no such image.img"));
    cXmodem1KSend sender(path.toStdString(), portState == QLatin1String("none") ? nullptr : port.get());
    XmodemReceiver receiver(*pty, XmodemReceiver::Script());
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(sender.status.load(), status);
    QCOMPARE(sender.progress.load(), 0);
    QCOMPARE(receiver.totalBytes, qint64(0));
}

void XmodemSendTest::waitsForReceiverStart_data()
{
    QTest::addColumn<QByteArray>("chatter");
    QTest::addColumn<bool>("sendStart");
    QTest::addColumn<int>("status");

    // An ACK or NAK left over on the line must not be taken for the answer to block 1.
    QTest::newRow("chatter before C is dropped")
        << QByteArray("\r\n\x06\x15$PQVM,FTA,1*1B\r\n") << true << int(cXmodem1KSend::Complete);
    QTest::newRow("receiver never starts") << QByteArray() << false << int(cXmodem1KSend::Timeout);
}

void XmodemSendTest::waitsForReceiverStart()
{
    QFETCH(QByteArray, chatter);
    QFETCH(bool, sendStart);
    QFETCH(int, status);
    xmodemStartTimeoutMs = 400;
    QVERIFY(openLink());
    const QByteArray contents = fileContents(2000);
    cXmodem1KSend sender(writeFile(contents).toStdString(), port.get());
    sender.waitForStart = true;
    XmodemReceiver::Script script;
    script.sendStart = sendStart;
    script.chatterBeforeStart = chatter;
    XmodemReceiver receiver(*pty, script);
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(sender.status.load(), status);
    QCOMPARE(receiver.bytesBeforeStart, 0);
    if (sendStart) {
        QCOMPARE(receiver.payload(), paddedToBlocks(contents));
        QCOMPARE(receiver.strayBytes, 0);
    } else {
        QCOMPARE(receiver.totalBytes, qint64(0));
        QVERIFY(diagnosticSeen(QStringLiteral("No start from receiver within 400 ms")));
    }
}

void XmodemSendTest::stopAndWaitCancelsReceiver()
{
    // Slow acknowledgements stretch 300 blocks over several seconds, longer than
    // the stop is allowed to take.
    xmodemReadTimeoutMs = 500;
    QVERIFY(openLink());
    cXmodem1KSend sender(writeFile(fileContents(300 * 1024)).toStdString(), port.get());
    XmodemReceiver::Script script;
    script.ackDelayMs = 20;
    XmodemReceiver receiver(*pty, script);
    receiver.start();
    sender.start();
    QTRY_VERIFY_WITH_TIMEOUT(sender.progress.load() > 0, 5000);

    QVERIFY(sender.stopAndWait());
    receiver.finish();

    QVERIFY(sender.isFinished());
    QCOMPARE(sender.status.load(), qint32(cXmodem1KSend::Timeout));
    QVERIFY(receiver.blocks.size() < 300);
    QCOMPARE(receiver.cans, 8);
    QCOMPARE(receiver.eots, 0);
}

void XmodemSendTest::hangUpEndsTransfer()
{
    QVERIFY(openLink());
    cXmodem1KSend sender(writeFile(fileContents(10 * 1024)).toStdString(), port.get());
    XmodemReceiver::Script script;
    script.answers = "AAH";
    XmodemReceiver receiver(*pty, script);
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(sender.status.load(), qint32(cXmodem1KSend::Timeout));
    QCOMPARE(receiver.blocks.size(), 3);
}

QTEST_GUILESS_MAIN(XmodemSendTest)
#include "tst_xmodemsend.moc"
