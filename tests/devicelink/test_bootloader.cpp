// Switching the modem between its application and its bootloader: the boot
// command, the bootloader's "U" greeting and our one-byte answer, and the reset
// that tells whether the modem came back, and why not.

#include "linktesthelpers.h"
#include "tests/support/ptypeer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

using namespace linktest;

namespace {

const QByteArray kBootCommand = modemCommand("bootcmd 0xB00D0001", '0');

// Added to every wait that a case expects to end, so that a loaded machine or
// the sanitizer build does not fail a case that behaves.
constexpr int kSlackMs = 3000;

// Every byte of the lines the device sent (the transcript keeps them without CR LF).
int64_t bytesSentBy(const sim::Transcript &transcript)
{
    int64_t bytes = 0;
    for (const sim::Entry &entry : transcript.entries()) {
        if (entry.kind == sim::EntryKind::TxLine)
            bytes += int64_t(entry.text.size() + 2) * entry.repeat;
    }
    return bytes;
}

// The transcript time of the first entry of kind that matches part and comes
// after the entry at index from; -1 when there is none.
qint64 firstAfter(const std::vector<sim::Entry> &entries, size_t from, sim::EntryKind kind, const std::string &part)
{
    for (size_t i = from + 1; i < entries.size(); ++i) {
        if (entries[i].kind == kind && entries[i].text.find(part) != std::string::npos)
            return entries[i].atMs;
    }
    return -1;
}

// The characters logged under label ("Rx", "Tx"), in order, with the position
// of each in the log.
QList<QPair<int, QString>> loggedChars(const QStringList &messages, const QString &label)
{
    QList<QPair<int, QString>> chars;
    const QString prefix = label + QStringLiteral(": ");
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i).startsWith(prefix))
            chars.append({ i, messages.at(i).mid(prefix.size()) });
    }
    return chars;
}

// The characters received before the log message at position (all of them
// when position is negative).
QStringList receivedBefore(const QStringList &messages, int position)
{
    QStringList chars;
    for (const auto &rx : loggedChars(messages, QStringLiteral("Rx"))) {
        if (position < 0 || rx.first < position)
            chars << rx.second;
    }
    return chars;
}

int countStartingWith(const QStringList &messages, const QString &prefix)
{
    int count = 0;
    for (const QString &message : messages)
        count += message.startsWith(prefix) ? 1 : 0;
    return count;
}

} // namespace

class TestBootloader : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void usbBootSendsTheBootCommand();
    void usbBootWaitsForThePort_data();
    void usbBootWaitsForThePort();
    void handshake_data();
    void handshake();
    void handshakeWithoutXmodemStart();
    void bootloaderThatGoesOnGreetingIsLeftAfterTheWatch();
    void handshakeOnUnopenablePort();
    void resetModem_data();
    void resetModem();
    void resetIgnoresALineReadAheadBeforeIt();

private:
    LinkFixture link;
};

void TestBootloader::cleanup()
{
    link.stop();
}

void TestBootloader::usbBootSendsTheBootCommand()
{
    QVERIFY(link.startWithDevice());
    const int logBefore = link.logSize();

    QVERIFY(link.transceiver().usbBoot().ok);

    QVERIFY(link.sim.device->transcript().waitForEvent("boot", 2000));
    QVERIFY(link.sim.device->transcript().received(withoutLineEnd(kBootCommand).toStdString()));
    QCOMPARE(link.sim.device->mode(), sim::Mode::Bootloader);
    QVERIFY(link.transceiver().port().isOpen());
    QCOMPARE(link.logSince(logBefore),
             QStringList { QStringLiteral("Boot command: ") + loggedModemCommand("bootcmd 0xB00D0001", '0') });
}

// The application port may take a moment to come back (or never come): the
// port is tried six times, a second apart, and nothing is sent without it.
void TestBootloader::usbBootWaitsForThePort_data()
{
    QTest::addColumn<int>("appearsAfterMs");
    QTest::addColumn<bool>("expectBoot");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    // Attempts at 0, 1, 2, 3, 4 and 5 s.
    QTest::newRow("port appears before the fourth attempt") << 2500 << true << 2900 << 3000 + kSlackMs;
    QTest::newRow("port never opens") << -1 << false << 4900 << 5000 + kSlackMs;
}

void TestBootloader::usbBootWaitsForThePort()
{
    QFETCH(int, appearsAfterMs);
    QFETCH(bool, expectBoot);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    QVERIFY(link.startWithDevice());
    // The port shows up under a name of its own once a link to the device exists.
    const QString later = link.sim.workDir.filePath(QStringLiteral("ttyLATER"));
    QFile::remove(later); // an earlier case's link may now lead to this device
    Transceiver &transceiver = link.transceiver();
    transceiver.setApplicationPortName(later);
    const std::string target = link.sim.device->devicePath();
    std::thread plugger;
    if (appearsAfterMs >= 0) {
        plugger = std::thread([target, later, appearsAfterMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(appearsAfterMs));
            (void)::symlink(target.c_str(), QFile::encodeName(later).constData());
        });
    }
    const int logBefore = link.logSize();

    QElapsedTimer elapsed;
    elapsed.start();
    const ExchangeResult booted = transceiver.usbBoot();
    const qint64 tookMs = elapsed.elapsed();
    if (plugger.joinable())
        plugger.join();

    QVERIFY2(tookMs >= minMs && tookMs <= maxMs, QByteArray::number(tookMs).constData());
    QCOMPARE(transceiver.port().isOpen(), expectBoot);
    // A port that never opens is said so, for the log line before the search.
    QCOMPARE(booted.ok, expectBoot);
    if (!expectBoot)
        QVERIFY2(QString::fromStdString(booted.reason)
                     .startsWith(QStringLiteral("the port ") + later + QStringLiteral(" cannot be opened: ")),
                 booted.reason.c_str());
    // Without an open port nothing can reach the device, now or later.
    const std::string bootLine = withoutLineEnd(kBootCommand).toStdString();
    if (expectBoot)
        QVERIFY(link.sim.device->transcript().waitForReceived(bootLine, 5000));
    else
        QVERIFY(!link.sim.device->transcript().received(bootLine));
    QFile::remove(later);
    const QStringList logged = link.logSince(logBefore);
    QCOMPARE(countStartingWith(logged, QStringLiteral("Port open failed: ") + later + QStringLiteral(": ")), 1);
    QCOMPARE(countStartingWith(logged, QStringLiteral("Boot command: ")), expectBoot ? 1 : 0);
    QCOMPARE(logged.size(), expectBoot ? 2 : 1);
}

void TestBootloader::handshake_data()
{
    QTest::addColumn<sim::Options>("device");
    QTest::addColumn<bool>("expectedOk");
    QTest::addColumn<QStringList>("receivedBeforeAnswer");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    // A modem without application sits in its bootloader from the start and
    // greets every 100 ms until it is answered.
    sim::Options bootloader = SimFixture::fastOptions();
    bootloader.noApplication = true;
    const auto once = [bootloader](const std::string &pattern) {
        sim::Options options = bootloader;
        options.greetingPattern = pattern;
        options.greetingBursts = 1;
        return options;
    };
    sim::Options silent = bootloader;
    silent.silent = true;
    const QString u = QStringLiteral("U");
    const QString x = QStringLiteral("x");

    // A complete greeting ends the routine at the "C", long before the greeting
    // phase's 5 to 6 s would.
    const int phaseEnd = 6000;
    QTest::newRow("four U, then C") << bootloader << true << QStringList { u, u, u, u } << 0 << phaseEnd - 2000;
    QTest::newRow("greeting interrupted by another byte")
        << once("UUxUUUU") << true << QStringList { u, u, x, u, u, u, u } << 0 << phaseEnd - 2000;
    // A NUL byte breaks the run like any other byte but is not logged.
    QTest::newRow("greeting interrupted by a NUL byte")
        << once(std::string("UU\0UUUU", 7)) << true << QStringList { u, u, u, u, u, u } << 0 << phaseEnd - 2000;
    // The greeting phase runs 5 to 6 s; what counts then is the last byte read.
    QTest::newRow("greeting cut short after a U")
        << once("UU") << true << QStringList { u, u } << 4900 << phaseEnd + 500 + kSlackMs;
    QTest::newRow("silent bootloader") << silent << false << QStringList() << 4900 << phaseEnd + kSlackMs;
}

void TestBootloader::handshake()
{
    QFETCH(sim::Options, device);
    QFETCH(bool, expectedOk);
    QFETCH(QStringList, receivedBeforeAnswer);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    QVERIFY(link.startWithDevice(device));
    const int logBefore = link.logSize();

    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(link.transceiver().usbBootHandshake().ok, expectedOk);
    const qint64 tookMs = elapsed.elapsed();

    QVERIFY2(tookMs >= minMs && tookMs <= maxMs, QByteArray::number(tookMs).constData());
    const QStringList logged = link.logSince(logBefore);
    const auto answers = loggedChars(logged, QStringLiteral("Tx"));
    QCOMPARE(answers.size(), expectedOk ? 1 : 0);
    const int answeredAt = answers.isEmpty() ? -1 : answers.first().first;
    QCOMPARE(receivedBefore(logged, answeredAt), receivedBeforeAnswer);
    QCOMPARE(link.sim.device->transcript().hasEvent("greeting answered"), expectedOk);
    if (!expectedOk)
        return;
    QCOMPARE(answers.first().second, QStringLiteral("U"));
    // The bootloader asks for the image at once; the routine stops at its "C".
    const QStringList afterAnswer = logged.mid(answeredAt + 1);
    QVERIFY2(!afterAnswer.isEmpty() && afterAnswer.last() == QStringLiteral("Rx: C"), qPrintable(logged.join(u'|')));
}

// A bootloader that takes the answer but never asks for the image: the routine
// gives up waiting after one read time-out of the port (a longer one here, as an
// earlier transfer leaves), still with success; not after the 5 s watch for "C".
void TestBootloader::handshakeWithoutXmodemStart()
{
    PtyPeer peer;
    QVERIFY(peer.ok());
    QVERIFY(link.startWithoutDevice(QString::fromStdString(peer.path)));
    Transceiver &transceiver = link.transceiver();
    // The routine uses a port that is open as it is, whatever name is set.
    QVERIFY(transceiver.openPort().ok);
    transceiver.port().setPortName("/dev/null/not-a-port");
    transceiver.port().setTimeout(1500);
    QVERIFY(peer.send("UUUU"));
    const int logBefore = link.logSize();

    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(transceiver.usbBootHandshake().ok);
    const qint64 tookMs = elapsed.elapsed();

    QVERIFY2(tookMs >= 1450 && tookMs < 4500, QByteArray::number(tookMs).constData());
    QCOMPARE(peer.receive(1, 2000), QByteArray("U"));
    QCOMPARE(peer.receive(1, 1000), QByteArray()); // one answer only
    const QString u = QStringLiteral("Rx: U");
    QCOMPARE(link.logSince(logBefore), (QStringList { u, u, u, u, QStringLiteral("Tx: U") }));
}

// A bootloader that takes the answer but goes on greeting, a "U" every 100 ms,
// never asks for the image: the device's watch for "C" ends the routine, still
// with success, long before the bootloader would stop.
void TestBootloader::bootloaderThatGoesOnGreetingIsLeftAfterTheWatch()
{
    PtyPeer peer;
    QVERIFY(peer.ok());
    QVERIFY(link.startWithoutDevice(QString::fromStdString(peer.path)));
    Transceiver &transceiver = link.transceiver();
    QVERIFY(transceiver.openPort().ok);
    transceiver.port().setPortName("/dev/null/not-a-port");
    // A read time-out well above the greeting's pace: only the watch ends the wait.
    transceiver.port().setTimeout(1500);
    const std::chrono::milliseconds watch = link.waits.xmodemStartWatch;
    const int watchMs = static_cast<int>(watch.count());
    QVERIFY(peer.send("UUUU"));
    std::atomic<bool> greeting { true };
    std::thread bootloader([&peer, &greeting, watch] {
        const auto until = std::chrono::steady_clock::now() + 2 * watch + std::chrono::milliseconds(kSlackMs);
        while (greeting && std::chrono::steady_clock::now() < until) {
            (void)peer.send("U");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    QElapsedTimer elapsed;
    elapsed.start();
    const bool ok = transceiver.usbBootHandshake().ok;
    const qint64 tookMs = elapsed.elapsed();
    greeting = false;
    bootloader.join();

    QVERIFY(ok);
    QVERIFY2(tookMs >= watchMs && tookMs < watchMs + kSlackMs, QByteArray::number(tookMs).constData());
    QCOMPARE(link.logMessages().count(QStringLiteral("Tx: U")), 1);
}

void TestBootloader::handshakeOnUnopenablePort()
{
    const QString missing = QStringLiteral("/dev/null/not-a-port");
    QVERIFY(link.startWithoutDevice(missing));
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!link.transceiver().usbBootHandshake().ok);
    // Not the greeting phase of 5 to 6 s: nothing can come without a port.
    QVERIFY2(elapsed.elapsed() < kSlackMs, QByteArray::number(elapsed.elapsed()).constData());
    const QStringList logged = link.logMessages();
    QCOMPARE(countStartingWith(logged, QStringLiteral("Port open failed: ") + missing + QStringLiteral(": ")), 1);
    QCOMPARE(countStartingWith(logged, QStringLiteral("Tx: ")), 0);
}

// The modem is back once it says anything after its restart. Most rows run the
// waits cut short (1.5 s pause, 4 s watch); the silent-after-talking modem keeps
// the real ones (7 s pause, 20 s watch).
void TestBootloader::resetModem_data()
{
    QTest::addColumn<sim::Options>("device");
    QTest::addColumn<int>("settleMs"); // 0: as the fixture sets it
    QTest::addColumn<bool>("realWaits");
    QTest::addColumn<bool>("talksFirst"); // heartbeats are waiting when the reset goes out
    QTest::addColumn<bool>("comesBack");

    QTest::newRow("modem comes back") << SimFixture::fastOptions() << 0 << false << false << true;
    // It restarts within the pause, says one sentence and then nothing for
    // minutes: that sentence must not be thrown away.
    sim::Options once = SimFixture::fastOptions();
    once.heartbeatMs = 600000;
    once.resetSilenceMs = 500;
    QTest::newRow("modem speaks once, during the pause") << once << 3000 << false << false << true;
    // Its heartbeats from before the reset are no sign that it came back.
    sim::Options gone = SimFixture::fastOptions();
    gone.heartbeatMs = 200;
    gone.resetSilenceMs = 600000;
    QTest::newRow("modem talked until the reset, silent after") << gone << 0 << true << true << false;
    sim::Options silent = SimFixture::fastOptions();
    silent.silent = true;
    QTest::newRow("modem never says anything") << silent << 0 << false << false << false;
}

void TestBootloader::resetModem()
{
    QFETCH(sim::Options, device);
    QFETCH(int, settleMs);
    QFETCH(bool, realWaits);
    QFETCH(bool, talksFirst);
    QFETCH(bool, comesBack);
    if (realWaits)
        link.waits = DeviceWaits();
    if (settleMs > 0)
        link.waits.resetSettle = std::chrono::milliseconds(settleMs);
    const DeviceWaits waits = link.waits;
    QVERIFY(link.startWithDevice(device));
    Transceiver &transceiver = link.transceiver();
    QVERIFY(transceiver.openPort().ok);
    const sim::Transcript &transcript = link.sim.device->transcript();
    if (talksFirst) {
        // It talks, and falls silent just before the reset goes out (so that no
        // heartbeat can cross the command): all it said is waiting on the port.
        QVERIFY(transcript.waitFor(sim::EntryKind::TxLine, "!AIVDO", 5000, 2));
        link.sim.device->configure([](sim::Options &o) { o.heartbeatMs = 0; });
        QTRY_COMPARE_WITH_TIMEOUT(transceiver.port().bytesAvailable(), bytesSentBy(transcript), 5000);
    }
    const int logBefore = link.logSize();

    QElapsedTimer elapsed;
    elapsed.start();
    const ExchangeResult reset = transceiver.resetModem();
    const qint64 tookMs = elapsed.elapsed();

    // What follows (the log lines of the outcome, the next state) is the
    // wizard's: the exchange says whether the modem came back, and why not.
    QCOMPARE(link.logSince(logBefore), QStringList { QStringLiteral("Modem reset") });
    QCOMPARE(reset.ok, comesBack);
    const QString expectedReason = comesBack
        ? QString()
        : QStringLiteral("no sentence from the modem within %1 ms after its restart (time-out)")
              .arg(waits.resetWatch.count());
    QCOMPARE(QString::fromStdString(reset.reason), expectedReason);
    // Back: the pause, then the sentence that is already waiting or soon comes.
    // Not back: the pause and the whole watch, overrun by at most one read.
    const qint64 minMs = (waits.resetSettle + (comesBack ? std::chrono::milliseconds(0) : waits.resetWatch)).count();
    QVERIFY2(tookMs >= minMs && tookMs < minMs + kSlackMs, QByteArray::number(tookMs).constData());
    QVERIFY(transcript.received(withoutLineEnd(modemCommand("reset", '1')).toStdString()));
    if (settleMs > 0) {
        // The row is about a sentence that came during the pause: make sure it did.
        const std::vector<sim::Entry> entries = transcript.entries();
        size_t reset = 0;
        while (reset < entries.size()
               && !(entries[reset].kind == sim::EntryKind::Event && entries[reset].text == "reset"))
            ++reset;
        QVERIFY(reset < entries.size());
        const qint64 spokeAt = firstAfter(entries, reset, sim::EntryKind::TxLine, "");
        QVERIFY2(spokeAt >= 0 && spokeAt - entries[reset].atMs < settleMs - 1000, transcript.text().c_str());
    }
}

// An earlier exchange may have read past its answer: a heartbeat the modem sent
// before the reset sits in the port's own read-ahead. It does not count either.
void TestBootloader::resetIgnoresALineReadAheadBeforeIt()
{
    PtyPeer peer;
    QVERIFY(peer.ok());
    QVERIFY(link.startWithoutDevice(QString::fromStdString(peer.path)));
    Transceiver &transceiver = link.transceiver();
    QVERIFY(transceiver.openPort().ok);
    const QByteArray heartbeat = sentence("AIVDO,1,1,,A,B5NU=J@0005Wf=5<ru9Qwp`5kP06,0", '!');
    QVERIFY(peer.send(sentence("PQVM,255,3,0,140201.01.02.03,0") + heartbeat));
    QVERIFY(transceiver.readResponse().ok);
    QCOMPARE(transceiver.port().bytesAvailable(), int64_t(heartbeat.size()));
    const int logBefore = link.logSize();

    const ExchangeResult reset = transceiver.resetModem();

    QCOMPARE(link.logSince(logBefore), QStringList { QStringLiteral("Modem reset") });
    QVERIFY(!reset.ok);
    QVERIFY2(!reset.reason.empty(), reset.reason.c_str());
    const QByteArray resetCommand = modemCommand("reset", '1');
    QCOMPARE(peer.receive(resetCommand.size(), 2000), resetCommand);
}

QTEST_GUILESS_MAIN(TestBootloader)
#include "test_bootloader.moc"
