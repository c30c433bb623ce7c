// The transceiver's bootloader coming back as another USB device, through the
// program's own listing (no AIS_UPDATER_PORTS): after the boot command the
// application's terminal goes and the bootloader's comes on the same hub port
// with another product identifier, and after the image the application's comes
// back. The simulated transceiver plays both on the emulated USB bus; the
// terminal it leaves hangs up, as a pulled USB device's does.

#include "openwatch.h"
#include "usbbed.h"
#include "usbtransceiver.h"

#include "exchanges/transceiver.h"
#include "tests/devicelink/linktesthelpers.h"
#include "tests/support/ptypeer.h"

#include <QProcess>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Bounds, not expectations, for a loaded machine under the sanitizers.
constexpr int kBusBoundMs = 10000;
constexpr int kRoadBoundMs = 240000;

// The simulated device's bootloader comes back as the application this long
// after the image: its last ACK is read first, as from the real one.
constexpr int kReenumerateMs = 300;

struct Slot
{
    const char *location;
    quint16 vendor;
    const char *applicationTty;
    const char *bootloaderTty;
};

const Slot kSlots[] = { { "1-1.2", 0x3a7d, "ttyACM40", "ttyACM41" }, { "1-1.3", 0x0483, "ttyACM42", "ttyACM43" } };

sim::Options usbOptions()
{
    sim::Options options;
    options.resetSilenceMs = 300;
    options.reenumerateMs = kReenumerateMs;
    return options;
}

std::unique_ptr<UsbTransceiver> plugTransceiver(UsbBed &bed, const Slot &slot, sim::Options options = usbOptions())
{
    auto device = std::make_unique<UsbTransceiver>(bed, QString::fromLatin1(slot.location), slot.vendor,
                                                   QString::fromLatin1(slot.applicationTty),
                                                   QString::fromLatin1(slot.bootloaderTty));
    if (!device->start(options))
        return nullptr;
    return device;
}

bool heardNothing(const sim::Transceiver &device)
{
    return device.transcript().count(sim::EntryKind::RxLine, "") == 0
        && device.transcript().count(sim::EntryKind::RxBytes, "") == 0;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

} // namespace

class TestUsbBootloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void followsTheBootloader_data();
    void followsTheBootloader();
    void newPortOnAnotherLocationIsNotTaken();
    void pinnedRoadThroughTheSystemListing();
};

void TestUsbBootloader::initTestCase()
{
    qunsetenv("AIS_UPDATER_PORTS");
    // Keeps a user's own settings (another access value) out of the tests.
    QStandardPaths::setTestModeEnabled(true);
}

void TestUsbBootloader::followsTheBootloader_data()
{
    QTest::addColumn<int>("transceivers");
    QTest::addColumn<int>("pinnedTo"); // -1: not pinned
    QTest::addColumn<int>("updated");

    QTest::newRow("unpinned: the one device port there") << 1 << -1 << 0;
    QTest::newRow("pinned to the first of two: its own location") << 2 << 0 << 0;
    QTest::newRow("pinned to the second of two: its own location") << 2 << 1 << 1;
}

// The boot command, the bootloader's port found, its greeting answered on it.
void TestUsbBootloader::followsTheBootloader()
{
    QFETCH(int, transceivers);
    QFETCH(int, pinnedTo);
    QFETCH(int, updated);
    UsbBed bed;
    std::vector<std::unique_ptr<UsbTransceiver>> devices;
    for (int i = 0; i < transceivers; ++i) {
        devices.push_back(plugTransceiver(bed, kSlots[i]));
        QVERIFY(devices.back());
    }
    for (const auto &device : devices)
        QVERIFY(QTest::qWaitFor([&] { return device->plugIns() == 1; }, kBusBoundMs));
    UsbTransceiver &target = *devices[updated];
    linktest::RecordedLog log;
    Transceiver transceiver(log);
    if (pinnedTo >= 0)
        transceiver.pinToPort(target.applicationPort());
    QCOMPARE(transceiver.devicePortsToAsk().size(), pinnedTo >= 0 ? 1 : transceivers);
    transceiver.useApplicationPort(target.applicationPort());

    transceiver.usbBoot();
    QVERIFY2(target.sim().transcript().waitForEvent("port now", kBusBoundMs), target.sim().transcript().text().c_str());
    QVERIFY(QTest::qWaitFor([&] { return target.plugIns() == 2; }, kBusBoundMs));
    BootloaderPortChoice choice;
    QVERIFY(QTest::qWaitFor(
        [&] {
            choice = transceiver.scanBootloaderPort("Bootloader port name");
            return choice.outcome != BootloaderPortChoice::NotYet;
        },
        kBusBoundMs));
    QCOMPARE(int(choice.outcome), int(BootloaderPortChoice::Found));
    QCOMPARE(choice.portName, target.bootloaderPort());
    const ExchangeResult handshake = transceiver.usbBootHandshake();
    QVERIFY2(handshake.ok, handshake.reason.c_str());
    // The application's terminal hung up: the greeting came on the new port.
    QCOMPARE(QString::fromStdString(transceiver.port().openedName()), target.bootloaderPort());

    QVERIFY(target.sim().transcript().hasEvent("greeting answered"));
    QVERIFY(log.messages.contains(QStringLiteral("Bootloader port name: ") + target.bootloaderPort()));
    for (const auto &device : devices) {
        if (device.get() != &target)
            QVERIFY2(heardNothing(device->sim()), device->sim().transcript().text().c_str());
    }
}

// A pinned run whose transceiver does not come back takes no other device's
// port that appears meanwhile on another hub port.
void TestUsbBootloader::newPortOnAnotherLocationIsNotTaken()
{
    UsbBed bed;
    sim::Options gone = usbOptions();
    gone.vanishAt = sim::Vanish::OnBoot;
    const std::unique_ptr<UsbTransceiver> pinnedDevice = plugTransceiver(bed, kSlots[0], gone);
    QVERIFY(pinnedDevice);
    QVERIFY(QTest::qWaitFor([&] { return pinnedDevice->plugIns() == 1; }, kBusBoundMs));
    linktest::RecordedLog log;
    Transceiver transceiver(log);
    transceiver.pinToPort(pinnedDevice->applicationPort());
    QCOMPARE(transceiver.devicePortsToAsk().size(), 1);
    transceiver.useApplicationPort(pinnedDevice->applicationPort());
    transceiver.usbBoot();
    QVERIFY(pinnedDevice->sim().transcript().waitForEvent("vanished", kBusBoundMs));
    QVERIFY(QTest::qWaitFor([&] { return !bed.pluggedIn(pinnedDevice->location()); }, kBusBoundMs));

    const std::unique_ptr<UsbTransceiver> newcomer = plugTransceiver(bed, kSlots[1]);
    QVERIFY(newcomer);
    QVERIFY(QTest::qWaitFor([&] { return newcomer->plugIns() == 1; }, kBusBoundMs));
    const BootloaderPortChoice choice = transceiver.scanBootloaderPort("Bootloader port name");

    QCOMPARE(int(choice.outcome), int(BootloaderPortChoice::NotYet));
    QCOMPARE(QString::fromStdString(transceiver.port().portName()), pinnedDevice->applicationPort());
    QVERIFY(!log.messages.join(QLatin1Char('\n')).contains(QStringLiteral("Bootloader port name")));
    QVERIFY(heardNothing(newcomer->sim()));
}

// The real program, pinned to one transceiver of two with a port of another
// vendor beside them, updates it unattended from the system's listing alone:
// the bootloader on its location, the application back after the image under
// its own name. The other transceiver and the other vendor's port are never
// opened.
void TestUsbBootloader::pinnedRoadThroughTheSystemListing()
{
    QTemporaryDir bench;
    QVERIFY(bench.isValid());
    const QByteArray image = "AISIMG 140201.01.02.04\n" + QByteArray(20000, '\x5a');
    writeFile(bench.filePath(QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img")), image);
    UsbBed bed;
    const std::unique_ptr<UsbTransceiver> pinnedDevice = plugTransceiver(bed, kSlots[0]);
    QVERIFY(pinnedDevice);
    sim::Options other;
    other.appVersion = "150201.01.02.03";
    auto neighbour = std::make_unique<sim::Transceiver>(other);
    QVERIFY(neighbour->start());
    const QString neighbourPort = QString::fromStdString(neighbour->devicePath());
    bed.plugIn(
        { QStringLiteral("1-1.3"), 0x0483, UsbTransceiver::kApplicationProduct, QStringLiteral("ttyACM42"), true },
        neighbourPort);
    PtyPeer foreign;
    QVERIFY(foreign.ok());
    const QString foreignPort = QString::fromStdString(foreign.path);
    bed.plugIn({ QStringLiteral("1-2"), 0x0484, 0x6001, QStringLiteral("ttyUSB40"), true }, foreignPort);
    OpenWatch neighbourOpens(neighbourPort);
    OpenWatch foreignOpens(foreignPort);
    QVERIFY(neighbourOpens.isValid() && foreignOpens.isValid());
    QVERIFY(QTest::qWaitFor([&] { return pinnedDevice->plugIns() == 1; }, kBusBoundMs));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), bench.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), bench.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), bench.filePath(QStringLiteral("config")));
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(bench.path());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(AIS_UPDATER_BINARY),
                  { QStringLiteral("--unattended"), QStringLiteral("--port"), pinnedDevice->applicationPort(),
                    QStringLiteral("-platform"), QStringLiteral("offscreen") });
    QVERIFY(program.waitForFinished(kRoadBoundMs));
    const QByteArray out = program.readAllStandardOutput();

    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, out.right(3000).constData());
    const QList<QByteArray> lines = out.trimmed().split('\n');
    QVERIFY2(lines.last().startsWith("result: ok modem 140201.01.02.04 updated "), out.right(3000).constData());
    QCOMPARE(QByteArray::fromStdString(pinnedDevice->sim().modemImageWithoutPadding()), image);
    const QByteArray bootloaderLine = "Bootloader port name: " + pinnedDevice->bootloaderPort().toUtf8();
    const QByteArray backLine = "Modem port name: " + pinnedDevice->applicationPort().toUtf8();
    QVERIFY2(out.contains(bootloaderLine) && out.indexOf(backLine) > out.indexOf(bootloaderLine),
             out.right(3000).constData());
    QCOMPARE(neighbourOpens.opens(), 0);
    QCOMPARE(foreignOpens.opens(), 0);
    QVERIFY(heardNothing(*neighbour));
}

int main(int argc, char *argv[])
{
    if (!runUnderPreload(argv))
        return 1;
    QCoreApplication application(argc, argv);
    TestUsbBootloader test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_usbbootloader.moc"
