// The sender thread against the test's own receiver over a real pty: whole
// transfers, every kind of answer to a block, stray bytes ahead of an answer, a
// file that changes while it is sent, the endings that send nothing, the wait
// for the receiver's "C", a stop, a line that goes away, and a new transfer
// started the moment the last one has ended. Every case
// also checks on cleanup that the sender gave the port back with the time-out
// its owner had set, whichever way the transfer ended.

#include "ptypair.h"
#include "xmodemreceiver.h"

#include "link/serialport.h"
#include "transfer/xmodem.h"

#include <QLoggingCategory>
#include <QtTest>

#include <memory>

namespace {

constexpr int kSenderEndMs = 20000; // far beyond any case here; a hang fails the test
// The owner's line reads use their own time-out; no setting of the sender has this value.
constexpr long kOwnerTimeoutMs = 777;
// A stop or a hang-up is noticed within one read of the answer (a second here),
// then eight CANs and a short drain: a second or two, stretched by a loaded
// machine. A sender that missed it would wait out its ten tries of a block (ten
// seconds) or the receiver's start (a minute), well beyond this bound.
constexpr qint64 kEndsWithinMs = 8000;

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

QVector<int> numbersOf(const QVector<ReceivedBlock> &blocks)
{
    QVector<int> numbers;
    for (const ReceivedBlock &block : blocks)
        numbers.append(block.number);
    return numbers;
}

// Stores its final status like every run, then lingers before run() returns
// (until released, at most lingerMs): the moment in which an owner that reacts
// at once to the status starts the next transfer.
class LingeringSender : public cXmodem1KSend
{
public:
    LingeringSender(const std::string &fileName, cSerialPort *port, int lingerMs)
        : cXmodem1KSend(fileName, port)
        , lingerMs(lingerMs)
    {
    }
    ~LingeringSender() override
    {
        // run() must not outlive this part of the object.
        requestInterruption();
        released.release();
        wait(QDeadlineTimer(kSenderEndMs));
    }

    QSemaphore released;

protected:
    void run() override
    {
        cXmodem1KSend::run();
        released.tryAcquire(1, lingerMs);
    }

private:
    int lingerMs;
};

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
    void strayByteBeforeAnswer_data();
    void strayByteBeforeAnswer();
    void lateAnswerKeepsBlocksPaired_data();
    void lateAnswerKeepsBlocksPaired();
    void fileChangesWhileSent_data();
    void fileChangesWhileSent();
    void answersToEndOfTransmission_data();
    void answersToEndOfTransmission();
    void endsWithoutSending_data();
    void endsWithoutSending();
    void waitsForReceiverStart_data();
    void waitsForReceiverStart();
    void stopCancelsReceiver_data();
    void stopCancelsReceiver();
    void hangUpEndsTransfer_data();
    void hangUpEndsTransfer();
    void startsRightAfterPreviousRun_data();
    void startsRightAfterPreviousRun();

private:
    [[nodiscard]] bool openLink();
    [[nodiscard]] QString writeFile(const QByteArray &contents, const QString &name = QStringLiteral("image.img"));
    [[nodiscard]] bool runToEnd(cXmodem1KSend &sender);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<cSerialPort> port;
    // The run's pacing each case hands its sender.
    XmodemSettings pacing;
};

void XmodemSendTest::initTestCase()
{
    // The sender's diagnostics are traces, off unless asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("ais.wire.debug=true"));
    previousHandler = qInstallMessageHandler(recordDiagnostics);
}

void XmodemSendTest::init()
{
    // Long enough for a receiver thread on a busy machine; the cases where the
    // receiver stays silent shorten it.
    pacing = XmodemSettings();
    pacing.readTimeoutMs = 1000;
    dir = std::make_unique<QTemporaryDir>();
    QMutexLocker locker(&diagnosticsLock);
    diagnostics.clear();
}

void XmodemSendTest::cleanup()
{
    if (port)
        QCOMPARE(port->settings().timeoutMs, kOwnerTimeoutMs);
    port.reset();
    pty.reset();
    dir.reset();
}

bool XmodemSendTest::openLink()
{
    pty = std::make_unique<PtyPair>();
    if (!pty->open())
        return false;
    port = std::make_unique<cSerialPort>(pty->slavePath().toStdString());
    port->setFlowControl(FLOW_OFF);
    port->setTimeout(kOwnerTimeoutMs);
    return port->open(ReadWrite | Unbuffered);
}

QString XmodemSendTest::writeFile(const QByteArray &contents, const QString &name)
{
    const QString path = dir->filePath(name);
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
    QTest::addColumn<QString>("fileName");

    const QString plain = QStringLiteral("image.img");
    QTest::newRow("1 byte, one padded block") << 1 << false << -1 << plain;
    QTest::newRow("exactly 1024 bytes, one block") << 1024 << false << -1 << plain;
    QTest::newRow("1025 bytes, padded second block") << 1025 << false << 99 << plain;
    QTest::newRow("EOT answered with NAK gets a second EOT") << 1024 << true << -1 << plain;
    QTest::newRow("300 blocks, numbers wrap past 255") << 300 * 1024 << false << 1 << plain;
    // The owner hands the path over as UTF-8 (QString::toStdString).
    QTest::newRow("file name beyond ASCII")
        << 2000 << false << 51 << QStringLiteral("bild-\u00e4\u00f6\u00fc-\u00df.img");
}

void XmodemSendTest::sendsWholeFile()
{
    QFETCH(int, size);
    QFETCH(bool, nakFirstEot);
    QFETCH(int, progressAfterFirstBlock);
    QFETCH(QString, fileName);
    QVERIFY(openLink());
    const QByteArray contents = fileContents(size);
    const QString path = writeFile(contents, fileName);
    QVERIFY(!path.isEmpty());
    cXmodem1KSend sender(path.toStdString(), port.get());
    sender.settings = pacing;
    XmodemReceiver::Script script;
    script.eotAnswers = nakFirstEot ? "N" : "";
    XmodemReceiver receiver(*pty, script, &sender.progress);
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(sender.status.load(), XmodemStatus::Complete);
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

    const int timeout = int(XmodemStatus::Timeout);
    const int complete = int(XmodemStatus::Complete);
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
    pacing.readTimeoutMs = readTimeoutMs;
    QVERIFY(openLink());
    const QByteArray contents = fileContents(1024);
    cXmodem1KSend sender(writeFile(contents).toStdString(), port.get());
    sender.settings = pacing;
    XmodemReceiver::Script script;
    script.answers = answers;
    XmodemReceiver receiver(*pty, script);
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(int(sender.status.load()), int(status));
    const bool complete = status == int(XmodemStatus::Complete);
    QCOMPARE(sender.progress.load(), complete ? 100 : 0);
    QCOMPARE(receiver.blocks.size(), attempts);
    for (const ReceivedBlock &block : receiver.blocks) {
        QCOMPARE(block.number, 1);
        QVERIFY(block.crcOk);
        QCOMPARE(block.data, contents);
    }
    QCOMPARE(receiver.cans, cans);
    QCOMPARE(receiver.eots, complete ? 1 : 0);
    QCOMPARE(sender.settings.writePieceSize, pieceSizeAfter);
    QVERIFY2(diagnosticSeen(diagnostic), qPrintable(diagnostic));
    // What the log will give as the reason for the retry.
    QCOMPARE(sender.failureReason,
             complete ? std::string() : std::string("block 1 not acknowledged after 10 attempts (time-out)"));
}

// A byte that is no answer (line noise, a late "C") comes shortly before the
// real ACK. Taken for the answer, it earns a resend that the receiver
// acknowledges as well, and from then on every ACK the sender reads belongs to
// the block before: a NAK of the last block is then read as the answer to the
// EOT, and the transfer ends complete without that block.
void XmodemSendTest::strayByteBeforeAnswer_data()
{
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QVector<int>>("arrivals"); // block numbers in the order the receiver got them
    QTest::addColumn<QString>("diagnostic");

    QTest::newRow("\"C\" before the ACK of block 1")
        << QByteArray("cAA") << QVector<int> { 1, 2, 3 } << QStringLiteral("Unexpected response:C 0x43");
    QTest::newRow("0x00 before the ACK of block 2")
        << QByteArray("AzA") << QVector<int> { 1, 2, 3 } << QStringLiteral("Unexpected response: 0x00");
    QTest::newRow("X before the ACK of the last block")
        << QByteArray("AAx") << QVector<int> { 1, 2, 3 } << QStringLiteral("Unexpected response:X 0x58");
    QTest::newRow("stray byte before the ACK of block 1, last block NAKed once")
        << QByteArray("xANA") << QVector<int> { 1, 2, 3, 3 } << QStringLiteral("XMODEM NAK 3");
}

void XmodemSendTest::strayByteBeforeAnswer()
{
    QFETCH(QByteArray, answers);
    QFETCH(QVector<int>, arrivals);
    QFETCH(QString, diagnostic);
    QVERIFY(openLink());
    const QByteArray contents = fileContents(3 * 1024 - 100);
    cXmodem1KSend sender(writeFile(contents).toStdString(), port.get());
    sender.settings = pacing;
    XmodemReceiver::Script script;
    script.answers = answers;
    XmodemReceiver receiver(*pty, script);
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(sender.status.load(), XmodemStatus::Complete);
    QCOMPARE(numbersOf(receiver.blocks), arrivals);
    QCOMPARE(receiver.payload(), paddedToBlocks(contents));
    QCOMPARE(receiver.eots, 1);
    QCOMPARE(receiver.cans, 0);
    QCOMPARE(receiver.strayBytes, 0);
    QVERIFY2(diagnosticSeen(diagnostic), qPrintable(diagnostic));
}

// A receiver busy after a block (erasing flash) answers it only once the sender
// has sent it again, and acknowledges the copy as well. Taken for the copy's
// answer, the late ACK would leave the copy's ACK to be read as the next
// block's, and from then on every answer would belong to the block before: the
// last block's NAK, read as the EOT's answer, would end the transfer complete
// without that block.
void XmodemSendTest::lateAnswerKeepsBlocksPaired_data()
{
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QVector<int>>("arrivals"); // block numbers in the order the receiver got them
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");

    const int complete = int(XmodemStatus::Complete);
    QTest::newRow("block 1 answered after its copy went out, last block NAKed once")
        << QByteArray("LAAAANA") << QVector<int> { 1, 1, 2, 3, 4, 5, 5 } << complete << QString();
    QTest::newRow("block 3 answered after its copy went out, last block NAKed once")
        << QByteArray("AALAANA") << QVector<int> { 1, 2, 3, 3, 4, 5, 5 } << complete << QString();
    // The copy's ACK too comes only once the next block goes out, and the
    // answers slip one block behind: the last block's own answer, still to come
    // when the sender has read an ACK for it, shows it before the EOT goes out.
    QTest::newRow("block 2 and its copy answered late, last block NAKed")
        << QByteArray("ALLAAN") << QVector<int> { 1, 2, 2, 3, 4, 5 } << int(XmodemStatus::Timeout)
        << QStringLiteral("an answer came after the last block's: answers and blocks out of step");
}

void XmodemSendTest::lateAnswerKeepsBlocksPaired()
{
    QFETCH(QByteArray, answers);
    QFETCH(QVector<int>, arrivals);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QVERIFY(openLink());
    const QByteArray contents = fileContents(5 * 1024 - 100);
    cXmodem1KSend sender(writeFile(contents).toStdString(), port.get());
    sender.settings = pacing;
    XmodemReceiver::Script script;
    script.answers = answers;
    XmodemReceiver receiver(*pty, script);
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(int(sender.status.load()), int(status));
    QCOMPARE(numbersOf(receiver.blocks), arrivals);
    QCOMPARE(QString::fromStdString(sender.failureReason), reason);
    QCOMPARE(receiver.strayBytes, 0);
    if (status == int(XmodemStatus::Complete)) {
        QCOMPARE(receiver.keptImage(), paddedToBlocks(contents));
        // A second EOT would reach the device ahead of the next command.
        QCOMPARE(receiver.eots, 1);
        QCOMPARE(receiver.cans, 0);
        return;
    }
    QCOMPARE(receiver.eots, 0);
    QCOMPARE(receiver.cans, 8);
}

void XmodemSendTest::fileChangesWhileSent_data()
{
    QTest::addColumn<int>("sizeChange"); // once block 1 has arrived
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("eots");
    QTest::addColumn<int>("cans");
    QTest::addColumn<QString>("reason");

    // The padding of the short last block must not stand in for the missing bytes.
    QTest::newRow("shrinks by less than a block")
        << -200 << int(XmodemStatus::FileError) << 0 << 8 << QStringLiteral("the file could not be read to its end");
    // What was measured goes out; the receiver would not expect the rest anyway.
    QTest::newRow("grows by more than a block") << 1500 << int(XmodemStatus::Complete) << 1 << 0 << QString();
}

void XmodemSendTest::fileChangesWhileSent()
{
    QFETCH(int, sizeChange);
    QFETCH(int, status);
    QFETCH(int, eots);
    QFETCH(int, cans);
    QFETCH(QString, reason);
    QVERIFY(openLink());
    // Larger than what the file reads ahead (16 KiB), so that the sender reads
    // past the change.
    const QByteArray contents = fileContents(40 * 1024);
    const QString path = writeFile(contents);
    cXmodem1KSend sender(path.toStdString(), port.get());
    sender.settings = pacing;
    XmodemReceiver::Script script;
    // Before block 1 is acknowledged, so before the sender reads block 2.
    script.onBlock = [path, newSize = contents.size() + sizeChange](int received) {
        if (received == 1)
            QFile::resize(path, newSize);
    };
    XmodemReceiver receiver(*pty, script);
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(int(sender.status.load()), int(status));
    QCOMPARE(receiver.blocks.size(), 40);
    QCOMPARE(receiver.eots, eots);
    QCOMPARE(receiver.cans, cans);
    QCOMPARE(QString::fromStdString(sender.failureReason), reason);
    if (status == int(XmodemStatus::Complete))
        QCOMPARE(receiver.payload(), contents);
}

// The end of the transfer counts only once the receiver has acknowledged it: a
// receiver that never saw the EOT goes on waiting for blocks and drops the
// image when it gives up.
void XmodemSendTest::answersToEndOfTransmission_data()
{
    QTest::addColumn<QByteArray>("eotAnswers");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("eots");
    QTest::addColumn<int>("cans");
    QTest::addColumn<QString>("diagnostic");
    QTest::addColumn<QString>("reason"); // what the log gives for the retry

    const int timeout = int(XmodemStatus::Timeout);
    const int complete = int(XmodemStatus::Complete);
    QTest::newRow("EOT lost once, sent again")
        << QByteArray("S") << complete << 2 << 0 << QStringLiteral("No ACK to EOT, attempt 1") << QString();
    QTest::newRow("EOT answered with another byte only, sent again")
        << QByteArray("X") << complete << 2 << 0 << QStringLiteral("No ACK to EOT, attempt 1") << QString();
    QTest::newRow("stray byte before the EOT's ACK, one EOT")
        << QByteArray("x") << complete << 1 << 0 << QStringLiteral("Unexpected response:X 0x58") << QString();
    QTest::newRow("EOT answered with NAK three times")
        << QByteArray("NNN") << complete << 4 << 0 << QStringLiteral("EOT NAK") << QString();
    QTest::newRow("EOT never acknowledged")
        << QByteArray("SSSSSSSSSS") << timeout << 10 << 8 << QStringLiteral("No ACK to EOT, attempt 10")
        << QStringLiteral("end of transmission not acknowledged after 10 attempts (time-out)");
}

void XmodemSendTest::answersToEndOfTransmission()
{
    QFETCH(QByteArray, eotAnswers);
    QFETCH(int, status);
    QFETCH(int, eots);
    QFETCH(int, cans);
    QFETCH(QString, diagnostic);
    QFETCH(QString, reason);
    pacing.readTimeoutMs = 200;
    QVERIFY(openLink());
    const QByteArray contents = fileContents(1500);
    cXmodem1KSend sender(writeFile(contents).toStdString(), port.get());
    sender.settings = pacing;
    XmodemReceiver::Script script;
    script.eotAnswers = eotAnswers;
    XmodemReceiver receiver(*pty, script);
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(int(sender.status.load()), int(status));
    QCOMPARE(receiver.blocks.size(), 2);
    QCOMPARE(receiver.payload(), paddedToBlocks(contents));
    QCOMPARE(receiver.eots, eots);
    QCOMPARE(receiver.cans, cans);
    QVERIFY2(diagnosticSeen(diagnostic), qPrintable(diagnostic));
    QCOMPARE(QString::fromStdString(sender.failureReason), reason);
}

void XmodemSendTest::endsWithoutSending_data()
{
    QTest::addColumn<QString>("file"); // "missing", "empty" or "data"
    QTest::addColumn<QString>("portState"); // "open", "closed" or "none"
    QTest::addColumn<int>("status");

    QTest::newRow("file missing") << QStringLiteral("missing") << QStringLiteral("open")
                                  << int(XmodemStatus::FileError);
    QTest::newRow("empty file") << QStringLiteral("empty") << QStringLiteral("open") << int(XmodemStatus::PortError);
    QTest::newRow("port closed") << QStringLiteral("data") << QStringLiteral("closed") << int(XmodemStatus::PortError);
    QTest::newRow("no port") << QStringLiteral("data") << QStringLiteral("none") << int(XmodemStatus::PortError);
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
    sender.settings = pacing;
    XmodemReceiver receiver(*pty, XmodemReceiver::Script());
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(int(sender.status.load()), int(status));
    QCOMPARE(sender.progress.load(), 0);
    QCOMPARE(receiver.totalBytes, qint64(0));
}

void XmodemSendTest::waitsForReceiverStart_data()
{
    QTest::addColumn<QByteArray>("chatter");
    QTest::addColumn<bool>("sendStart");
    QTest::addColumn<int>("chatterEveryMs");
    QTest::addColumn<int>("status");

    const QByteArray lines("\r\n\x06\x15$PQVM,FTA,1*1B\r\n");
    // An ACK or NAK left over on the line must not be taken for the answer to block 1.
    QTest::newRow("chatter before C is dropped") << lines << true << 0 << int(XmodemStatus::Complete);
    QTest::newRow("receiver never starts") << QByteArray() << false << 0 << int(XmodemStatus::Timeout);
    // Each line ends a read early, so the wait ends with only milliseconds of
    // time-out left on the port, which cleanup() finds if it is not put back.
    QTest::newRow("receiver chatters lines and never starts")
        << QByteArray("!AIVDO,1,1,,A,B5NU=J@0005Wf=5<ru9Qwp`5kP06,0*33\r\ngarbage\r\n") << false << 20
        << int(XmodemStatus::Timeout);
}

void XmodemSendTest::waitsForReceiverStart()
{
    QFETCH(QByteArray, chatter);
    QFETCH(bool, sendStart);
    QFETCH(int, chatterEveryMs);
    QFETCH(int, status);
    pacing.startTimeoutMs = 400;
    QVERIFY(openLink());
    const QByteArray contents = fileContents(2000);
    cXmodem1KSend sender(writeFile(contents).toStdString(), port.get());
    sender.settings = pacing;
    sender.waitForStart = true;
    XmodemReceiver::Script script;
    script.sendStart = sendStart;
    script.chatterBeforeStart = chatter;
    script.chatterEveryMs = chatterEveryMs;
    XmodemReceiver receiver(*pty, script);
    receiver.start();

    QVERIFY(runToEnd(sender));
    receiver.finish();

    QCOMPARE(int(sender.status.load()), int(status));
    QCOMPARE(receiver.bytesBeforeStart, 0);
    if (sendStart) {
        QCOMPARE(receiver.payload(), paddedToBlocks(contents));
        QCOMPARE(receiver.strayBytes, 0);
    } else {
        QCOMPARE(receiver.totalBytes, qint64(0));
        QCOMPARE(sender.failureReason, std::string("no start (\"C\") from the receiver within 400 ms"));
    }
}

void XmodemSendTest::stopCancelsReceiver_data()
{
    QTest::addColumn<QString>("stopDuring"); // "blocks", "start" (the wait for "C") or "end" (the EOT's answer)
    QTest::addColumn<int>("chatterEveryMs"); // while the sender waits for "C"

    const QString blocks = QStringLiteral("blocks");
    const QString start = QStringLiteral("start");
    QTest::newRow("while blocks go out") << blocks << 0;
    QTest::newRow("while it waits for C, silent receiver") << start << 0;
    QTest::newRow("while it waits for C, chattering receiver") << start << 20;
    QTest::newRow("while it waits for the EOT's ACK") << QStringLiteral("end") << 0;
}

// The owner stops the sender when the dialog goes away; the receiver must learn
// of it (eight CANs), and the stop must not hold the dialog for long.
void XmodemSendTest::stopCancelsReceiver()
{
    QFETCH(QString, stopDuring);
    QFETCH(int, chatterEveryMs);
    const bool waitForStart = stopDuring == QLatin1String("start");
    const bool atEnd = stopDuring == QLatin1String("end");
    QVERIFY(openLink());
    // Slow acknowledgements stretch 300 blocks over several seconds, longer than
    // the stop is allowed to take; one block reaches the end at once.
    cXmodem1KSend sender(writeFile(fileContents(atEnd ? 1024 : 300 * 1024)).toStdString(), port.get());
    sender.settings = pacing;
    sender.waitForStart = waitForStart;
    XmodemReceiver::Script script;
    script.ackDelayMs = 20;
    script.chatterBeforeStart = "$PQVM,FTA,1*1B\r\n";
    script.chatterEveryMs = chatterEveryMs;
    if (atEnd)
        script.eotAnswers = "SSSSSSSSSS";
    XmodemReceiver receiver(*pty, script);
    receiver.start();
    sender.start();
    if (waitForStart)
        QTest::qWait(200); // the stop may come at any point of the wait; this is merely typical
    else if (atEnd)
        QTRY_VERIFY_WITH_TIMEOUT(diagnosticSeen(QStringLiteral("No ACK to EOT, attempt 1")), 5000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(sender.progress.load() > 0, 5000);

    QElapsedTimer stopping;
    stopping.start();
    QVERIFY(sender.stopAndWait());
    const qint64 stopMs = stopping.elapsed();
    receiver.finish();

    QVERIFY2(stopMs < kEndsWithinMs, qPrintable(QStringLiteral("stop took %1 ms").arg(stopMs)));
    QVERIFY(sender.isFinished());
    QCOMPARE(sender.status.load(), XmodemStatus::Timeout);
    QCOMPARE(sender.failureReason, std::string("stopped"));
    QVERIFY(receiver.blocks.size() < 300);
    QCOMPARE(receiver.cans, 8);
    QCOMPARE(receiver.eots > 0, atEnd);
    if (waitForStart)
        QCOMPARE(receiver.totalBytes, qint64(8)); // the CANs and nothing else
}

void XmodemSendTest::hangUpEndsTransfer_data()
{
    QTest::addColumn<bool>("waitForStart");
    QTest::addColumn<QByteArray>("answers");
    QTest::addColumn<QByteArray>("eotAnswers");
    QTest::addColumn<int>("hangUpBeforeStartMs"); // -1: the answers hang up
    QTest::addColumn<bool>("senderStartsAfterHangUp");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<qint32>("status");
    QTest::addColumn<QString>("reason");

    const qint32 timeout = qint32(XmodemStatus::Timeout);
    QTest::newRow("pulled while blocks go out") << false << QByteArray("AAH") << QByteArray() << -1 << false << 3
                                                << timeout << QStringLiteral("the port has gone (during block 3)");
    QTest::newRow("pulled while the sender waits for the EOT's ACK")
        << false << QByteArray(10, 'A') << QByteArray("H") << -1 << false << 10 << timeout
        << QStringLiteral("the port has gone (at the end of transmission)");
    // Long enough for the sender's thread to be in its wait on a loaded machine.
    QTest::newRow("pulled while the sender waits for C")
        << true << QByteArray() << QByteArray() << 1500 << false << 0 << timeout
        << QStringLiteral("the port failed while waiting for the receiver's start (port gone)");
    QTest::newRow("pulled before the sender starts")
        << true << QByteArray() << QByteArray() << 0 << true << 0 << qint32(XmodemStatus::PortError)
        << QStringLiteral("the port is not open");
}

// A cable pulled during a transfer ends it as Timeout, the outcome the wizard
// answers with a new search for the port and a fresh start, rather than a wait
// for answers that cannot come; the reason says the port has gone. A port that
// has already gone when the sender starts is not open: a port error, at once.
void XmodemSendTest::hangUpEndsTransfer()
{
    QFETCH(bool, waitForStart);
    QFETCH(QByteArray, answers);
    QFETCH(QByteArray, eotAnswers);
    QFETCH(int, hangUpBeforeStartMs);
    QFETCH(bool, senderStartsAfterHangUp);
    QFETCH(int, blocks);
    QFETCH(qint32, status);
    QFETCH(QString, reason);
    QVERIFY(openLink());
    cXmodem1KSend sender(writeFile(fileContents(10 * 1024)).toStdString(), port.get());
    sender.settings = pacing;
    sender.waitForStart = waitForStart;
    XmodemReceiver::Script script;
    script.answers = answers;
    script.eotAnswers = eotAnswers;
    script.hangUpBeforeStartMs = hangUpBeforeStartMs;
    XmodemReceiver receiver(*pty, script);
    receiver.start();
    if (senderStartsAfterHangUp)
        QTRY_VERIFY_WITH_TIMEOUT(receiver.msSinceHangUp() >= 0, 5000);

    QVERIFY(runToEnd(sender));
    const qint64 endedAfterMs = receiver.msSinceHangUp();
    receiver.finish();

    QCOMPARE(int(sender.status.load()), int(status));
    QCOMPARE(QString::fromStdString(sender.failureReason), reason);
    QCOMPARE(receiver.blocks.size(), blocks);
    QVERIFY(endedAfterMs >= 0);
    QVERIFY2(endedAfterMs < kEndsWithinMs,
             qPrintable(QStringLiteral("ended %1 ms after the hang-up").arg(endedAfterMs)));
    QVERIFY(!port->isOpen());
}

void XmodemSendTest::startsRightAfterPreviousRun_data()
{
    QTest::addColumn<int>("lingerMs"); // after the first run has stored its status
    QTest::addColumn<int>("status"); // of the second start
    QTest::addColumn<int>("transfers"); // whole transfers the receiver got
    QTest::addColumn<QString>("reason");

    QTest::newRow("previous run returns a second later: the start is not lost")
        << 1000 << int(XmodemStatus::Complete) << 2 << QString();
    // Released by the test once the second start has given up on it.
    QTest::newRow("previous run does not return: a port error, not Running for ever")
        << kSenderEndMs << int(XmodemStatus::PortError) << 1 << QStringLiteral("the previous transfer has not ended");
}

// The wizard starts the next transfer (a retry, the next file) as soon as it
// sees the last one's final status, which the thread stores just before it
// returns from run().
void XmodemSendTest::startsRightAfterPreviousRun()
{
    QFETCH(int, lingerMs);
    QFETCH(int, status);
    QFETCH(int, transfers);
    QFETCH(QString, reason);
    QVERIFY(openLink());
    const QByteArray contents = fileContents(1500);
    LingeringSender sender(writeFile(contents).toStdString(), port.get(), lingerMs);
    sender.settings = pacing;
    XmodemReceiver receiver(*pty, XmodemReceiver::Script());
    receiver.start();
    sender.startTransfer();
    QTRY_VERIFY_WITH_TIMEOUT(sender.status.load() != XmodemStatus::Running, kSenderEndMs);
    QCOMPARE(sender.status.load(), XmodemStatus::Complete);

    sender.startTransfer();
    QTRY_VERIFY_WITH_TIMEOUT(sender.status.load() != XmodemStatus::Running, kSenderEndMs);
    const qint32 second = qint32(sender.status.load());
    sender.released.release();
    QVERIFY(sender.wait(QDeadlineTimer(kSenderEndMs)));
    receiver.finish();

    QCOMPARE(second, status);
    QCOMPARE(QString::fromStdString(sender.failureReason), reason);
    QCOMPARE(receiver.eots, transfers);
    QCOMPARE(receiver.payload(), paddedToBlocks(contents).repeated(transfers));
}

QTEST_GUILESS_MAIN(XmodemSendTest)
#include "tst_xmodemsend.moc"
