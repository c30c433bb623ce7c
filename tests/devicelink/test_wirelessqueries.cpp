// The exchanges with the wireless module: the version query, which listens for
// a fixed window per attempt, and the wait for any sentence that precedes a file
// transfer; and how every window of the answers ends on time, the modem's too.

#include "linktesthelpers.h"
#include "tests/support/ptypeer.h"

#include "link/nmea.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace linktest;

namespace {

constexpr int kSlackMs = 3000;
// A window far longer than any case that ends early takes.
constexpr int kLongWindowMs = 10000;

enum class AnswerWindow { VersionQuery, SentenceWait, ModemAnswer };

} // namespace

class TestWirelessQueries : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void queryDevice_data();
    void queryDevice();
    void readSentenceHearsTheHeartbeat();
    void readSentenceOnRawLine_data();
    void readSentenceOnRawLine();
    void windowEndsOnTimeWhateverThePortTimeout_data();
    void windowEndsOnTimeWhateverThePortTimeout();
    void closingLineEndComesBeforeTheFirstBlock();

private:
    LinkFixture link;
};

void TestWirelessQueries::cleanup()
{
    link.stop();
}

void TestWirelessQueries::queryDevice_data()
{
    QTest::addColumn<sim::Options>("device");
    QTest::addColumn<bool>("expectedFound");
    QTest::addColumn<QString>("expectedValue");
    QTest::addColumn<int>("expectedQueries");
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<QStringList>("logBeforeResponse");

    sim::Options silent = SimFixture::fastOptions();
    silent.silent = true;
    // The version's last digit changed in transit ("...00.01"), the checksum
    // left as sent: taken, it would call "180300_01_00_01" up to date.
    sim::Options hitOnce = SimFixture::fastOptions();
    hitOnce.garbledVersionAnswers = 1;
    sim::Options hitEveryTime = SimFixture::fastOptions();
    hitEveryTime.garbledVersionAnswers = 5;
    const QString garbled = QStringLiteral("Answer with a bad checksum: $PQVM,EPV,R,1,S,180300.01.00.01,0*7C");
    // Every attempt listens for its whole window, even after the answer; the
    // first row keeps the real 4000 ms.
    QTest::newRow("answered at once") << SimFixture::fastOptions() << true << QStringLiteral("180300.01.00.00") << 1
                                      << 4000 << QStringList();
    QTest::newRow("silent module") << silent << false << QString() << 5 << 1000 << QStringList();
    // A bad checksum is no answer: the next attempt asks again.
    QTest::newRow("answer with a bad checksum, then a good one")
        << hitOnce << true << QStringLiteral("180300.01.00.00") << 2 << 1000 << QStringList { garbled };
    QTest::newRow("every answer with a bad checksum")
        << hitEveryTime << false << QString() << 5 << 1000
        << (QStringList() << garbled << garbled << garbled << garbled << garbled);
}

void TestWirelessQueries::queryDevice()
{
    QFETCH(sim::Options, device);
    QFETCH(bool, expectedFound);
    QFETCH(QString, expectedValue);
    QFETCH(int, expectedQueries);
    QFETCH(int, windowMs);
    QFETCH(QStringList, logBeforeResponse);
    link.waits.queryWindow = std::chrono::milliseconds(windowMs);
    QVERIFY(link.startWithDevice(device));
    QVERIFY(link.transceiver().openPort().ok);
    const int logBefore = link.logSize();

    QElapsedTimer elapsed;
    elapsed.start();
    const ExchangeResult query = link.transceiver().queryDevice(QString::fromLatin1(kWirelessVersionQuery),
                                                                QString::fromLatin1(kWirelessVersionPrefix));
    const qint64 tookMs = elapsed.elapsed();

    QCOMPARE(query.ok, expectedFound);
    QCOMPARE(QString::fromStdString(query.answer), expectedValue);
    // Each window may overrun by one port time-out (500 ms).
    const int minMs = expectedQueries * windowMs;
    QVERIFY2(tookMs >= minMs && tookMs < minMs + expectedQueries * 500 + kSlackMs,
             QByteArray::number(tookMs).constData());
    QCOMPARE(link.sim.device->transcript().countReceived("$PQVM,EPV,Q,1,,,*39"), expectedQueries);
    QCOMPARE(link.logSince(logBefore),
             logBeforeResponse + QStringList { QStringLiteral("Response: ") + expectedValue });
}

void TestWirelessQueries::readSentenceHearsTheHeartbeat()
{
    sim::Options device = SimFixture::fastOptions();
    device.heartbeatMs = 200;
    QVERIFY(link.startWithDevice(device));
    QVERIFY(link.transceiver().openPort().ok);

    const ExchangeResult sentence = link.transceiver().readSentence();
    QVERIFY(sentence.ok);

    const QByteArray received = QByteArray::fromStdString(sentence.answer);
    QVERIFY2(received.startsWith("!AIVDO,") && received.endsWith("\r\n"), received.constData());
    // The device writes a line before it notes it in its transcript, so the
    // line may be read here first.
    QVERIFY(link.sim.device->transcript().waitForSent(withoutLineEnd(received).toStdString(), 5000));
}

void TestWirelessQueries::readSentenceOnRawLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("laterBytes");
    QTest::addColumn<bool>("expectedOk");
    QTest::addColumn<std::string>("expectedLine");
    QTest::addColumn<bool>("noAppLogged");
    QTest::addColumn<int>("windowMs");
    QTest::addColumn<bool>("waitsItOut");

    // Which lines hold a valid sentence is the sentence parser's (its own
    // table); these rows are about the waiting loop and what it hands back.
    const QByteArray answer = sentence("PQVM,FTA,1");
    const QByteArray greeting = "UUUUUUUU\r\n";
    const std::string answerLine = answer.toStdString();
    QTest::newRow("sentence") << answer << QByteArray() << true << answerLine << false << kLongWindowMs << false;
    QTest::newRow("lines without a sentence are read past")
        << QByteArray("noise\r\n$PQVM,FTA,1*00\r\n") + answer << QByteArray() << true << answerLine << false
        << kLongWindowMs << false;
    // The caller gets the sentence from its "$", not what came before it on the line.
    QTest::newRow("noise before the sentence on its line")
        << QByteArray("##") + answer << QByteArray() << true << answerLine << false << kLongWindowMs << false;
    QTest::newRow("sentence 1 s later") << QByteArray() << answer << true << answerLine << false << kLongWindowMs
                                        << false;
    QTest::newRow("greeting, then sentence")
        << greeting + answer << QByteArray() << true << answerLine << true << kLongWindowMs << false;
    QTest::newRow("greeting only") << greeting << QByteArray() << false << std::string("NOAPP") << true << 1500 << true;
    // The real window of 3000 ms.
    QTest::newRow("silence") << QByteArray() << QByteArray() << false << std::string() << false << 3000 << true;
}

void TestWirelessQueries::readSentenceOnRawLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, laterBytes);
    QFETCH(bool, expectedOk);
    QFETCH(std::string, expectedLine);
    QFETCH(bool, noAppLogged);
    QFETCH(int, windowMs);
    QFETCH(bool, waitsItOut);
    PtyPeer peer;
    QVERIFY(peer.ok());
    link.waits.sentenceWindow = std::chrono::milliseconds(windowMs);
    QVERIFY(link.startWithoutDevice(QString::fromStdString(peer.path)));
    QVERIFY(link.transceiver().openPort().ok);
    QVERIFY(peer.send(bytes));
    if (!laterBytes.isEmpty())
        peer.sendLater(laterBytes, 1000);
    const int logBefore = link.logSize();

    QElapsedTimer elapsed;
    elapsed.start();
    const ExchangeResult sentence = link.transceiver().readSentence();
    const qint64 tookMs = elapsed.elapsed();

    QCOMPARE(sentence.ok, expectedOk);
    QCOMPARE(sentence.answer, expectedLine);
    // A wait that is waited out may overrun by one port time-out (500 ms); the
    // sentence sent later comes after 1000 ms.
    const int minMs = waitsItOut ? windowMs : (laterBytes.isEmpty() ? 0 : 950);
    const int maxMs = waitsItOut ? windowMs + 500 + kSlackMs : windowMs - kSlackMs;
    QVERIFY2(tookMs >= minMs && tookMs < maxMs, QByteArray::number(tookMs).constData());
    QCOMPARE(link.logSince(logBefore), noAppLogged ? QStringList { QStringLiteral("No app") } : QStringList());
}

// A module that asks for the file ("C") together with its acceptance gets the
// announcement's closing line end before the first block, never between the
// sender's blocks, however slowly the updater's own thread comes back.
void TestWirelessQueries::closingLineEndComesBeforeTheFirstBlock()
{
    PtyPeer peer;
    QVERIFY(peer.ok());
    QVERIFY(link.startWithoutDevice(QString::fromStdString(peer.path)));
    QTemporaryFile image;
    QVERIFY(image.open());
    QVERIFY(image.write(QByteArray(100, 'x')) == 100);
    image.close();
    QVERIFY(link.transceiver().openPort().ok);

    std::atomic<bool> announced { false };
    QByteArray afterAnnouncement;
    std::thread module([&] {
        QByteArray heard;
        while (!heard.contains("FTS") || !heard.mid(heard.indexOf("FTS")).contains("\r\n")) {
            const QByteArray piece = peer.receive(1, 15000);
            if (piece.isEmpty())
                return;
            heard += piece;
        }
        announced = true;
        (void)peer.send(sentence("PQVM,FTA,1") + "C");
        // The line end, then the first block: its header and its block number.
        afterAnnouncement = peer.receive(5, 10000);
    });
    const ExchangeResult accepted = link.transceiver().transferFile(image.fileName().toStdString(), "/cfg/x.cfg",
                                                                    image.fileName().toStdString(), SentForm::Copy);
    module.join();
    QVERIFY(announced);
    QVERIFY(accepted.ok);
    QCOMPARE(afterAnnouncement, QByteArray("\r\n\x02\x01\xfe", 5));
}

QTEST_GUILESS_MAIN(TestWirelessQueries)
// After an XMODEM transfer the port's time-out is long; a read under way when a
// window ends must not carry on for it: the version query listens 4 s per
// attempt, not 4 s and a transfer's time-out.
void TestWirelessQueries::windowEndsOnTimeWhateverThePortTimeout_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("expectedWindows");
    QTest::newRow("version query, five attempts") << int(AnswerWindow::VersionQuery) << 5;
    QTest::newRow("sentence before an announcement") << int(AnswerWindow::SentenceWait) << 1;
    QTest::newRow("modem answer") << int(AnswerWindow::ModemAnswer) << 1;
}

void TestWirelessQueries::windowEndsOnTimeWhateverThePortTimeout()
{
    QFETCH(int, window);
    QFETCH(int, expectedWindows);
    sim::Options silent = SimFixture::fastOptions();
    silent.silent = true;
    constexpr int kWindowMs = 300;
    constexpr long kLongPortTimeoutMs = 8000;
    link.waits.queryWindow = std::chrono::milliseconds(kWindowMs);
    link.waits.responseWindow = std::chrono::milliseconds(kWindowMs);
    QVERIFY(link.startWithDevice(silent));
    Transceiver &transceiver = link.transceiver();
    QVERIFY(transceiver.openPort().ok);
    transceiver.port().setTimeout(kLongPortTimeoutMs);

    QElapsedTimer elapsed;
    elapsed.start();
    switch (AnswerWindow(window)) {
    case AnswerWindow::VersionQuery:
        QVERIFY(
            !transceiver
                 .queryDevice(QString::fromLatin1(kWirelessVersionQuery), QString::fromLatin1(kWirelessVersionPrefix))
                 .ok);
        break;
    case AnswerWindow::SentenceWait:
        QVERIFY(!transceiver.readSentence(kWindowMs).ok);
        break;
    case AnswerWindow::ModemAnswer:
        QVERIFY(transceiver.modemQueryText("appver").answer.empty());
        break;
    }
    const qint64 tookMs = elapsed.elapsed();

    QVERIFY2(tookMs >= expectedWindows * kWindowMs && tookMs < expectedWindows * kWindowMs + kSlackMs,
             QByteArray::number(tookMs).constData());
    QCOMPARE(transceiver.port().settings().timeoutMs, kLongPortTimeoutMs);
}

#include "test_wirelessqueries.moc"
