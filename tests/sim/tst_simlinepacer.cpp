// The simulated line's pacing, on a clock of the test's own: a line of so many
// baud, 8N1, carries a tenth of that in bytes each second, evenly, and never
// makes up for a pause with a flood.
#include "sim/linepacer.h"

#include <QtTest>

#include <limits>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Takes all the pacer allows every stepMs for durationMs; returns the bytes taken.
qint64 carriedOver(sim::LinePacer &pacer, Clock::time_point start, int stepMs, int durationMs)
{
    qint64 carried = 0;
    for (int at = stepMs; at <= durationMs; at += stepMs) {
        const Clock::time_point now = start + milliseconds(at);
        const std::size_t allowed = pacer.allowance(now);
        pacer.consume(allowed, now);
        carried += qint64(allowed);
    }
    return carried;
}

} // namespace

class SimLinePacerTest : public QObject
{
    Q_OBJECT

private slots:
    void carriesTenthOfBaud_data();
    void carriesTenthOfBaud();
    void pauseGivesOneBurstOnly();
    void waitForNextByte();
    void unpacedCarriesEverything();
};

void SimLinePacerTest::carriesTenthOfBaud_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<int>("durationMs");
    QTest::addColumn<qint64>("bytes");

    QTest::newRow("115200 baud, taken every millisecond") << 115200 << 1 << 1000 << qint64(11520);
    QTest::newRow("115200 baud, taken every 3 ms") << 115200 << 3 << 999 << qint64(11508);
    QTest::newRow("9600 baud for two seconds") << 9600 << 10 << 2000 << qint64(1920);
    QTest::newRow("300 baud, slower than a byte a millisecond") << 300 << 1 << 1000 << qint64(30);
}

void SimLinePacerTest::carriesTenthOfBaud()
{
    QFETCH(int, baud);
    QFETCH(int, stepMs);
    QFETCH(int, durationMs);
    QFETCH(qint64, bytes);

    sim::LinePacer pacer;
    const Clock::time_point start = Clock::now();
    pacer.setRate(baud, start);
    const qint64 carried = carriedOver(pacer, start, stepMs, durationMs);
    // A fraction of a byte may still be owed at the end.
    QVERIFY2(carried == bytes || carried == bytes - 1, qPrintable(QString::number(carried)));
}

// After a second of silence a 115200 baud line lets through 20 ms worth (230
// bytes), not the 11520 it could have carried meanwhile.
void SimLinePacerTest::pauseGivesOneBurstOnly()
{
    sim::LinePacer pacer;
    const Clock::time_point start = Clock::now();
    pacer.setRate(115200, start);
    QCOMPARE(pacer.allowance(start + milliseconds(1000)), std::size_t(230));
}

// At 300 baud one byte takes 33.3 ms of line.
void SimLinePacerTest::waitForNextByte()
{
    sim::LinePacer pacer;
    const Clock::time_point start = Clock::now();
    pacer.setRate(300, start);
    QCOMPARE(pacer.allowance(start), std::size_t(0));
    QCOMPARE(pacer.msUntilNextByte(start), 34);
    QCOMPARE(pacer.allowance(start + milliseconds(34)), std::size_t(1));
    QCOMPARE(pacer.msUntilNextByte(start + milliseconds(34)), 0);
}

void SimLinePacerTest::unpacedCarriesEverything()
{
    sim::LinePacer pacer;
    const Clock::time_point start = Clock::now();
    pacer.setRate(0, start);
    QVERIFY(!pacer.paced());
    QCOMPARE(pacer.allowance(start), std::numeric_limits<std::size_t>::max());
    QCOMPARE(pacer.msUntilNextByte(start), 0);
}

QTEST_GUILESS_MAIN(SimLinePacerTest)
#include "tst_simlinepacer.moc"
