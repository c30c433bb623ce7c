// The device vanishing from the PC (its terminal closed, as when the cable is
// pulled) at each step of the road, and coming back a second later or not at
// all. Each case walks the real dialog along the road until the device has
// gone and the wizard has come to rest again, and looks at what the user and
// the supplier get: the page, the log line that says what happened, what the
// device holds, and how long the wizard took to rest after the device went,
// against the bound the step's waits give it.

#include "tests/support/ptypeer.h"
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
constexpr int kWizardDetectScans = 600;
// The modem restarts this fast, and the updater gives it this long before it
// listens: a reset then costs about two and a half seconds of the road.
constexpr int kResetSilenceMs = 200;
constexpr int kResetSettleMs = 400;
// The device of the handshake case goes this long after the handshake began.
constexpr int kVanishAfterMs = 1000;

QByteArray modemImage()
{
    QByteArray image = SimFixture::modemImage("140201.01.02.04", 10 * 1024 - 100);
    image.back() = 'E';
    return image;
}

QByteArray wirelessImage()
{
    QByteArray image = SimFixture::modemImage("180300.01.00.01", 5 * 1024 - 100);
    image.back() = 'E';
    return image;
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

} // namespace

Q_DECLARE_METATYPE(Vanishing)
Q_DECLARE_METATYPE(Held)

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
    setUp();
    // An announcement on a port that has gone waits out its whole answer window.
    deviceWaits().announcementAnswerMs = 1500;
    // The application image is announced at most twice in the run.
    appTransferRetries = 9;
    armed = false;
}

void TestVanishing::cleanup()
{
    tearDown();
    appTransferRetries = 0;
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
    if (!startDialog(options, files))
        return false;
    deviceWaits().resetSettleMs = kResetSettleMs;
    qputenv("AIS_UPDATER_PORTS", QString(link + QStringLiteral("=0483")).toUtf8());
    return true;
}

// Armed cases vanish at the next line the device hears once the wizard is on
// its way to the state: on the page whose Next runs it, or while a timer is
// set for it.
void TestVanishing::armIfDue(const Vanishing &vanishing)
{
    WizardTestAccess &access = wizard->access;
    const int scansLeft = access.detectScansLeft();
    if (scansLeft > kDetectScans && scansLeft < kWizardDetectScans)
        access.setDetectScansLeft(kDetectScans);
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
    WizardTestAccess &access = wizard->access;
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
        access.setRetriesLeft(vanishing.tries);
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
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("logLine"); // the step's own line, after the vanish
    QTest::addColumn<bool>("reasonFirst"); // a "Reason: " line right before it
    QTest::addColumn<QString>("saysWhat"); // a line after the vanish holds this
    QTest::addColumn<Held>("held");
    QTest::addColumn<int>("boundMs"); // the step's waits, from the vanish to the page
    // Known faults of the wizard, each failing one check today: the page, or a
    // log line that says what happened.
    QTest::addColumn<QString>("pageFault");
    QTest::addColumn<QString>("logFault");

    const QString cannotOpen = QStringLiteral("cannot be opened");
    const QString openFailed = QStringLiteral("Port open failed: ");
    const QString hasGone = QStringLiteral("has gone");
    const QString failedTitle = QStringLiteral("It has not been possible to update your AIS.");
    const int gone = -1;
    const int back = 1000;
    const auto vanishing = [](sim::Vanish moment, int count, int returnAfterMs, int tries = 1) {
        return Vanishing { moment, count, -1, returnAfterMs, tries };
    };
    const auto armed = [](WizardState state, int returnAfterMs) {
        return Vanishing { sim::Vanish::AfterLines, 0, int(state), returnAfterMs, 1 };
    };

    // The waits behind each bound, as the test shortens them: a command's
    // answer 1500 ms, a reset 400 + 2500 ms and 1000 ms to its failure page, a
    // version query 1000 ms an attempt, an announcement 300 + 1500 ms and
    // 1000 ms before the next, an XMODEM answer byte 3000 ms (10 tries).
    QTest::newRow("detection, gone") << vanishing(sim::Vanish::AfterLines, 1, gone) << "No AIS device found"
                                     << "If the AIS device is connected, disconnect it before proceeding."
                                     << "Detecting AIS - not found" << true << cannotOpen << Held::NoModemImage
                                     << 1500 + kDetectScans * 50 << QString() << QString();
    QTest::newRow("detection, back") << vanishing(sim::Vanish::AfterLines, 1, back)
                                     << "AIS Class B CS Transceiver found"
                                     << "Current version: 140201.01.02.03."
                                     << "Detecting AIS - found" << false << QString() << Held::NoModemImage
                                     << 1500 + kDetectScans * 50 << QString() << QString();
    // Gone with the boot command: the greeting never comes.
    QTest::newRow("between boot command and handshake, gone")
        << vanishing(sim::Vanish::InGreeting, 0, gone) << "Failed to connect for update" << failedTitle
        << "Connecting - failed" << true << cannotOpen << Held::NoModemImage << 2000 << QString() << QString();
    QTest::newRow("between boot command and handshake, back")
        << vanishing(sim::Vanish::InGreeting, 0, back) << "Modem update complete"
        << "The update has completed successfully."
        << "Updating - complete" << false << QString() << Held::NewModemImage << 2000 + 6000 + 10 * 3000 << QString()
        << QString();
    QTest::newRow("in the handshake, on the greeting's answer, gone")
        << vanishing(sim::Vanish::AfterModemBlocks, 0, gone) << "Update incomplete"
        << "Unable to access update port."
        << "Updating - port error" << true << QStringLiteral("not open") << Held::NoModemImage << 500 << QString()
        << QString();
    QTest::newRow("modem transfer, gone")
        << vanishing(sim::Vanish::AfterModemBlocks, 3, gone) << "Update failed" << failedTitle << "Updating - failed"
        << true << hasGone << Held::NoModemImage << 10 * 3000 << QString()
        << QStringLiteral("the sender reports a port that went away as a block not acknowledged (time-out)");
    QTest::newRow("modem transfer, back, second try")
        << vanishing(sim::Vanish::AfterModemBlocks, 3, back, 2) << "Modem update complete"
        << "The update has completed successfully."
        << "Updating - complete" << false << QString() << Held::NewModemImage << 1000 + 2000 + 6000 + 10 * 3000
        << QString() << QString();
    QTest::newRow("modem reset, gone") << vanishing(sim::Vanish::OnReset, 0, gone) << "Connection failed"
                                       << "Please retry"
                                       << "Modem reset failed" << true << hasGone << Held::NewModemImage
                                       << 400 + 2500 + 1000 << QString() << QString();
    QTest::newRow("modem reset, back") << vanishing(sim::Vanish::OnReset, 0, back) << "Modem configuration file found"
                                       << "Configuration file: transceiver.txt"
                                       << "Modem port available" << false << QString() << Held::NewModemImage
                                       << 400 + 2500
            + 2000 << QStringLiteral("the reset listens on the port that went away and never opens it again")
                                       << QString();
    // The writes are not checked; the reset that follows them finds the port gone.
    QTest::newRow("configuration writes, gone")
        << armed(StateModemConfigure, gone) << "Connection failed"
        << "Please retry"
        << "Modem reset failed" << true << hasGone << Held::NoTxPower
        << 2 * (1500 + 250) + 200 + 200 + 100 + 400 + 2500 + 1000 << QString() << QString();
    // The setting written while the device was away is missed by the read-back.
    QTest::newRow("configuration writes, back")
        << armed(StateModemConfigure, back) << "Modem configuration"
        << "Validation failed"
        << "verify modem configuration failed" << false << QString() << Held::NoTxPower
        << 2 * (1500 + 250) + 200 + 200 + 100 + 400 + 2500 + 2000 + 2 * 1500 + 50 << QString() << QString();
    QTest::newRow("configuration read-backs, gone") << armed(StateModemConfigValidate, gone) << "Modem configuration"
                                                    << "Validation failed"
                                                    << "verify modem configuration failed" << false << openFailed
                                                    << Held::TxPowerStored << 2 * 1500 + 50 << QString() << QString();
    QTest::newRow("configuration read-backs, back") << armed(StateModemConfigValidate, back) << "Modem configuration"
                                                    << "Validation failed"
                                                    << "verify modem configuration failed" << false << QString()
                                                    << Held::TxPowerStored << 2 * 1500 + 50 << QString() << QString();
    QTest::newRow("wireless version query, gone")
        << armed(StateDetectWireless, gone) << "Connection failed"
        << "Please retry"
        << "Detecting wireless" << false << openFailed << Held::NoWirelessFile << 5 * 1000 + 5 * (1500 + 200)
        << QStringLiteral("a module that vanished is taken for a silent one, and the summary says \"Update "
                          "complete\" with an empty modem version")
        << QString();
    QTest::newRow("wireless version query, back")
        << armed(StateDetectWireless, back) << "Wireless module firmware update file found"
        << "Current version: 180300.01.00.00"
        << "Detecting wireless" << false << QString() << Held::NoWirelessFile << 5 * 1000
        << QStringLiteral("the query listens on the port that went away and never opens it again") << QString();
    QTest::newRow("file announcement, gone")
        << vanishing(sim::Vanish::OnAnnouncement, 0, gone) << "Application module no response, update incomplete"
        << "Disonnect USB and power cycle before retrying"
        << "Updating - application module no response" << true << hasGone << Held::NoWirelessFile
        << 2 * (300 + 50 + 1500 + 100 + 100) + 1000 << QString()
        << QStringLiteral("the announcement on a port that went away is logged as a module that did not answer "
                          "(time-out)");
    QTest::newRow("file announcement, back")
        << vanishing(sim::Vanish::OnAnnouncement, 0, back) << "Transfer complete"
        << "The update file has transferred successfully."
        << "Application module firmware transfer - complete" << false << QString() << Held::WirelessImage
        << 2 * (300 + 50 + 1500 + 100 + 100) + 1000 + 10 * 3000
        << QStringLiteral("the wireless stretch announces again on the port that went away, never opening it")
        << QString();
    QTest::newRow("wireless transfer, gone")
        << vanishing(sim::Vanish::AfterFileBlocks, 2, gone) << "Update failed" << failedTitle << "Updating - failed"
        << true << hasGone << Held::NoWirelessFile << 10 * 3000 << QString()
        << QStringLiteral("the sender reports a port that went away as a block not acknowledged (time-out)");
    QTest::newRow("wireless transfer, back, second try")
        << vanishing(sim::Vanish::AfterFileBlocks, 2, back, 2) << "Transfer complete"
        << "The update file has transferred successfully."
        << "Application module firmware transfer - complete" << false << QString() << Held::WirelessImage
        << 1000 + 2 * (300 + 50 + 1500 + 100 + 100) + 10 * 3000
        << QStringLiteral("the retry announces again on the port that went away, never opening it") << QString();
}

void TestVanishing::deviceVanishes()
{
    QFETCH(Vanishing, vanishing);
    QFETCH(QString, page);
    QFETCH(QString, subtitle);
    QFETCH(QString, logLine);
    QFETCH(bool, reasonFirst);
    QFETCH(QString, saysWhat);
    QFETCH(Held, held);
    QFETCH(int, boundMs);
    QFETCH(QString, pageFault);
    QFETCH(QString, logFault);
    const QByteArray pageFaultText = pageFault.toUtf8();
    const QByteArray logFaultText = logFault.toUtf8();
    QVERIFY(startOnLink(vanishing));

    const QString rest = restAfterTheVanish(vanishing);
    const sim::Transcript &transcript = sim->device->transcript();
    QVERIFY2(!rest.isEmpty(), (wizard->logForFailure() + transcript.text().c_str()).constData());
    const qint64 tookMs = msFromTheVanishToRest();
    const QStringList lines = wizard->logLines();
    qInfo("Rests on \"%s\" %lld ms after the device vanished (bound %d ms); the log ends: %s", qPrintable(rest), tookMs,
          boundMs, qPrintable(lines.mid(lines.size() - 4).join(QStringLiteral(" / "))));
    QVERIFY2(tookMs >= 0 && tookMs <= boundMs + kSlackMs, qPrintable(QString::number(tookMs)));

    if (!pageFault.isEmpty())
        QEXPECT_FAIL("", pageFaultText.constData(), Abort);
    QCOMPARE(rest, page);
    QCOMPARE(wizard->access.subtitle(), subtitle);
    const int at = int(lines.lastIndexOf(logLine));
    QVERIFY2(at >= 0, wizard->logForFailure());
    if (reasonFirst)
        QVERIFY2(lines.value(at - 1).startsWith(QStringLiteral("Reason: ")), wizard->logForFailure());
    if (!saysWhat.isEmpty()) {
        if (!logFault.isEmpty())
            QEXPECT_FAIL("", logFaultText.constData(), Continue);
        QVERIFY2(!lines.filter(saysWhat).isEmpty(), wizard->logForFailure());
    }
    QVERIFY2(holds(held), transcript.text().c_str());
}

// The greeting phase of the bootloader handshake polls the port for bytes.
// Here the device says "UUx" (no greeting yet) and goes a second later: the
// handshake fails, within its phase of five to six seconds.
void TestVanishing::greetingWaitOnAVanishedPort()
{
    QVERIFY(sim->start(SimFixture::fastOptions())); // only for the log's directory
    PtyPeer peer;
    QVERIFY(peer.ok());
    Marvane dialog;
    WizardTestAccess access(dialog);
    access.port().setQueryMode(Polling);
    access.port().setFlowControl(FLOW_OFF);
    access.port().setPortName(peer.path);
    QVERIFY(access.openPort());
    QVERIFY(peer.send("UUx"));
    std::thread unplug([&peer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kVanishAfterMs));
        peer.closeMaster();
    });

    QElapsedTimer clock;
    clock.start();
    const bool greeted = access.usbBootHandshake();
    const qint64 tookMs = clock.elapsed();
    unplug.join();

    qInfo("The handshake ended %lld ms after it began, the device going at %d ms", tookMs, kVanishAfterMs);
    QVERIFY(!greeted);
    QVERIFY2(tookMs <= 6000 + kSlackMs, qPrintable(QString::number(tookMs)));
    QVERIFY(!access.port().isOpen());
    QEXPECT_FAIL("", "the handshake reads a port that went away as \"no byte yet\" until its phase ends", Continue);
    QVERIFY2(tookMs < kVanishAfterMs + 3000, qPrintable(QString::number(tookMs)));
}

QTEST_MAIN(TestVanishing)
#include "test_vanishing.moc"
