// The window closed (as the title-bar button and the window manager's close
// do) and Escape pressed at each step of the road: on a page with buttons,
// while a step blocks on the device (delivered from a timer, which the idle
// hook runs between the step's waits), and while a transfer runs. The program
// ends as main() ends it: the dialog's end quits the event loop, which returns
// once the step under way is over, and the road and the dialog are destroyed. Then the step
// has ended within its bound, the sender has stopped (the device saw the
// CANs), the prepared configuration file is gone and the port can be opened
// again. Escape on a busy page is swallowed and the road goes on. SIGTERM and
// SIGINT close the window the same way.

#include "app/marvane.h"
#include "app/programend.h"
#include "tests/support/configfiles.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QLoggingCategory>
#include <QtTest>

#include <chrono>
#include <csignal>

namespace {

const QString kModemImagePath = QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img");
const QString kModemConfigPath = QStringLiteral("UpdateFiles/modem_cfg/transceiver.txt");
const QString kWirelessImagePath = QStringLiteral("UpdateFiles/wireless_firmware/180300_01_00_01.img");
const QString kWifiConfigPath = QStringLiteral("UpdateFiles/wireless_cfg/wifi.cfg");
const QString kPreparedFile = QStringLiteral("wcdf.tmp");
const QByteArray kModemConfig = "nvseti \"TXPOWER\",2,1,2,3\r\nnvsets \"CALLSIGN\",\"MBCD7\",1,2,3\r\n";

constexpr qint64 kSlackMs = 5000;
// The sender's stop: the block under way, the CANs and the drain, each bounded
// by its read time-out (3000 ms).
constexpr int kSenderStopBoundMs = 4 * 3000 + 500 + 1000;
// Detection scans this often after its first pass instead of 600 times.
constexpr int kDetectScans = 2;

// The handshake waits out its whole greeting phase for a bad greeting. The
// phase counts whole seconds of the clock, so it may last a second more than
// the wait the case runs with.
int greetingPhaseBoundMs(const DeviceWaits &waits)
{
    const std::chrono::milliseconds phase = waits.greetingPhase + std::chrono::seconds(1);
    return static_cast<int>(phase.count());
}

// Forty blocks at the line's 115200 baud: the transfer lasts seconds.
QByteArray image(const QByteArray &version)
{
    return SimFixture::unpaddedImage(version, 40 * 1024 - 100);
}

// The update files a case needs, no more: every stretch left out shortens the road.
enum Bundle : int { ModemImage = 1, ModemConfig = 2, WirelessImage = 4, WifiConfig = 8, Everything = 15 };

enum class Device {
    Prompt, // answers at once
    SlowToAnswer, // each answer 800 ms late: a command's exchange blocks that long
    BadGreeting, // greets with "UUx": the handshake waits out its phase
    Silent, // answers nothing: detection fails
};

// When the close or the key comes.
enum class When {
    AtRest, // on the page `page`, which has buttons
    WhileBlocked, // while the step of `state` blocks on the device
    WhileTransferring, // once the device has taken three blocks
    WhilePrepared, // while the prepared configuration file exists
};

struct Moment
{
    When when = When::AtRest;
    QString page;
    WizardState state = StateConnect;
};

enum class Act { Close, Escape, Terminate, Interrupt };

} // namespace

Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(Act)
Q_DECLARE_METATYPE(Device)

class TestClosing : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void closedOrEscaped_data();
    void closedOrEscaped();

private:
    bool start(int bundle, Device kind);
    bool due(const Moment &moment) const;
    void deliver(Act act);
    bool reach(const Moment &moment);

    // The road's window, wired as the program wires it.
    std::unique_ptr<Marvane> dialog;
    qint64 deliveredAtMs = -1;
    bool preparedAtDelivery = false;
    QElapsedTimer clock;
};

void TestClosing::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void TestClosing::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
    limits.device.announcementAnswer = std::chrono::milliseconds(1500);
    limits.device.resetSettle = std::chrono::milliseconds(400);
    limits.waits.detectScans = kDetectScans + 1;
    deliveredAtMs = -1;
    preparedAtDelivery = false;
    clock.start();
}

void TestClosing::cleanup()
{
    tearDown();
    dialog.reset();
}

bool TestClosing::start(int bundle, Device kind)
{
    sim::Options options = SimFixture::fastOptions();
    options.resetSilenceMs = 200;
    options.lineRate = 115200;
    options.answerDelayMs = kind == Device::SlowToAnswer ? 800 : 0;
    options.greetingPattern = kind == Device::BadGreeting ? "UUx" : "";
    options.silent = kind == Device::Silent;
    QMap<QString, QByteArray> files;
    if (bundle & ModemImage)
        files.insert(kModemImagePath, image("140201.01.02.04"));
    if (bundle & ModemConfig)
        files.insert(kModemConfigPath, kModemConfig);
    if (bundle & WirelessImage)
        files.insert(kWirelessImagePath, image("180300.01.00.01"));
    if (bundle & WifiConfig)
        files.insert(kWifiConfigPath, ConfigFiles::protectedWirelessFile("wireless settings v3", "ssid=harbour\n"));
    if (!startDevice(options, files))
        return false;
    RoadSetup setup;
    setup.limits = limits;
    wizard = std::make_unique<RoadDriver>(std::nullopt);
    dialog = std::make_unique<Marvane>(wizard->log);
    wizard->makeRoad(setup, dialog.get());
    QObject::connect(dialog.get(), &Marvane::nextPressed, dialog.get(), [this] { wizard->road->stepWizard(); });
    QObject::connect(dialog.get(), &Marvane::retryPressed, dialog.get(), [this] { wizard->road->retry(); });
    dialog->show();
    return QTest::qWaitForWindowExposed(dialog.get());
}

bool TestClosing::due(const Moment &moment) const
{
    const RoadReader &access = wizard->access;
    switch (moment.when) {
    case When::AtRest:
        return false; // delivered by reach() itself
    case When::WhileBlocked:
        return access.stepping() && access.state() == moment.state;
    case When::WhileTransferring:
        return sim->device->transcript().hasEvent("block 3 (1024 bytes) ACK");
    case When::WhilePrepared:
        return QFile::exists(kPreparedFile);
    }
    return false;
}

// The close as the window system delivers it (a close event); Escape to the
// widget with the keyboard focus, from which it travels up to the dialog.
void TestClosing::deliver(Act act)
{
    deliveredAtMs = clock.elapsed();
    preparedAtDelivery = QFile::exists(kPreparedFile);
    if (act == Act::Close) {
        dialog->close();
        return;
    }
    if (act == Act::Terminate || act == Act::Interrupt) {
        ::kill(::getpid(), act == Act::Terminate ? SIGTERM : SIGINT);
        return;
    }
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus && dialog->isAncestorOf(focus) ? focus : dialog.get(), Qt::Key_Escape);
}

// Walks the road, pressing Next on every page that rests, until the moment
// has come and the close or the key has been delivered.
bool TestClosing::reach(const Moment &moment)
{
    const RoadReader &access = wizard->access;
    if (moment.when == When::AtRest) {
        const QStringList pages = wizardroad::pressNextUntil(*wizard, { moment.page });
        return !pages.isEmpty() && pages.last() == moment.page;
    }
    for (;;) {
        const bool rests = QTest::qWaitFor(
            [&] { return deliveredAtMs >= 0 || (access.nextVisible() && !access.busy() && !access.stepping()); },
            wizardroad::kStretchBoundMs);
        if (deliveredAtMs >= 0)
            return true;
        if (!rests || access.title() == QStringLiteral("Update complete"))
            return false;
        wizard->pressNext();
    }
}

void TestClosing::closedOrEscaped_data()
{
    QTest::addColumn<Moment>("moment");
    QTest::addColumn<Act>("act");
    QTest::addColumn<int>("bundle");
    QTest::addColumn<Device>("device");
    QTest::addColumn<int>("boundMs"); // the step under way, from the delivery to its end
    QTest::addColumn<bool>("transferring"); // the sender runs at the delivery
    QTest::addColumn<QString>("nextPage"); // Escape swallowed: the page the road goes on to

    const auto atRest = [](const char *page) { return Moment { When::AtRest, QLatin1String(page), StateConnect }; };
    const auto blockedIn = [](WizardState state) { return Moment { When::WhileBlocked, QString(), state }; };
    const Moment transferring { When::WhileTransferring, QString(), StateConnect };
    const Moment prepared { When::WhilePrepared, QString(), StateConnect };
    const int modemOnly = ModemImage;
    const int configOnly = ModemConfig;
    const int wirelessOnly = WirelessImage | WifiConfig;
    const QString closes;

    // Pages with buttons: the dialog ends with result 0, whatever step comes next.
    for (Act act : { Act::Close, Act::Escape }) {
        const QString how = act == Act::Close ? QStringLiteral("closed") : QStringLiteral("Escape");
        const auto row
            = [&how](const char *where) { return (how + QStringLiteral(" on ") + QLatin1String(where)).toUtf8(); };
        QTest::newRow(row("the welcome page").constData())
            << atRest("Welcome") << act << int(Everything) << Device::Prompt << 0 << false << closes;
        QTest::newRow(row("the device's page").constData())
            << atRest("AIS Class B CS Transceiver found") << act << modemOnly << Device::Prompt << 0 << false << closes;
        QTest::newRow(row("a failure page with Retry").constData())
            << atRest("No AIS device found") << act << modemOnly << Device::Silent << 0 << false << closes;
    }
    QTest::newRow("closed on the summary")
        << atRest("Update complete") << Act::Close << wirelessOnly << Device::Prompt << 0 << false << closes;

    // A step that blocks: the close comes from a timer between its waits. The
    // bounds: an answer's window 1500 ms, the greeting phase (added as the case
    // runs: greetingPhaseBoundMs), a reset 400 + 2500 ms, each setting written
    // 1500 + 250 ms and 200 ms to store them, each read back 1500 ms, the
    // version query 1000 ms an attempt, an announcement 300 + 1500 ms with
    // 100 ms pauses.
    QTest::newRow("closed while detection waits for the answer")
        << blockedIn(StateDetect) << Act::Close << modemOnly << Device::SlowToAnswer << 1500 << false << closes;
    QTest::newRow("closed while the handshake waits for the greeting")
        << blockedIn(StateBootConnect) << Act::Close << modemOnly << Device::BadGreeting << 0 << false << closes;
    QTest::newRow("closed during a modem reset") << blockedIn(StateModemResetCommand) << Act::Close << modemOnly
                                                 << Device::Prompt << 400 + 2500 << false << closes;
    QTest::newRow("closed during the configuration writes")
        << blockedIn(StateModemConfigure) << Act::Close << configOnly << Device::Prompt << 2 * (1500 + 250) + 200
        << false << closes;
    // Read-backs answered at once are over before a timer comes round.
    QTest::newRow("closed during the configuration read-backs")
        << blockedIn(StateModemConfigValidate) << Act::Close << configOnly << Device::SlowToAnswer << 2 * 1500 << false
        << closes;
    QTest::newRow("closed during the wireless version query")
        << blockedIn(StateDetectWireless) << Act::Close << wirelessOnly << Device::Prompt << 5 * 1000 << false
        << closes;
    QTest::newRow("closed during a file announcement")
        << blockedIn(StateWirelessAppTransfer) << Act::Close << wirelessOnly << Device::Prompt
        << 300 + 100 + 1500 + 3 * 100 << false << closes;
    QTest::newRow("Escape during a modem reset")
        << blockedIn(StateModemResetCommand) << Act::Escape << int(ModemImage | ModemConfig) << Device::Prompt
        << 400 + 2500 << false << QStringLiteral("Modem configuration file found");
    QTest::newRow("Escape during the wireless version query")
        << blockedIn(StateDetectWireless) << Act::Escape << wirelessOnly << Device::Prompt << 5 * 1000 << false
        << QStringLiteral("Wireless module firmware update file found");

    // A transfer: the GUI thread only polls the sender, which runs on.
    QTest::newRow("closed during the modem transfer")
        << transferring << Act::Close << modemOnly << Device::Prompt << 0 << true << closes;
    QTest::newRow("closed during the wireless image transfer")
        << transferring << Act::Close << wirelessOnly << Device::Prompt << 0 << true << closes;
    QTest::newRow("Escape during the modem transfer") << transferring << Act::Escape << modemOnly << Device::Prompt << 0
                                                      << true << QStringLiteral("Modem update complete");
    QTest::newRow("closed while the prepared configuration is sent")
        << prepared << Act::Close << int(WifiConfig) << Device::Prompt << 300 + 100 + 1500 + 3 * 100 << false << closes;

    // Ctrl-C in the terminal, or a shutdown.
    QTest::newRow("SIGTERM while the prepared configuration is sent")
        << prepared << Act::Terminate << int(WifiConfig) << Device::Prompt << 300 + 100 + 1500 + 3 * 100 << false
        << closes;
    QTest::newRow("SIGINT during the wireless image transfer")
        << transferring << Act::Interrupt << wirelessOnly << Device::Prompt << 0 << true << closes;
    QTest::newRow("SIGTERM during a modem reset") << blockedIn(StateModemResetCommand) << Act::Terminate << modemOnly
                                                  << Device::Prompt << 400 + 2500 << false << closes;
}

void TestClosing::closedOrEscaped()
{
    QFETCH(Moment, moment);
    QFETCH(Act, act);
    QFETCH(int, bundle);
    QFETCH(Device, device);
    QFETCH(int, boundMs);
    QFETCH(bool, transferring);
    QFETCH(QString, nextPage);
    const bool closes = nextPage.isEmpty();
    QVERIFY(start(bundle, device));
    if (device == Device::BadGreeting)
        boundMs += greetingPhaseBoundMs(limits.device);
    std::unique_ptr<StopSignals> stopSignals;
    if (act == Act::Terminate || act == Act::Interrupt) {
        stopSignals = std::make_unique<StopSignals>();
        stopSignals->closes(*dialog);
    }
    QList<int> results;
    QObject::connect(dialog.get(), &QDialog::finished, [&results](int result) { results << result; });
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (deliveredAtMs < 0 && due(moment))
            deliver(act);
    });
    watcher.start(10);

    QVERIFY2(reach(moment), wizard->logForFailure());
    if (moment.when == When::AtRest)
        deliver(act);
    QVERIFY(QTest::qWaitFor([&] { return !wizard->access.stepping(); }, boundMs + kSlackMs));
    watcher.stop();
    const qint64 stepTookMs = clock.elapsed() - deliveredAtMs;
    qInfo("The step under way ended %lld ms after the delivery (bound %d ms)", stepTookMs, boundMs);
    QVERIFY2(stepTookMs <= boundMs + kSlackMs, qPrintable(QString::number(stepTookMs)));
    if (moment.when == When::WhilePrepared)
        QVERIFY(preparedAtDelivery);

    if (closes) {
        // A signal's close comes through the event loop, after the kill.
        QVERIFY(QTest::qWaitFor([&] { return !dialog->isVisible(); }, kSlackMs));
        QCOMPARE(results, QList<int>({ 0 }));
    } else {
        QVERIFY(dialog->isVisible());
        QVERIFY(results.isEmpty());
        QVERIFY2(wizardroad::waitForPage(*wizard, nextPage), wizard->logForFailure());
    }
    // The event loop has ended: main() destroys the road, then the dialog.
    QVERIFY2(wizard->road->snapshot().offTheMap.isEmpty(), wizard->offTheMap().constData());
    QElapsedTimer destruction;
    destruction.start();
    wizard.reset();
    dialog.reset();
    qInfo("The road and the dialog were destroyed in %lld ms", destruction.elapsed());
    QVERIFY2(destruction.elapsed() <= kSenderStopBoundMs + kSlackMs,
             qPrintable(QString::number(destruction.elapsed())));

    const sim::Transcript &transcript = sim->device->transcript();
    if (transferring && closes) {
        QVERIFY2(transcript.waitForEvent("transfer cancelled by the sender", 5000), transcript.text().c_str());
        QVERIFY(sim->device->modemImage().empty());
        QVERIFY(sim->device->files().empty());
    }
    QVERIFY2(!QFile::exists(kPreparedFile), "the prepared configuration outlived the program");
    if (stopSignals)
        QCOMPARE(stopSignals->received(), act == Act::Terminate ? SIGTERM : SIGINT);
    cSerialPort again(sim->device->devicePath());
    QVERIFY2(again.open(ReadWrite | Unbuffered), again.lastError().c_str());
}

AIS_TEST_CLASS(TestClosing)
#include "test_closing.moc"
