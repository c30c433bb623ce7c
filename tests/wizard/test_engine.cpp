// The road's engine and its message-only pages, driven through a recording
// view, most of them on a clock whose timers the test lets expire: Next, Retry
// and timers run the states the table says, no step is re-entered, and the
// road's own table (roadmap.h) holds for every state the engine runs.

#include "tests/support/fakeclock.h"
#include "tests/support/roaddriver.h"
#include "tests/support/testpart.h"
#include "tests/support/testprogram.h"

#include "wizard/roadmap.h"

#include <QAbstractEventDispatcher>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Waits that let a road without a device reach its pages at once: the ports
// it opens are not there, and every window it listens in is a millisecond.
RoadLimits instantLimits()
{
    using namespace std::chrono_literals;
    RoadLimits limits;
    DeviceWaits &device = limits.device;
    device.resetSettle = 1ms;
    device.resetWatch = 1ms;
    device.queryWindow = 1ms;
    device.announcementQuiet = 1ms;
    device.announcementAnswer = 1ms;
    device.announcementReadPause = 1ms;
    device.lineEndPause = 1ms;
    device.responseWindow = 1ms;
    device.sentenceWindow = 1ms;
    device.settingWritePace = 1ms;
    device.sendDeadline = 1ms;
    device.bootOpenRetryPause = 1ms;
    device.greetingPhase = 0s;
    device.xmodemStartWatch = 1ms;
    limits.waits.summaryQueryPause = 1ms;
    limits.waits.storeSettings = 1ms;
    return limits;
}

} // namespace

Q_DECLARE_METATYPE(RunResult)

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startThenNextBeginsDetection();
    void detectionRescansOnItsTimerThenOffersRetry();
    void retryReentersTheRetryState();
    void closingPages_data();
    void closingPages();
    void completeEndsWithResultZero();
    void ignoredStates_data();
    void ignoredStates();
    void timerMakesThePendingStateCurrent();
    void timerKeepsItsDelayToTheMillisecond_data();
    void timerKeepsItsDelayToTheMillisecond();
    void logFileGetsEveryLine();
    void blockingStepProcessesEventsAndDefersTimers();
    void everyStateOfTheEngineKeepsToTheRoadsTable_data();
    void everyStateOfTheEngineKeepsToTheRoadsTable();
    void everyStateIsReachedOnTheRoadsTable();

private:
    // A road on its welcome page whose Start runs start, on the fake clock.
    std::unique_ptr<RoadDriver> makeRoad(WizardState start = StateConnect, RoadLimits limits = RoadLimits());
    void checkOnTheMap(const RoadDriver &road);

    QTemporaryDir tempDir;
    FakeClock clock;
};

void TestEngine::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    QVERIFY(tempDir.isValid());
    qputenv("TMPDIR", QFile::encodeName(tempDir.path()));
    qputenv("AIS_UPDATER_PORTS", ""); // no serial port at all
    QVERIFY(QDir::setCurrent(tempDir.path())); // and no update files
    // An empty bundle: without a bundle folder Start would end the road at once.
    QVERIFY(QDir(tempDir.path()).mkpath(QStringLiteral("UpdateFiles")));
    clock = FakeClock();
}

void TestEngine::cleanup()
{
    QDir::setCurrent(QDir::tempPath());
}

std::unique_ptr<RoadDriver> TestEngine::makeRoad(WizardState start, RoadLimits limits)
{
    RoadSetup setup;
    setup.limits = limits;
    setup.clock = &clock;
    setup.start = start;
    setup.bundleFolders = QStringList { tempDir.path() };
    return std::make_unique<RoadDriver>(setup);
}

void TestEngine::checkOnTheMap(const RoadDriver &road)
{
    QVERIFY2(road.road->snapshot().offTheMap.isEmpty(), road.offTheMap().constData());
}

void TestEngine::startThenNextBeginsDetection()
{
    const auto road = makeRoad();
    const RoadReader &access = road->access;
    QCOMPARE(access.title(), QStringLiteral("Welcome"));
    QCOMPARE(access.nextText(), QStringLiteral("Start"));
    QCOMPARE(road->logLines().value(0), QStringLiteral("Welcome screen"));

    road->pressNext();
    QCOMPARE(access.title(), QStringLiteral("Connect your AIS device"));
    QCOMPARE(access.subtitle(), QStringLiteral("Connect your AIS device to your PC via its USB cable."));
    QCOMPARE(access.nextText(), QStringLiteral("Next..."));
    QVERIFY(!access.progressVisible());
    QCOMPARE(access.state(), StateDetect);
    QCOMPARE(access.detectScansLeft(), 600);
    QCOMPARE(road->logLines().constLast(), QStringLiteral("Connect"));
    QCOMPARE(clock.pending(), 0);

    road->pressNext();
    QVERIFY(road->loggedInOrder({ QStringLiteral("Connect"), QStringLiteral("Detecting AIS") }));
    QCOMPARE(access.title(), QStringLiteral("Detecting your AIS device"));
    QVERIFY(access.busy());
    QVERIFY(access.progressVisible());
    QCOMPARE(access.detectScansLeft(), 599);
    checkOnTheMap(*road);
}

// With no port at all each pass finds nothing and the next one follows 50 ms
// later, until the scans are spent.
void TestEngine::detectionRescansOnItsTimerThenOffersRetry()
{
    RoadLimits limits;
    limits.waits.detectScans = 3;
    const auto road = makeRoad(StateConnect, limits);
    road->startDetection();
    QCOMPARE(clock.delays, QVector<std::chrono::milliseconds>({ std::chrono::milliseconds(50) }));
    QVERIFY(clock.expireNext());
    QVERIFY(clock.expireNext());
    QVERIFY(!clock.expireNext()); // the third pass was the last: no timer
    QCOMPARE(clock.delays.size(), 2);

    const RoadReader &access = road->access;
    QCOMPARE(access.title(), QStringLiteral("No AIS device found"));
    QCOMPARE(access.subtitle(), QStringLiteral("If the AIS device is connected, disconnect it before proceeding."));
    QCOMPARE(access.nextText(), QStringLiteral("Cancel"));
    QCOMPARE(access.retryText(), QStringLiteral("Retry"));
    QVERIFY(access.copyLogOffered());
    QCOMPARE(access.page().result, std::optional<RunResult>(RunResult::NoDevice));
    QCOMPARE(road->countLogged(QStringLiteral("Detecting AIS")), 1);
    QVERIFY(road->loggedInOrder({ QStringLiteral("Reason: no serial port with the device's vendor identifier"),
                                  QStringLiteral("Detecting AIS - not found") }));
    checkOnTheMap(*road);
}

void TestEngine::retryReentersTheRetryState()
{
    RoadLimits limits;
    limits.waits.detectScans = 1;
    const auto road = makeRoad(StateConnect, limits);
    road->startDetection();
    const RoadReader &access = road->access;
    QCOMPARE(access.title(), QStringLiteral("No AIS device found"));
    QCOMPARE(access.state(), StateConnectFailed);
    QCOMPARE(access.retryState(), StateConnect);

    road->pressRetry();
    QCOMPARE(road->loggedAfter(QStringLiteral("Detecting AIS - not found")),
             QStringList({ QStringLiteral("User retry"), QStringLiteral("Connect") }));
    QCOMPARE(access.title(), QStringLiteral("Connect your AIS device"));
    QVERIFY(!access.retryVisible());
    QVERIFY(!access.copyLogOffered());
    QCOMPARE(access.detectScansLeft(), 1);
    checkOnTheMap(*road);
}

void TestEngine::closingPages_data()
{
    QTest::addColumn<int>("failureState");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<RunResult>("result");
    QTest::newRow("connection failed") << int(StateConnectFailed) << "Connect failed"
                                       << "Connection failed"
                                       << "Please retry" << RunResult::ConnectionFailed;
    QTest::newRow("firmware update failed") << int(StateUpdateFailed) << "Firmware update failed"
                                            << "Firmware update failed"
                                            << "Please retry" << RunResult::ModemTransferFailed;
    QTest::newRow("no response") << int(StateNoResponse) << "No response"
                                 << "No response"
                                 << "Please retry" << RunResult::WirelessFailed;
    QTest::newRow("wireless configuration failure")
        << int(StateWirelessConfigFailure) << "Wireless configuration failure"
        << "Wireless module configuration failure"
        << "Please check configuration files and retry" << RunResult::WirelessFailed;
}

void TestEngine::closingPages()
{
    QFETCH(int, failureState);
    QFETCH(QString, logLine);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(RunResult, result);
    const auto road = makeRoad(WizardState(failureState));
    road->pressNext(); // "Start" runs the state the road started in
    const RoadReader &access = road->access;
    QCOMPARE(access.title(), title);
    QCOMPARE(access.subtitle(), subtitle);
    QCOMPARE(access.nextText(), QStringLiteral("Close"));
    QCOMPARE(access.pageLines().constLast(), QStringLiteral("Click  Close to exit"));
    QVERIFY(!access.retryVisible());
    QVERIFY(!access.progressVisible());
    QCOMPARE(access.page().result, std::optional<RunResult>(result));
    QCOMPARE(road->logLines().constLast(), logLine);
    QCOMPARE(access.state(), StateFailedExit);
    QVERIFY(!road->view.ended());

    road->pressNext();
    QCOMPARE(road->view.endResults, QVector<int> { 27 });
    QCOMPARE(road->logLines().constLast(), QStringLiteral("failed exit"));
    checkOnTheMap(*road);
}

void TestEngine::completeEndsWithResultZero()
{
    const auto road = makeRoad(StateComplete);
    road->pressNext();
    QCOMPARE(road->view.endResults, QVector<int> { 0 });
    QCOMPARE(road->logLines().constLast(), QStringLiteral("Complete"));
}

void TestEngine::ignoredStates_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("StateNone") << int(StateNone);
    QTest::newRow("30, beyond the table") << 30;
    QTest::newRow("negative") << -1;
}

// A state outside the table, or StateNone, runs nothing: the step only takes
// the copy-log offer back.
void TestEngine::ignoredStates()
{
    QFETCH(int, value);
    const auto road = makeRoad(WizardState(value));
    road->view.copyLogOffered = true;
    const QStringList logBefore = road->logLines();
    road->pressNext();
    QVERIFY(!road->view.copyLogOffered);
    QCOMPARE(road->logLines(), logBefore);
    QCOMPARE(road->view.pages.size(), 1); // the welcome page only
    QCOMPARE(clock.pending(), 0);
}

// The timer makes the pending state current and performs it. The welcome page's
// state is Connect, so a state of its own (a closing page) shows that the timer,
// not the state already current, decided what ran.
void TestEngine::timerMakesThePendingStateCurrent()
{
    const auto road = makeRoad();
    const RoadReader &access = road->access;
    road->road->scheduleStep(std::chrono::milliseconds(10), StateNoResponse);
    QCOMPARE(access.pendingState(), StateNoResponse);
    QCOMPARE(access.state(), StateConnect);
    QCOMPARE(clock.delays, QVector<std::chrono::milliseconds>({ std::chrono::milliseconds(10) }));
    QVERIFY(!road->logged(QStringLiteral("No response")));
    QCOMPARE(access.title(), QStringLiteral("Welcome"));

    QVERIFY(clock.expireNext());
    QCOMPARE(road->logLines().constLast(), QStringLiteral("No response"));
    QCOMPARE(access.title(), QStringLiteral("No response"));
    QCOMPARE(access.state(), StateFailedExit);
    QVERIFY(!road->logged(QStringLiteral("Connect")));
}

// A timer of two seconds or more would by default be a coarse one, which may
// fire up to a twentieth of its delay early or late: an 8 s pause before the
// modem's reset cut short, or 1 s added to the module's 20 s install.
void TestEngine::timerKeepsItsDelayToTheMillisecond_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("the reset page's pause, under two seconds") << 100;
    QTest::newRow("the boot settle, two seconds") << 2000;
    QTest::newRow("before the modem's reset after its settings") << 8000;
    QTest::newRow("the application module's install") << 20000;
}

void TestEngine::timerKeepsItsDelayToTheMillisecond()
{
    QFETCH(int, delayMs);
    RoadDriver road; // the event loop's clock
    road.road->scheduleStep(std::chrono::milliseconds(delayMs), StateNoResponse);
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QList<QAbstractEventDispatcher::TimerInfo> armed;
    for (QObject *timer : dispatcher->children()) {
        for (const QAbstractEventDispatcher::TimerInfo &info : dispatcher->registeredTimers(timer)) {
            if (info.interval == delayMs)
                armed << info;
        }
    }
    QCOMPARE(armed.size(), 1);
    QCOMPARE(armed.first().timerType, Qt::PreciseTimer);
}

void TestEngine::logFileGetsEveryLine()
{
    const auto road = makeRoad();
    road->pressNext();
    QFile file(tempDir.filePath(QStringLiteral("marvanelog.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    QVERIFY(contents.contains(" : Welcome screen\r\n"));
    QVERIFY(contents.endsWith(" : Connect\r\n"));
}

void TestEngine::blockingStepProcessesEventsAndDefersTimers()
{
    // StateBoot retries to open a port that cannot be opened for about five
    // seconds. Meanwhile events are processed (a window would paint), but a
    // road timer that expires is only run once the step is over.
    RoadSetup setup;
    setup.start = StateBoot;
    RoadDriver road(setup);
    road.road->scheduleStep(std::chrono::milliseconds(20), StateBootConnect);
    bool sawStepRunning = false;
    bool sawConnectingTooEarly = false;
    QTimer::singleShot(200, [&] {
        sawStepRunning = road.road->stepping();
        sawConnectingTooEarly = road.logged(QStringLiteral("Connecting"));
    });
    QElapsedTimer elapsed;
    elapsed.start();
    road.pressNext();
    QVERIFY(elapsed.elapsed() >= 4500);
    QVERIFY2(sawStepRunning, "no event was processed during the blocking wait");
    QVERIFY(!sawConnectingTooEarly);
    QVERIFY(!road.road->stepping());
    // The timer that expired during the step ran StateBootConnect right after
    // it: one scan of the hundred that StateBoot granted is used up.
    QCOMPARE(road.access.bootScansLeft(), 99);
    QVERIFY(road.loggedInOrder({ QStringLiteral("Booting"), QStringLiteral("Connecting") }));
    QCOMPARE(road.countLoggedStartingWith(QStringLiteral("Port open failed")), 1);
    // The boot command could not go out, and the log says so before the search.
    QVERIFY(road.loggedInOrder({ QStringLiteral("Booting"),
                                 road.logLines().filter(QStringLiteral("Boot command not sent: the port ")).value(0),
                                 QStringLiteral("Connecting") }));
}

void TestEngine::everyStateOfTheEngineKeepsToTheRoadsTable_data()
{
    QTest::addColumn<int>("state");
    for (const roadmap::Row &row : roadmap::kRoad)
        QTest::newRow(row.name) << int(row.state);
}

// Each state of the engine's table, run with no device and no update files,
// and then whatever its timers run, for a few steps: every page it shows and
// every step it takes is on the road's table.
void TestEngine::everyStateOfTheEngineKeepsToTheRoadsTable()
{
    QFETCH(int, state);
    const auto road = makeRoad(WizardState(state), instantLimits());
    QCOMPARE(roadmap::rowOf(WizardState(state))->state, WizardState(state));
    road->pressNext();
    for (int timers = 0; timers < 5; ++timers) {
        if (!clock.expireNext())
            break;
    }
    checkOnTheMap(*road);
}

// Every state is a target of some row but the start and the two that nothing
// leads to: StateNone, and StateUpdateFailed, which is reached only by
// setting the state.
void TestEngine::everyStateIsReachedOnTheRoadsTable()
{
    roadmap::States reached = roadmap::to(StateConnect);
    for (const roadmap::Row &row : roadmap::kRoad)
        reached |= row.next | row.retry | row.timers;
    for (const roadmap::Row &row : roadmap::kRoad) {
        const bool unreached = row.state == StateNone || row.state == StateUpdateFailed;
        QVERIFY2(roadmap::leadsTo(reached, row.state) != unreached, row.name);
    }
}

AIS_TEST_CLASS(TestEngine)
#include "test_engine.moc"
