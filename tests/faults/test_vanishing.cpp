// The device vanishing from the PC (its terminal closed, as when the cable is
// pulled) at each step of the road, and coming back a second later or not at
// all. Each case walks the road until the device has gone and the road has
// come to rest again, and looks at what the user and
// the supplier get: the page, the log line that says what happened, what the
// device holds, and how long the wizard took to rest after the device went,
// against the bound the step's waits give it.

#include "tests/support/ptypeer.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QLoggingCategory>
#include <QtTest>

#include <thread>

namespace {

const QString kModemImagePath = QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img");
const QString kModemConfigPath = QStringLiteral("UpdateFiles/modem_cfg/transceiver.txt");
const QString kWirelessImagePath = QStringLiteral("UpdateFiles/wireless_firmware/180300_01_00_01.img");
const QString kWirelessConfigPath = QStringLiteral("UpdateFiles/wireless_cfg/net.cfg");
const QByteArray kModemConfig = "nvseti \"TXPOWER\",2,1,2,3\r\nnvsets \"CALLSIGN\",\"MBCD7\",1,2,3\r\n";

// A loaded two-core machine, or the sanitizers, stretch every wait.
constexpr qint64 kSlackMs = 5000;
// Detection scans this often after its first pass instead of 600 times: a
// device that never comes back would otherwise cost 30 s of failed opens.
constexpr int kDetectScans = 20;
// The modem restarts this fast, and the updater gives it this long before it
// listens: a reset then costs about two and a half seconds of the road.
constexpr int kResetSilenceMs = 200;
constexpr int kResetSettleMs = 400;
// The device of the handshake case goes this long after the handshake began.
constexpr int kVanishAfterMs = 1000;

// The lines of the log, for the exchange tried without a road.
class LineLog : public TransceiverLog
{
public:
    void log(const char *message) override { lines << QString::fromUtf8(message); }
    void logValue(const char *label, const char *value) override
    {
        log(QByteArray(label).append(": ").append(value).constData());
    }
    void logChar(const char *label, char c) override { log(QByteArray(label).append(": ").append(c).constData()); }
    void logFileToSend(const std::string &path, const std::string &) override { log(path.c_str()); }
    void userMessage(const std::string &) override { }

    QStringList lines;
};

QByteArray modemImage()
{
    return SimFixture::unpaddedImage("140201.01.02.04", 10 * 1024 - 100);
}

QByteArray wirelessImage()
{
    return SimFixture::unpaddedImage("180300.01.00.01", 5 * 1024 - 100);
}

// How the device vanishes: at a moment of its own (from power-up), or at the
// next line it hears once the wizard is headed for a state (armedFor), and
// whether it comes back (returnAfterMs, -1: never).
struct Vanishing
{
    sim::Vanish moment = sim::Vanish::Never;
    int count = 0;
    int armedFor = -1;
    int returnAfterMs = -1;
    int tries = 1; // of a transfer, before it fails
};

// What the device holds when the wizard has come to rest.
enum class Held { NoModemImage, NewModemImage, NoTxPower, TxPowerStored, NoWirelessFile, WirelessImage };

// Where the step ends once the device has gone.
struct Outcome
{
    QString page;
    QString subtitle;
    QString logLine; // the step's own line
    bool reasonFirst = false; // a "Reason: " line right before it
    QString saysWhat; // a log line holds this (none does while the device is there)
    Held held = Held::NoModemImage;
    int boundMs = 0; // the step's waits, from the vanish to the page
};

// A step that ends on a failure line, with its reason logged before it.
Outcome failure(const char *page, const char *subtitle, const char *logLine, const QString &saysWhat, Held held,
                int boundMs)
{
    return Outcome {
        QLatin1String(page), QLatin1String(subtitle), QLatin1String(logLine), true, saysWhat, held, boundMs
    };
}

Outcome result(const char *page, const char *subtitle, const char *logLine, Held held, int boundMs,
               const QString &saysWhat = QString())
{
    return Outcome {
        QLatin1String(page), QLatin1String(subtitle), QLatin1String(logLine), false, saysWhat, held, boundMs
    };
}

} // namespace

Q_DECLARE_METATYPE(Vanishing)
Q_DECLARE_METATYPE(Outcome)

class TestVanishing : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deviceVanishes_data();
    void deviceVanishes();
    void greetingWaitOnAVanishedPort();

private:
    bool startOnLink(const Vanishing &vanishing);
    void armIfDue(const Vanishing &vanishing);
    QString restAfterTheVanish(const Vanishing &vanishing);
    bool holds(Held held) const;
    qint64 msFromTheVanishToRest() const;

    QString link;
    bool armed = false;
};

void TestVanishing::initTestCase()
{
    // The sender traces every block; the transcript tells what the line did.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void TestVanishing::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp();
    // An announcement on a port that has gone waits out its whole answer window.
    limits.device.announcementAnswer = std::chrono::milliseconds(1500);
    // The device comes back a second after it vanished: within the boot
    // command's settling pause, as a real one does. A reset that finds the port
    // gone goes on after the device's own pause ("modem reset, gone" is the
    // case that runs it at its real value).
    const WizardWaits real;
    limits.waits.bootSettle = real.bootSettle;
    limits.waits.resetFailDelay = real.resetFailDelay;
    limits.waits.detectScans = kDetectScans + 1;
    limits.device.resetSettle = std::chrono::milliseconds(kResetSettleMs);
    // The application image is announced at most twice in the run.
    limits.attempts.announcements = 1;
    armed = false;
}

void TestVanishing::cleanup()
{
    tearDown();
}

// The updater finds the device through a link that stays the same when it
// comes back on another terminal, as a serial port's name does.
bool TestVanishing::startOnLink(const Vanishing &vanishing)
{
    sim::Options options = SimFixture::fastOptions();
    options.resetSilenceMs = kResetSilenceMs;
    if (vanishing.armedFor < 0) {
        options.vanishAt = vanishing.moment;
        options.vanishCount = vanishing.count;
    }
    options.returnAfterMs = vanishing.returnAfterMs;
    link = sim->workDir.filePath(QStringLiteral("ttyAIS"));
    options.linkPath = link.toStdString();
    const QMap<QString, QByteArray> files = { { kModemImagePath, modemImage() },
                                              { kModemConfigPath, kModemConfig },
                                              { kWirelessImagePath, wirelessImage() },
                                              { kWirelessConfigPath, "ip=192.168.1.20\n" } };
    // The tries of a transfer before it fails, whichever transfer it is.
    limits.attempts.modemTries = vanishing.tries;
    limits.attempts.transferTries = vanishing.tries;
    if (!startDevice(options, files))
        return false;
    qputenv("AIS_UPDATER_PORTS", QString(link + QStringLiteral("=0483")).toUtf8());
    makeRoad();
    return true;
}

// Armed cases vanish at the next line the device hears once the road is on
// its way to the state: on the page whose Next runs it, or while a timer is
// set for it.
void TestVanishing::armIfDue(const Vanishing &vanishing)
{
    const RoadReader &access = wizard->access;
    if (armed || vanishing.armedFor < 0)
        return;
    if (int(access.state()) != vanishing.armedFor && int(access.pendingState()) != vanishing.armedFor)
        return;
    armed = true;
    sim->device->configure([&vanishing](sim::Options &o) {
        o.vanishAt = vanishing.moment;
        o.vanishCount = 0;
    });
}

// Presses Next on every page the wizard comes to rest on, until the device has
// vanished and the wizard has come to rest again: that page is where the step
// ended. The moment of rest is noted in the device's transcript, beside the
// moment it vanished.
QString TestVanishing::restAfterTheVanish(const Vanishing &vanishing)
{
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] { armIfDue(vanishing); });
    watcher.start(10);
    sim::Transcript &transcript = sim->device->transcript();
    const RoadReader &access = wizard->access;
    for (;;) {
        const bool rests = QTest::qWaitFor([&] { return access.nextVisible() && !access.busy() && !access.stepping(); },
                                           wizardroad::kStretchBoundMs);
        if (!rests)
            return QString();
        if (transcript.hasEvent("vanished ")) {
            transcript.add(sim::EntryKind::Event, "test: the wizard rests on " + access.title().toStdString());
            return access.title();
        }
        if (access.title() == QStringLiteral("Update complete"))
            return QString(); // the road ended and the device never went
        armIfDue(vanishing);
        wizard->pressNext();
    }
}

qint64 TestVanishing::msFromTheVanishToRest() const
{
    qint64 vanishedAt = -1;
    qint64 restAt = -1;
    for (const sim::Entry &entry : sim->device->transcript().entries()) {
        if (entry.kind != sim::EntryKind::Event)
            continue;
        if (vanishedAt < 0 && entry.text.rfind("vanished ", 0) == 0)
            vanishedAt = entry.atMs;
        if (entry.text.rfind("test: the wizard rests on ", 0) == 0)
            restAt = entry.atMs;
    }
    return vanishedAt < 0 || restAt < 0 ? -1 : restAt - vanishedAt;
}

bool TestVanishing::holds(Held held) const
{
    std::string value;
    std::string stored;
    switch (held) {
    case Held::NoModemImage:
        return sim->device->modemImage().empty();
    case Held::NewModemImage:
        return QByteArray::fromStdString(sim->device->modemImageWithoutPadding()) == modemImage();
    case Held::NoTxPower:
        return !sim->device->nvValue("TXPOWER", value);
    case Held::TxPowerStored:
        return sim->device->nvValue("TXPOWER", value) && value == "2";
    case Held::NoWirelessFile:
        return sim->device->files().empty();
    case Held::WirelessImage:
        return sim->device->file("/upd/180300", stored) && QByteArray::fromStdString(stored) == wirelessImage();
    }
    return false;
}

void TestVanishing::deviceVanishes_data()
{
    QTest::addColumn<Vanishing>("vanishing");
    QTest::addColumn<Outcome>("outcome");

    const char *const failedSubtitle = "It has not been possible to update your AIS.";
    const QString cannotOpen = QStringLiteral("cannot be opened");
    const QString openFailed = QStringLiteral("Port open failed: ");
    const QString hasGone = QStringLiteral("has gone");
    const int gone = -1;
    const int back = 1000;
    const auto at = [](sim::Vanish moment, int count, int returnAfterMs, int tries = 1) {
        return Vanishing { moment, count, -1, returnAfterMs, tries };
    };
    const auto armedFor = [](WizardState state, int returnAfterMs) {
        return Vanishing { sim::Vanish::AfterLines, 0, int(state), returnAfterMs, 1 };
    };

    // The waits behind the bounds, as this test shortens them.
    const int answerMs = 1500; // a console command's answer window
    const int writeMs = answerMs + 250; // a setting written, and the pace after it
    const int configuredMs = 200 + 200 + 100; // storing, the pause before the reset, its page
    const int resetMs = kResetSettleMs + 2500; // the restart's pause, then listening for the modem
    const int resetFailedMs = 1000; // to the failure page
    const int resetDoneMs = 2000; // to the next step
    const int bootSettleMs = 2000; // from the boot command to the handshake
    const int greetingMs = 6000; // the greeting phase, counted in whole seconds
    const int startWatchMs = 500; // the watch for "C": one read of the port's time-out
    const int transferMs = 10 * 3000; // ten tries of a block, each waiting an answer byte
    const int scansMs = answerMs + kDetectScans * 50;
    const int queryMs = 5 * 1000; // five attempts of the wireless version query
    const int summaryMs = 5 * (answerMs + 200); // the summary asks the modem five times
    const int announcementMs = 300 + 50 + 1500 + 100 + 100; // quieting, the answer window, pauses
    const int retryMs = 1000;

    QTest::newRow("detection, gone") << at(sim::Vanish::AfterLines, 1, gone)
                                     << failure("No AIS device found",
                                                "If the AIS device is connected, disconnect it before proceeding.",
                                                "Detecting AIS - not found", cannotOpen, Held::NoModemImage, scansMs);
    QTest::newRow("detection, back") << at(sim::Vanish::AfterLines, 1, back)
                                     << result("AIS Class B CS Transceiver found", "Current version: 140201.01.02.03.",
                                               "Detecting AIS - found", Held::NoModemImage, scansMs);
    // Gone with the boot command: the greeting never comes.
    QTest::newRow("between boot command and handshake, gone")
        << at(sim::Vanish::InGreeting, 0, gone)
        << failure("Failed to connect for update", failedSubtitle, "Connecting - failed", cannotOpen,
                   Held::NoModemImage, bootSettleMs);
    QTest::newRow("between boot command and handshake, back")
        << at(sim::Vanish::InGreeting, 0, back)
        << result("Modem update complete", "The update has completed successfully.", "Updating - complete",
                  Held::NewModemImage, bootSettleMs + greetingMs + transferMs);
    QTest::newRow("in the handshake, on the greeting's answer, gone")
        << at(sim::Vanish::AfterModemBlocks, 0, gone)
        << failure("Update incomplete", "Unable to access update port.", "Updating - port error",
                   QStringLiteral("not open"), Held::NoModemImage, startWatchMs);
    QTest::newRow("modem transfer, gone")
        << at(sim::Vanish::AfterModemBlocks, 3, gone)
        << failure("Update failed", failedSubtitle, "Updating - failed", hasGone, Held::NoModemImage, transferMs);
    QTest::newRow("modem transfer, back, second try")
        << at(sim::Vanish::AfterModemBlocks, 3, back, 2)
        << result("Modem update complete", "The update has completed successfully.", "Updating - complete",
                  Held::NewModemImage, retryMs + bootSettleMs + greetingMs + transferMs);
    QTest::newRow("modem reset, gone") << at(sim::Vanish::OnReset, 0, gone)
                                       << failure("Connection failed", "Please retry", "Modem reset failed", hasGone,
                                                  Held::NewModemImage, resetMs + resetFailedMs);
    QTest::newRow("modem reset, back") << at(sim::Vanish::OnReset, 0, back)
                                       << result("Modem configuration file found",
                                                 "Configuration file: transceiver.txt", "Modem port available",
                                                 Held::NewModemImage, resetMs + resetDoneMs);
    // The writes are not checked; the reset after them finds the port gone.
    QTest::newRow("configuration writes, gone")
        << armedFor(StateModemConfigure, gone)
        << failure("Connection failed", "Please retry", "Modem reset failed", hasGone, Held::NoTxPower,
                   2 * writeMs + configuredMs + resetMs + resetFailedMs);
    // The setting sent while the device was away is caught by the read-back.
    QTest::newRow("configuration writes, back")
        << armedFor(StateModemConfigure, back)
        << result("Modem configuration", "Validation failed", "verify modem configuration failed", Held::NoTxPower,
                  2 * writeMs + configuredMs + resetMs + resetDoneMs + 2 * answerMs + 50);
    QTest::newRow("configuration read-backs, gone")
        << armedFor(StateModemConfigValidate, gone)
        << result("Modem configuration", "Validation failed", "verify modem configuration failed", Held::TxPowerStored,
                  2 * answerMs + 50, openFailed);
    QTest::newRow("configuration read-backs, back")
        << armedFor(StateModemConfigValidate, back)
        << result("Modem configuration", "Validation failed", "verify modem configuration failed", Held::TxPowerStored,
                  2 * answerMs + 50);
    QTest::newRow("wireless version query, gone") << armedFor(StateDetectWireless, gone)
                                                  << result("Connection failed", "Please retry", "Detecting wireless",
                                                            Held::NoWirelessFile, queryMs + summaryMs, openFailed);
    QTest::newRow("wireless version query, back")
        << armedFor(StateDetectWireless, back)
        << result("Wireless module firmware update file found", "Current version: 180300.01.00.00.",
                  "Detecting wireless", Held::NoWirelessFile, queryMs);
    QTest::newRow("file announcement, gone")
        << at(sim::Vanish::OnAnnouncement, 0, gone)
        << failure("Application module no response, update incomplete", "Disonnect USB and power cycle before retrying",
                   "Updating - application module no response", hasGone, Held::NoWirelessFile,
                   2 * announcementMs + retryMs);
    QTest::newRow("file announcement, back")
        << at(sim::Vanish::OnAnnouncement, 0, back)
        << result("Transfer complete", "The update file has transferred successfully.",
                  "Application module firmware transfer - complete", Held::WirelessImage,
                  2 * announcementMs + retryMs + transferMs);
    QTest::newRow("wireless transfer, gone")
        << at(sim::Vanish::AfterFileBlocks, 2, gone)
        << failure("Update failed", failedSubtitle, "Updating - failed", hasGone, Held::NoWirelessFile, transferMs);
    QTest::newRow("wireless transfer, back, second try")
        << at(sim::Vanish::AfterFileBlocks, 2, back, 2)
        << result("Transfer complete", "The update file has transferred successfully.",
                  "Application module firmware transfer - complete", Held::WirelessImage,
                  retryMs + announcementMs + transferMs);
}

void TestVanishing::deviceVanishes()
{
    QFETCH(Vanishing, vanishing);
    QFETCH(Outcome, outcome);
    QVERIFY(startOnLink(vanishing));

    const QString rest = restAfterTheVanish(vanishing);
    const sim::Transcript &transcript = sim->device->transcript();
    QVERIFY2(!rest.isEmpty(), (wizard->logForFailure() + transcript.text().c_str()).constData());
    const qint64 tookMs = msFromTheVanishToRest();
    const QStringList lines = wizard->logLines();
    qInfo("Rests on \"%s\" %lld ms after the device vanished (bound %d ms); the log ends: %s", qPrintable(rest), tookMs,
          outcome.boundMs, qPrintable(lines.mid(lines.size() - 4).join(QStringLiteral(" / "))));
    QVERIFY2(tookMs >= 0 && tookMs <= outcome.boundMs + kSlackMs, qPrintable(QString::number(tookMs)));

    QCOMPARE(rest, outcome.page);
    QCOMPARE(wizard->access.subtitle(), outcome.subtitle);
    const int at = int(lines.lastIndexOf(outcome.logLine));
    QVERIFY2(at >= 0, wizard->logForFailure());
    if (outcome.reasonFirst)
        QVERIFY2(lines.value(at - 1).startsWith(QStringLiteral("Reason: ")), wizard->logForFailure());
    if (!outcome.saysWhat.isEmpty()) {
        QVERIFY2(!lines.filter(outcome.saysWhat).isEmpty(), wizard->logForFailure());
    }
    QVERIFY2(holds(outcome.held), transcript.text().c_str());
}

// The greeting phase of the bootloader handshake polls the port for bytes.
// Here the device says "UUx" (no greeting yet) and goes a second later: the
// handshake fails as soon as the port is seen gone, not at the end of its phase
// of five to six seconds.
void TestVanishing::greetingWaitOnAVanishedPort()
{
    PtyPeer peer;
    QVERIFY(peer.ok());
    LineLog log;
    Transceiver transceiver(log);
    transceiver.port().setFlowControl(FLOW_OFF);
    transceiver.port().setPortName(peer.path);
    QVERIFY(transceiver.openPort().ok);
    QVERIFY(peer.send("UUx"));
    std::thread unplug([&peer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kVanishAfterMs));
        peer.closeMaster();
    });

    QElapsedTimer clock;
    clock.start();
    const bool greeted = transceiver.usbBootHandshake().ok;
    const qint64 tookMs = clock.elapsed();
    unplug.join();

    qInfo("The handshake ended %lld ms after it began, the device going at %d ms", tookMs, kVanishAfterMs);
    QVERIFY(!greeted);
    QVERIFY2(tookMs <= 6000 + kSlackMs, qPrintable(QString::number(tookMs)));
    QVERIFY(!transceiver.port().isOpen());
    QVERIFY2(tookMs < kVanishAfterMs + 3000, qPrintable(QString::number(tookMs)));
}

AIS_TEST_CLASS(TestVanishing)
#include "test_vanishing.moc"
