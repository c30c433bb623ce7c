// Switching the modem between its application and its bootloader: the boot
// command, the bootloader's "U" greeting and our one-byte answer, and the reset
// that hands the wizard on to the state chosen for success or failure.

#include "linktesthelpers.h"
#include "tests/support/ptypeer.h"

#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <thread>

#include <unistd.h>

using namespace linktest;

namespace {

const QByteArray kBootCommand = modemCommand("bootcmd 0xB00D0001", '0');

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
    void handshakeOnUnopenablePort();
    void resetModem_data();
    void resetModem();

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

    link.access().usbBoot();

    QCOMPARE(withoutLineEnd(kBootCommand).size(), 46);
    QVERIFY(link.sim.device->transcript().waitForEvent("boot", 2000));
    QVERIFY(link.sim.device->transcript().received(withoutLineEnd(kBootCommand).toStdString()));
    QCOMPARE(link.sim.device->mode(), sim::Mode::Bootloader);
    QVERIFY(link.access().port().isOpen());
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

    QTest::newRow("port appears before the fourth attempt") << 2500 << true << 2900 << 4500;
    QTest::newRow("port never opens") << -1 << false << 4900 << 6500;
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
    WizardTestAccess access = link.access();
    access.setAppPortName(later);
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
    access.usbBoot();
    const qint64 tookMs = elapsed.elapsed();
    if (plugger.joinable())
        plugger.join();

    QVERIFY2(tookMs >= minMs && tookMs <= maxMs, QByteArray::number(tookMs).constData());
    QCOMPARE(access.port().isOpen(), expectBoot);
    const std::string bootLine = withoutLineEnd(kBootCommand).toStdString();
    QCOMPARE(link.sim.device->transcript().waitForReceived(bootLine, expectBoot ? 2000 : 200), expectBoot);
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

    QTest::newRow("four U, then C") << bootloader << true << QStringList { u, u, u, u } << 0 << 2000;
    QTest::newRow("greeting interrupted by another byte")
        << once("UUxUUUU") << true << QStringList { u, u, x, u, u, u, u } << 0 << 2000;
    // A NUL byte breaks the run like any other byte but is not logged.
    QTest::newRow("greeting interrupted by a NUL byte")
        << once(std::string("UU\0UUUU", 7)) << true << QStringList { u, u, u, u, u, u } << 0 << 2000;
    // The greeting phase runs 5 to 6 s; what counts then is the last byte read.
    QTest::newRow("greeting cut short after a U") << once("UU") << true << QStringList { u, u } << 4900 << 7500;
    QTest::newRow("silent bootloader") << silent << false << QStringList() << 4900 << 7500;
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
    QCOMPARE(link.access().usbBootHandshake(), expectedOk);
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
// gives up waiting after one read time-out of the port, still with success.
void TestBootloader::handshakeWithoutXmodemStart()
{
    PtyPeer peer;
    QVERIFY(peer.ok());
    QVERIFY(link.startWithoutDevice(QString::fromStdString(peer.path)));
    WizardTestAccess access = link.access();
    // The routine uses a port that is open as it is, whatever name is set.
    QVERIFY(access.openPort());
    access.port().setPortName("/dev/null/not-a-port");
    QVERIFY(peer.send("UUUU"));
    const int logBefore = link.logSize();

    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(access.usbBootHandshake());
    const qint64 tookMs = elapsed.elapsed();

    QVERIFY2(tookMs >= 450 && tookMs <= 1500, QByteArray::number(tookMs).constData());
    QCOMPARE(peer.receive(2, 200), QByteArray("U"));
    const QString u = QStringLiteral("Rx: U");
    QCOMPARE(link.logSince(logBefore), (QStringList { u, u, u, u, QStringLiteral("Tx: U") }));
}

void TestBootloader::handshakeOnUnopenablePort()
{
    const QString missing = QStringLiteral("/dev/null/not-a-port");
    QVERIFY(link.startWithoutDevice(missing));
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!link.access().usbBootHandshake());
    QVERIFY2(elapsed.elapsed() < 500, QByteArray::number(elapsed.elapsed()).constData());
    const QStringList logged = logMessages(*link.dialog);
    QCOMPARE(countStartingWith(logged, QStringLiteral("Port open failed: ") + missing + QStringLiteral(": ")), 1);
    QCOMPARE(countStartingWith(logged, QStringLiteral("Tx: ")), 0);
}

void TestBootloader::resetModem_data()
{
    QTest::addColumn<sim::Options>("device");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<int>("expectedPending");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    // The modem's restart takes 1 s here; its first sentence after that is
    // waiting when the 7 s pause ends.
    sim::Options silent = SimFixture::fastOptions();
    silent.silent = true;
    QTest::newRow("modem comes back") << SimFixture::fastOptions()
                                      << QStringList { QStringLiteral("Modem reset"),
                                                       QStringLiteral("Modem port available"),
                                                       QStringLiteral("Modem reset") }
                                      << int(StateNone) << 2000 << 7000 << 8500;
    // 7 s pause, then 20 s of listening, overrun by at most one time-out.
    QTest::newRow("modem stays silent") << silent
                                        << QStringList { QStringLiteral("Modem reset"),
                                                         QStringLiteral("Modem reset failed") }
                                        << int(StateConnectFailed) << 1000 << 27000 << 28500;
}

void TestBootloader::resetModem()
{
    QFETCH(sim::Options, device);
    QFETCH(QStringList, expectedLog);
    QFETCH(int, expectedPending);
    QFETCH(int, delayMs);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    QVERIFY(link.startWithDevice(device));
    WizardTestAccess access = link.access();
    QVERIFY(access.openPort());
    // Success leads to a state that does nothing; failure to the page that
    // closes the port and moves on to the final exit state.
    access.setResetStates(StateNone, StateConnectFailed);
    const WizardState stateBefore = access.state();
    const int logBefore = link.logSize();

    QElapsedTimer elapsed;
    elapsed.start();
    access.resetModem();
    const qint64 tookMs = elapsed.elapsed();

    QVERIFY2(tookMs >= minMs && tookMs <= maxMs, QByteArray::number(tookMs).constData());
    QCOMPARE(link.logSince(logBefore), expectedLog);
    QCOMPARE(int(access.pendingState()), expectedPending);
    QVERIFY(link.sim.device->transcript().received(withoutLineEnd(modemCommand("reset", '1')).toStdString()));

    // The chosen state runs from the wizard's timer, not before its delay.
    QTest::qWait(delayMs - 400);
    QCOMPARE(access.state(), stateBefore);
    const WizardState afterRun = expectedPending == StateNone ? StateNone : StateFailedExit;
    QTRY_COMPARE_WITH_TIMEOUT(access.state(), afterRun, 2000);
}

QTEST_MAIN(TestBootloader)
#include "test_bootloader.moc"
