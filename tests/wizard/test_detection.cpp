// Finding the transceiver and deciding about its modem firmware, through the
// road against the simulated transceiver: the pages a user reads, the buttons
// a user presses, the log the supplier reads, and what the device got.

#include "tests/support/ptypeer.h"
#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QtTest>

#include <sys/file.h>
#include <termios.h>

namespace {

const QString kFirmwareDir = QStringLiteral("UpdateFiles/modem_firmware/");
// Bounds, not expectations: a modem reset pauses and then listens (both cut
// short here); the wizard then waits 2 s more.
constexpr int kResetBoundMs = 60000;
// The scans a detection pass starts with.
constexpr int kDetectScans = WizardWaits().detectScans;
// The full budget of 600 scans lasts half a minute; three passes (the first,
// later ones, then the last one) show the same road in a fraction of it.
constexpr int kFewScans = 3;
constexpr int kDetectBoundMs = 30000;

// A modem answer sentence as the device frames it; the checksum is the XOR of
// the body, worked out here rather than by the code under test.
QByteArray modemAnswer(const QByteArray &text)
{
    const QByteArray body = "PQVM,255,3,0," + text + ",0";
    unsigned char sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    return '$' + body + '*' + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0') + "\r\n";
}

} // namespace

class TestDetection : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void deviceFoundPage_data();
    void deviceFoundPage();
    void upToDateDeviceIsResetAfterNext();
    void silentPortListedBeforeTheDevice();
    void deviceFoundOnALaterScanIsAskedThroughItsOwnPort();
    void lineSettingsLeftOnThePort();
    void onlyDevicePortStaysOpenBetweenScans();
    void deviceThatNeverAnswersEndsDetectionInTime();
    void noModemImageWaitsThenResetsTheModem();
    void severalModemImagesEndTheProgram_data();
    void severalModemImagesEndTheProgram();
    void noDeviceFound_data();
    void noDeviceFound();
    void devicePortThatCannotBeOpenedHasItsOwnPage_data();
    void devicePortThatCannotBeOpenedHasItsOwnPage();
    void emptyImageIsFoundBeforeTheBootCommand();

private:
    bool startDevice(const sim::Options &options, const QString &vendor = QStringLiteral("0483"));
    bool addImage(const QString &name, const QByteArray &version);
    // Another device of the device's vendor that answers nothing, listed before it.
    std::unique_ptr<sim::Transceiver> startSilentPortBeforeTheDevice();
    // Runs detection until "No AIS device found" (the road made with kFewScans).
    bool detectUntilNotFound(RoadDriver &wizard);
    // Runs detection to the page it ends on (the road made with kFewScans).
    bool detectUntilItGivesUp(RoadDriver &wizard);
};

void TestDetection::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp(); // a fresh working directory for every case
}

void TestDetection::cleanup()
{
    tearDown();
}

std::unique_ptr<sim::Transceiver> TestDetection::startSilentPortBeforeTheDevice()
{
    sim::Options quiet = SimFixture::fastOptions();
    quiet.silent = true;
    auto stranger = std::make_unique<sim::Transceiver>(quiet);
    if (!stranger->start())
        return nullptr;
    const QString strangerPath = QString::fromStdString(stranger->devicePath());
    qputenv("AIS_UPDATER_PORTS",
            QString(strangerPath + QStringLiteral("=0483;") + sim->path() + QStringLiteral("=0483")).toUtf8());
    return stranger;
}

bool TestDetection::startDevice(const sim::Options &options, const QString &vendor)
{
    if (!RoadTest::startDevice(options, {}, vendor))
        return false;
    makeRoad();
    return true;
}

bool TestDetection::addImage(const QString &name, const QByteArray &version)
{
    return sim->writeFile(kFirmwareDir + name, SimFixture::modemImage(version, 3000));
}

// The page after detection tells the device's version and the image's, and
// whether the image will be sent; nothing reaches the device before Next.
void TestDetection::deviceFoundPage_data()
{
    QTest::addColumn<QByteArray>("deviceVersion");
    QTest::addColumn<QString>("imageName");
    QTest::addColumn<QString>("imageVersion");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("upToDate");

    const QString cs = QStringLiteral("AIS Class B CS Transceiver found");
    QTest::newRow("same version as the image") << QByteArray("140201.01.02.03") << "140201_01_02_03.img"
                                               << "140201.01.02.03" << cs << true;
    QTest::newRow("device newer than the image, never downgraded")
        << QByteArray("140201.01.02.03") << "140201_01_02_02.img"
        << "140201.01.02.02" << cs << true;
    QTest::newRow("SO family, same version as a hex image")
        << QByteArray("150201.01.02.03") << "150201_01_02_03.hex"
        << "150201.01.02.03" << QStringLiteral("AIS Class B SO Transceiver found") << true;
    QTest::newRow("newer image") << QByteArray("140201.01.02.03") << "140201_01_02_04.img"
                                 << "140201.01.02.04" << cs << false;
    // A device reporting 99 in every field always takes the image, whatever its version.
    QTest::newRow("device reporting 99.99.99") << QByteArray("140201.99.99.99") << "140201_01_02_03.img"
                                               << "140201.01.02.03" << cs << false;
}

void TestDetection::deviceFoundPage()
{
    QFETCH(QByteArray, deviceVersion);
    QFETCH(QString, imageName);
    QFETCH(QString, imageVersion);
    QFETCH(QString, title);
    QFETCH(bool, upToDate);
    sim::Options options = SimFixture::fastOptions();
    options.appVersion = deviceVersion.toStdString();
    QVERIFY(startDevice(options));
    QVERIFY(addImage(imageName, imageVersion.toLatin1()));
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;

    wizard.startDetection();
    QCOMPARE(access.title(), title);
    QCOMPARE(access.pageLines().value(1),
             QStringLiteral("Current version: ") + QString::fromLatin1(deviceVersion) + QLatin1Char('.'));
    QCOMPARE(access.pageLines().value(2), QStringLiteral("Update file: ") + imageVersion + QLatin1Char('.'));
    QCOMPARE(access.pageLines().value(3),
             upToDate ? QStringLiteral("Current version is up to date.")
                      : QStringLiteral("The connected AIS device will be updated."));
    QCOMPARE(access.nextText(), upToDate ? QStringLiteral("Next") : QStringLiteral("Next..."));
    QVERIFY(!access.retryVisible());
    QVERIFY(!access.progressVisible());
    // Read by its absolute path, from the folder chosen at start-up alone.
    QCOMPARE(access.modemImagePath(), QDir(sim->workDir.path()).filePath(kFirmwareDir + imageName));
    QCOMPARE(access.state(), upToDate ? StateModemReset : StateBoot);
    if (upToDate) {
        QCOMPARE(access.bootScansLeft(), 100);
    } else {
        QCOMPARE(access.retriesLeft(), 6);
        QVERIFY(!access.noApplication());
    }
    QVERIFY2(wizard.loggedInOrder(
                 { QStringLiteral("Detecting AIS"), QStringLiteral("Application port name: ") + sim->path(),
                   QStringLiteral("Detecting AIS - found"), QString::fromLatin1(deviceVersion), imageVersion,
                   upToDate ? QStringLiteral("Detecting AIS - up-to-date")
                            : QStringLiteral("Detecting AIS - update required") }),
             wizard.logForFailure());
    QVERIFY(!sim->device->transcript().received("bootcmd"));
    QVERIFY(!sim->device->transcript().received(",reset,"));
}

void TestDetection::upToDateDeviceIsResetAfterNext()
{
    QVERIFY(startDevice(SimFixture::fastOptions()));
    QVERIFY(addImage(QStringLiteral("140201_01_02_03.img"), "140201.01.02.03"));
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;
    wizard.startDetection();
    QCOMPARE(access.state(), StateModemReset);

    wizard.pressNext();
    QCOMPARE(access.title(), QStringLiteral("Resetting modem"));
    QCOMPARE(access.subtitle(), QStringLiteral("The modem will be restarted"));
    QCOMPARE(access.pageLines().value(2), QStringLiteral("Please wait...."));
    QVERIFY(access.busy());
    QVERIFY(!access.nextVisible());
    QCOMPARE(access.pendingState(), StateModemResetCommand);
    QCOMPARE(access.resetSuccessState(), StateModemConfigSearch);
    QCOMPARE(access.resetFailState(), StateConnectFailed);

    QTRY_VERIFY_WITH_TIMEOUT(wizard.logged(QStringLiteral("no modem configuration file")), kResetBoundMs);
    QVERIFY2(wizard.loggedInOrder({ QStringLiteral("Detecting AIS - up-to-date"), QStringLiteral("Modem reset"),
                                    QStringLiteral("Modem port available"), QStringLiteral("Modem reset"),
                                    QStringLiteral("no modem configuration file") }),
             wizard.logForFailure());
    const sim::Transcript &transcript = sim->device->transcript();
    QVERIFY(transcript.received(",reset,"));
    QVERIFY(transcript.hasEvent("reset done"));
    QVERIFY2(!transcript.received("bootcmd"), transcript.text().c_str());
    QVERIFY(!wizard.logged(QStringLiteral("Booting")));
    QVERIFY(!access.modemUpdated());
}

// Another device of the same maker that does not answer is listed first. It is
// asked once, then closed, so that the transceiver is asked through its own
// port and found in the same pass.
void TestDetection::silentPortListedBeforeTheDevice()
{
    QVERIFY(startDevice(SimFixture::fastOptions()));
    QVERIFY(addImage(QStringLiteral("140201_01_02_03.img"), "140201.01.02.03"));
    const std::unique_ptr<sim::Transceiver> stranger = startSilentPortBeforeTheDevice();
    QVERIFY(stranger);
    const QString strangerPath = QString::fromStdString(stranger->devicePath());
    RoadDriver &wizard = *this->wizard;

    wizard.startDetection();

    QCOMPARE(wizard.access.title(), QStringLiteral("AIS Class B CS Transceiver found"));
    QCOMPARE(wizard.access.detectScansLeft(), kDetectScans - 1);
    QCOMPARE(stranger->transcript().countReceived("appver"), 1);
    QCOMPARE(sim->device->transcript().countReceived("appver"), 1);
    QVERIFY2(
        wizard.loggedInOrder({ QStringLiteral("Application port name: ") + strangerPath, QStringLiteral("Response: "),
                               QStringLiteral("Application port name: ") + sim->path(),
                               QStringLiteral("Response: 140201.01.02.03"), QStringLiteral("Detecting AIS - found") }),
        wizard.logForFailure());
}

// The transceiver is still starting on the first scan, and its port is the last
// one listed, so it stays open. On the next scan the silent port before it is
// asked through its own port, not through the transceiver's that is still open;
// the transceiver is then found under its own name.
void TestDetection::deviceFoundOnALaterScanIsAskedThroughItsOwnPort()
{
    sim::Options starting = SimFixture::fastOptions();
    starting.appVersion = "BOOTING";
    QVERIFY(startDevice(starting));
    QVERIFY(addImage(QStringLiteral("140201_01_02_03.img"), "140201.01.02.03"));
    const std::unique_ptr<sim::Transceiver> stranger = startSilentPortBeforeTheDevice();
    QVERIFY(stranger);
    const QString strangerPath = QString::fromStdString(stranger->devicePath());
    RoadDriver &wizard = *this->wizard;
    wizard.pressNext(); // "Start"
    wizard.pressNext(); // "Next...": detection
    QVERIFY(sim->device->transcript().waitForReceived("appver", 30000));
    QTRY_VERIFY_WITH_TIMEOUT(wizard.access.detectScansLeft() <= kDetectScans - 2, 30000);

    sim->device->configure([](sim::Options &o) { o.appVersion = "140201.01.02.03"; });
    QTRY_VERIFY_WITH_TIMEOUT(wizard.logged(QStringLiteral("Detecting AIS - found")), 60000);

    QCOMPARE(wizard.access.transceiver().applicationPortName(), sim->path());
    QVERIFY2(stranger->transcript().countReceived("appver") >= 2, stranger->transcript().text().c_str());
    const QStringList portLines = wizard.logLines().filter(QStringLiteral("Application port name: "));
    QCOMPARE(portLines.value(portLines.size() - 1), QStringLiteral("Application port name: ") + sim->path());
}

// A pseudo-terminal takes the line settings without acting on them, so only
// reading them back shows what detection left on the port: 8 data bits, no
// parity, one stop bit, no flow control. The terminal starts with two stop bits
// and both kinds of flow control, so that a setting left alone shows. (It
// always keeps 8 data bits without parity, whatever it is told.)
// With one device port whose answer is not yet the transceiver's (a modem still
// starting), the port stays open from scan to scan: each close would drop DTR,
// which resets some devices, and lose an answer that comes just after a window.
void TestDetection::onlyDevicePortStaysOpenBetweenScans()
{
    sim::Options starting = SimFixture::fastOptions();
    starting.appVersion = "BOOTING";
    QVERIFY(startDevice(starting));
    RoadDriver &wizard = *this->wizard;
    wizard.pressNext(); // "Start"
    wizard.pressNext(); // "Next...": detection with 600 scans
    QVERIFY(wizard.access.transceiver().port().isOpen());
    QCOMPARE(wizard.access.state(), StateDetect);
    QVERIFY(sim->device->transcript().waitForReceived("appver", 5000));
    QTRY_VERIFY_WITH_TIMEOUT(wizard.access.detectScansLeft() <= kDetectScans - 3, 30000);
    QVERIFY(wizard.access.transceiver().port().isOpen());
    QVERIFY(!wizard.logged(QStringLiteral("Detecting AIS - found")));
}

// A port of the device's vendor that never answers costs a whole answer window
// each scan: detection ends on its time bound, long before its 600 scans.
void TestDetection::deviceThatNeverAnswersEndsDetectionInTime()
{
    sim::Options silent = SimFixture::fastOptions();
    silent.silent = true;
    limits.waits = WizardWaits();
    limits.waits.detectLimit = std::chrono::milliseconds(4000);
    QVERIFY(startDevice(silent));
    RoadDriver &wizard = *this->wizard;

    wizard.startDetection();
    QTRY_COMPARE_WITH_TIMEOUT(wizard.access.title(), QStringLiteral("No AIS device found"), 60000);
    QVERIFY2(wizard.access.detectScansLeft() > 500, qPrintable(QString::number(wizard.access.detectScansLeft())));
    QVERIFY(wizard.loggedInOrder({ QStringLiteral("Reason: no device port answered \"appver\" as the transceiver"),
                                   QStringLiteral("Detecting AIS - not found") }));
}

void TestDetection::lineSettingsLeftOnThePort()
{
    QVERIFY(startDevice(SimFixture::fastOptions())); // the working directory and the log
    QVERIFY(addImage(QStringLiteral("140201_01_02_03.img"), "140201.01.02.03"));
    termios line {};
    ::cfmakeraw(&line);
    line.c_cflag |= CSTOPB | CRTSCTS;
    line.c_iflag |= IXON | IXOFF;
    PtyPeer device(line);
    QVERIFY(device.ok());
    termios before {};
    QCOMPARE(::tcgetattr(device.slaveFd(), &before), 0);
    QVERIFY((before.c_cflag & (CSTOPB | CRTSCTS)) == (CSTOPB | CRTSCTS));
    qputenv("AIS_UPDATER_PORTS", QByteArray::fromStdString(device.path) + "=3A7D");
    // The answer to "appver" is waiting when the port is opened.
    QVERIFY(device.send(modemAnswer("140201.01.02.03")));
    RoadDriver &wizard = *this->wizard;

    wizard.startDetection();
    QCOMPARE(wizard.access.title(), QStringLiteral("AIS Class B CS Transceiver found"));
    QVERIFY(wizard.access.transceiver().port().isOpen());

    termios after {};
    QCOMPARE(::tcgetattr(device.slaveFd(), &after), 0);
    QCOMPARE(after.c_cflag & tcflag_t(CSIZE), tcflag_t(CS8));
    QCOMPARE(after.c_cflag & tcflag_t(PARENB), tcflag_t(0));
    QCOMPARE(after.c_cflag & tcflag_t(CSTOPB), tcflag_t(0));
    QCOMPARE(after.c_cflag & tcflag_t(CRTSCTS), tcflag_t(0));
    QCOMPARE(after.c_iflag & tcflag_t(IXON | IXOFF), tcflag_t(0));
    QCOMPARE(int(::cfgetospeed(&after)), int(B115200));
}

// Which files count as an image of the device's family is the catalogue's own
// table; here one such case shows the page and where Next leads.
void TestDetection::noModemImageWaitsThenResetsTheModem()
{
    QVERIFY(startDevice(SimFixture::fastOptions()));
    QVERIFY(addImage(QStringLiteral("150201_01_02_04.img"), "150201.01.02.04")); // the other family
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;

    wizard.startDetection();
    QCOMPARE(access.title(), QStringLiteral("Modem firmware update aborted"));
    QCOMPARE(access.subtitle(), QStringLiteral("No modem firmware file found."));
    QCOMPARE(access.nextText(), QStringLiteral("Next"));
    QVERIFY(!access.retryVisible());
    QVERIFY(!access.progressVisible());
    QVERIFY(access.noModemImage());
    QCOMPARE(access.state(), StateModemReset);
    QVERIFY(wizard.logged(QStringLiteral("no modem image")));
    QVERIFY(!wizard.logged(QStringLiteral("Detecting AIS - found")));

    // The page stays until the user presses Next (the road's own timers are
    // at most a few hundred ms).
    QTest::qWait(2000);
    QCOMPARE(access.title(), QStringLiteral("Modem firmware update aborted"));
    QCOMPARE(access.state(), StateModemReset);

    wizard.pressNext();
    QCOMPARE(access.title(), QStringLiteral("Resetting modem"));
    QCOMPARE(access.pendingState(), StateModemResetCommand);
    QCOMPARE(access.resetSuccessState(), StateModemConfigSearch);
    QVERIFY(!sim->device->transcript().received("bootcmd"));
}

void TestDetection::severalModemImagesEndTheProgram_data()
{
    QTest::addColumn<bool>("noApplication");
    QTest::addColumn<QStringList>("images");

    // Which sets of files count as several is the catalogue's own table.
    QTest::newRow("two versions of the family")
        << false << QStringList { QStringLiteral("140201_01_02_04.img"), QStringLiteral("140201_01_02_05.img") };
    QTest::newRow("no application, images of both families")
        << true << QStringList { QStringLiteral("140201_01_02_04.img"), QStringLiteral("150201_01_02_04.img") };
}

void TestDetection::severalModemImagesEndTheProgram()
{
    QFETCH(bool, noApplication);
    QFETCH(QStringList, images);
    sim::Options options = SimFixture::fastOptions();
    options.noApplication = noApplication;
    QVERIFY(startDevice(options));
    for (const QString &image : qAsConst(images))
        QVERIFY(addImage(image, "140201.01.02.04"));
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;

    wizard.startDetection();
    QCOMPARE(access.title(), QStringLiteral("Modem firmware update aborted"));
    QCOMPARE(access.subtitle(), QStringLiteral("Multiple modem firmware files found."));
    QCOMPARE(access.nextText(), QStringLiteral("Close"));
    QVERIFY(!access.retryVisible());
    QVERIFY(!access.progressVisible());
    QVERIFY(wizard.logged(QStringLiteral("too many modem images")));
    QVERIFY(!access.noModemImage());
    QCOMPARE(access.state(), StateComplete);

    wizard.pressNext();
    QCOMPARE(wizard.view.endResults, QVector<int> { 0 });
    QVERIFY(!access.transceiver().port().isOpen());
    QCOMPARE(wizard.logLines().constLast(), QStringLiteral("Complete"));
    QVERIFY(!sim->device->transcript().received("bootcmd"));
}

bool TestDetection::detectUntilItGivesUp(RoadDriver &wizard)
{
    wizard.pressNext(); // "Next..." on the connect page: the first pass runs at once
    if (wizard.access.detectScansLeft() != kFewScans - 1)
        return false;
    return QTest::qWaitFor([&] { return wizard.access.nextVisible(); }, kDetectBoundMs);
}

bool TestDetection::detectUntilNotFound(RoadDriver &wizard)
{
    return detectUntilItGivesUp(wizard) && wizard.access.title() == QStringLiteral("No AIS device found");
}

void TestDetection::noDeviceFound_data()
{
    QTest::addColumn<QString>("portList"); // "sim": the simulated device's port
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("appVersion");
    QTest::addColumn<bool>("portTried"); // each pass names the port and asks it

    const QByteArray version("140201.01.02.03");
    QTest::newRow("no serial port at all") << QString() << "0483" << false << version << false;
    QTest::newRow("only a port of another vendor") << "sim"
                                                   << "0484" << false << version << false;
    QTest::newRow("device port gone before it was opened") << "/nonexistent/ttyACM9=3A7D"
                                                           << "0483" << false << version << true;
    QTest::newRow("device that does not answer") << "sim"
                                                 << "0483" << true << version << true;
    QTest::newRow("answer of an unknown family") << "sim"
                                                 << "3A7D" << false << QByteArray("170201.01.02.03") << true;
}

void TestDetection::noDeviceFound()
{
    QFETCH(QString, portList);
    QFETCH(QString, vendor);
    QFETCH(bool, silent);
    QFETCH(QByteArray, appVersion);
    QFETCH(bool, portTried);
    sim::Options options = SimFixture::fastOptions();
    options.silent = silent;
    options.appVersion = appVersion.toStdString();
    limits.waits.detectScans = kFewScans;
    QVERIFY(startDevice(options, vendor));
    if (portList != QStringLiteral("sim"))
        qputenv("AIS_UPDATER_PORTS", portList.toUtf8());
    QVERIFY(addImage(QStringLiteral("140201_01_02_04.img"), "140201.01.02.04"));
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;
    const QString portName = portList == QStringLiteral("sim") ? sim->path() : portList.section(QLatin1Char('='), 0, 0);
    const QString portLine = QStringLiteral("Application port name: ") + portName;

    wizard.pressNext(); // "Start"
    QVERIFY(detectUntilNotFound(wizard));
    QCOMPARE(access.subtitle(), QStringLiteral("If the AIS device is connected, disconnect it before proceeding."));
    QCOMPARE(access.nextText(), QStringLiteral("Cancel"));
    QVERIFY(access.retryVisible());
    QCOMPARE(access.retryText(), QStringLiteral("Retry"));
    QVERIFY(access.copyLogOffered());
    QVERIFY(!access.progressVisible());
    QCOMPARE(access.state(), StateConnectFailed);
    QCOMPARE(access.retryState(), StateConnect);
    // Only the first pass announces itself; the other two scan quietly.
    QCOMPARE(wizard.countLogged(QStringLiteral("Detecting AIS")), 1);
    QCOMPARE(wizard.countLogged(QStringLiteral("Detecting AIS - not found")), 1);
    QCOMPARE(wizard.countLogged(portLine), portTried ? 3 : 0);
    const sim::Transcript &transcript = sim->device->transcript();
    QCOMPARE(transcript.countReceived("appver"), portTried && portList == QStringLiteral("sim") ? 3 : 0);
    if (!portTried) {
        // A port that is not the device's is never opened: nothing reached it.
        QCOMPARE(transcript.count(sim::EntryKind::RxLine, ""), 0);
        QCOMPARE(transcript.count(sim::EntryKind::RxBytes, ""), 0);
    }

    wizard.pressRetry();
    QCOMPARE(access.title(), QStringLiteral("Connect your AIS device"));
    QVERIFY(!access.retryVisible());
    QVERIFY(!access.copyLogOffered());
    QCOMPARE(wizard.loggedAfter(QStringLiteral("Detecting AIS - not found")),
             QStringList({ QStringLiteral("User retry"), QStringLiteral("Connect") }));
    QCOMPARE(access.detectScansLeft(), kFewScans);

    QVERIFY(detectUntilNotFound(wizard));
    QCOMPARE(wizard.countLogged(QStringLiteral("Detecting AIS")), 2);
    if (portList.startsWith(QLatin1Char('/'))) {
        // The reason a port cannot be opened is logged once per run, not once per scan.
        QCOMPARE(wizard.countLoggedStartingWith(QStringLiteral("Port open failed: ") + portName + QLatin1Char(':')), 1);
    }

    wizard.pressNext(); // "Cancel"
    QCOMPARE(access.title(), QStringLiteral("Connection failed"));
    QCOMPARE(access.nextText(), QStringLiteral("Close"));
    QVERIFY(!access.retryVisible());
    QVERIFY(wizard.logged(QStringLiteral("Connect failed")));
    QVERIFY(!wizard.view.ended());
    wizard.pressNext(); // "Close"
    QCOMPARE(wizard.view.endResults, QVector<int> { 27 });
    QCOMPARE(wizard.logLines().constLast(), QStringLiteral("failed exit"));
}

// A device port that is there but cannot be opened is not an unplugged cable:
// the page says which port and why, and what the user can do about it.
void TestDetection::devicePortThatCannotBeOpenedHasItsOwnPage_data()
{
    QTest::addColumn<bool>("heldByAnother"); // else a folder stands at the port's path
    QTest::addColumn<QString>("reason");

    QTest::newRow("held by another program") << true << QStringLiteral("Device or resource busy");
    QTest::newRow("a folder, not a port") << false << QStringLiteral("Is a directory");
}

void TestDetection::devicePortThatCannotBeOpenedHasItsOwnPage()
{
    QFETCH(bool, heldByAnother);
    QFETCH(QString, reason);
    limits.waits.detectScans = kFewScans;
    QVERIFY(startDevice(SimFixture::fastOptions()));
    QVERIFY(addImage(QStringLiteral("140201_01_02_04.img"), "140201.01.02.04"));
    PtyPeer held;
    QVERIFY(held.ok());
    // Another program's exclusive hold, which keeps out even a process run as root.
    QCOMPARE(::flock(held.slaveFd(), LOCK_EX | LOCK_NB), 0);
    const QString portName = heldByAnother ? QString::fromStdString(held.path) : QDir::currentPath();
    qputenv("AIS_UPDATER_PORTS", (portName + QStringLiteral("=3A7D")).toUtf8());
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;

    wizard.pressNext(); // "Start"
    QVERIFY(detectUntilItGivesUp(wizard));
    QCOMPARE(access.title(), QStringLiteral("AIS device port cannot be opened"));
    QCOMPARE(access.subtitle(),
             QStringLiteral("The AIS device was found on ") + portName
                 + QStringLiteral(", but its port could not be opened: ") + reason + QLatin1Char('.'));
    QCOMPARE(access.pageLines().value(2),
             QStringLiteral("Either your user is not in the group that owns serial ports (usually \"dialout\"): add "
                            "it with \"sudo usermod -a -G dialout $USER\", then log out and in again. Or another "
                            "program holds the port: close it."));
    QCOMPARE(access.nextText(), QStringLiteral("Cancel"));
    QCOMPARE(access.retryText(), QStringLiteral("Retry"));
    QVERIFY(access.copyLogOffered());
    QCOMPARE(access.state(), StateConnectFailed);
    QCOMPARE(access.retryState(), StateConnect);
    QCOMPARE(wizard.countLogged(QStringLiteral("Port open failed: ") + portName + QStringLiteral(": ") + reason), 1);
    QVERIFY2(wizard.loggedInOrder(
                 { QStringLiteral("Reason: the port ") + portName + QStringLiteral(" cannot be opened: ") + reason,
                   QStringLiteral("Detecting AIS - port cannot be opened") }),
             wizard.logForFailure());
    QVERIFY(!wizard.logged(QStringLiteral("Detecting AIS - not found")));

    wizard.pressRetry();
    QCOMPARE(access.title(), QStringLiteral("Connect your AIS device"));
    QCOMPARE(access.detectScansLeft(), kFewScans);
}

// A modem sent into its bootloader for an image that cannot be sent would wait
// there: the image is looked at first, and nothing goes to the device.
void TestDetection::emptyImageIsFoundBeforeTheBootCommand()
{
    QVERIFY(startDevice(SimFixture::fastOptions()));
    QVERIFY(sim->writeFile(kFirmwareDir + QStringLiteral("140201_01_02_04.img"), QByteArray()));
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;

    wizard.startDetection();
    QCOMPARE(access.title(), QStringLiteral("Update incomplete"));
    QCOMPARE(access.subtitle(), QStringLiteral("Unable to access update file."));
    QCOMPARE(access.pageLines().value(2), QStringLiteral("Contact your supplier for support."));
    QCOMPARE(access.nextText(), QStringLiteral("Next"));
    QVERIFY(access.copyLogOffered());
    QCOMPARE(access.state(), StateComplete);
    QVERIFY2(wizard.loggedInOrder({ QStringLiteral("Detecting AIS - found"),
                                    QStringLiteral("Modem firmware file unusable: "
                                                   "UpdateFiles/modem_firmware/140201_01_02_04.img is empty"),
                                    QStringLiteral("Updating - file error") }),
             wizard.logForFailure());
    QVERIFY(!wizard.logged(QStringLiteral("Detecting AIS - update required")));
    QVERIFY(!sim->device->transcript().received("bootcmd"));
}

AIS_TEST_CLASS(TestDetection)
#include "test_detection.moc"
