// The modem firmware update along the road against the simulated
// transceiver: boot command, bootloader greeting, XMODEM-1K transfer followed
// on the progress bar, and the modem reset that follows it.

#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {

const QString kFirmwareDir = QStringLiteral("UpdateFiles/modem_firmware/");
constexpr int kUpdateBoundMs = 60000;
// A modem reset pauses 7 s and then listens up to 20 s; the wizard then waits 2 s more.
constexpr int kResetBoundMs = 60000;

// Large enough that the progress bar is polled several times while the blocks
// go out, and not a whole number of blocks, so that the last one is padded.
constexpr int kImageSize = 512 * 1024 + 77;

} // namespace

class TestModemUpdate : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deviceIsUpdatedAndReset();
    void deviceWithoutApplicationIsNeverBooted();
    void roadEndedMidTransferCancelsTheReceiver();

private:
    bool startDevice(const sim::Options &options);
    QByteArray addImage(const QString &name, const QByteArray &version, int size = kImageSize);
};

void TestModemUpdate::initTestCase()
{
    // The sender traces every block; the operator log and the device's
    // transcript tell what happened.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void TestModemUpdate::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp(); // a fresh working directory for every case
}

void TestModemUpdate::cleanup()
{
    tearDown();
}

bool TestModemUpdate::startDevice(const sim::Options &options)
{
    return startRoad(options);
}

// The image as written. The device keeps what it received without the padding
// of the last block, so an image that ended with the padding byte could not be
// compared whole.
QByteArray TestModemUpdate::addImage(const QString &name, const QByteArray &version, int size)
{
    const QByteArray image = SimFixture::unpaddedImage(version, size);
    return sim->writeFile(kFirmwareDir + name, image) ? image : QByteArray();
}

void TestModemUpdate::deviceIsUpdatedAndReset()
{
    QVERIFY(startDevice(SimFixture::fastOptions()));
    const QByteArray image = addImage(QStringLiteral("140201_01_02_04.img"), "140201.01.02.04");
    QVERIFY(!image.isEmpty());
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;
    const QString devicePath = sim->path();

    wizard.startDetection();
    QCOMPARE(access.pageLines().value(3), QStringLiteral("The connected AIS device will be updated."));
    QCOMPARE(access.state(), StateBoot);

    wizard.pressNext(); // "Next..."
    QCOMPARE(access.title(), QStringLiteral("Updating AIS device"));
    QCOMPARE(access.subtitle(), QStringLiteral("Switching AIS to update mode..."));
    QVERIFY(access.busy());
    QVERIFY(access.progressVisible());
    QCOMPARE(access.pendingState(), StateBootConnect);
    QCOMPARE(access.bootScansLeft(), 100);
    QVERIFY(!access.windowLocked());

    QTRY_VERIFY_WITH_TIMEOUT(access.title() == QStringLiteral("Modem update complete"), kUpdateBoundMs);
    QCOMPARE(access.subtitle(), QStringLiteral("The update has completed successfully."));
    QCOMPARE(access.nextText(), QStringLiteral("Next"));
    QVERIFY(!access.retryVisible());
    QVERIFY(!access.copyLogOffered());
    QVERIFY(access.progressVisible());
    QCOMPARE(wizard.view.progressValues.constLast().first, 100);
    QVERIFY(!access.windowLocked());
    QVERIFY(access.modemUpdated());
    QCOMPARE(access.state(), StateModemReset);
    QCOMPARE(access.bootScansLeft(), 100);

    // Every value the progress bar took, with the window's lock at that moment.
    bool sawTransferUnderWay = false;
    for (const auto &sample : qAsConst(wizard.view.progressValues)) {
        if (sample.first > 0 && sample.first < 100) {
            sawTransferUnderWay = true;
            QVERIFY2(sample.second, "the window could be closed while the image was being sent");
        }
    }
    QVERIFY2(sawTransferUnderWay, "the transfer ended before the progress bar was polled");

    QVERIFY2(
        wizard.loggedInOrder({ QStringLiteral("Detecting AIS"), QStringLiteral("Application port name: ") + devicePath,
                               QStringLiteral("Detecting AIS - found"), QStringLiteral("140201.01.02.03"),
                               QStringLiteral("140201.01.02.04"), QStringLiteral("Detecting AIS - update required"),
                               QStringLiteral("Booting"), QStringLiteral("Connecting"),
                               QStringLiteral("Bootloader port name: ") + devicePath, QStringLiteral("Rx: U"),
                               QStringLiteral("Tx: U"), QStringLiteral("Connecting - connected"),
                               QStringLiteral("Updating"), QStringLiteral("Updating - complete") }),
        wizard.logForFailure());
    const sim::Transcript &transcript = sim->device->transcript();
    QCOMPARE(transcript.countReceived("bootcmd 0xB00D0001"), 1);
    QVERIFY(transcript.hasEvent("greeting answered"));
    // The device acknowledges the end before it notes the image: wait for the note.
    QVERIFY2(
        transcript.waitForEvent("image received " + std::to_string(kImageSize / 1024 * 1024 + 1024) + " bytes", 5000),
        transcript.text().c_str());
    QVERIFY(sim->device->modemImageWithoutPadding() == image.toStdString());

    wizard.pressNext();
    QCOMPARE(access.title(), QStringLiteral("Resetting modem"));
    QTRY_VERIFY_WITH_TIMEOUT(wizard.logged(QStringLiteral("no modem configuration file")), kResetBoundMs);
    QVERIFY2(wizard.loggedInOrder({ QStringLiteral("Updating - complete"), QStringLiteral("Modem reset"),
                                    QStringLiteral("Modem port available"), QStringLiteral("Modem reset"),
                                    QStringLiteral("no modem configuration file") }),
             wizard.logForFailure());
    QVERIFY(transcript.hasEvent("reset done"));
    // The modem now runs the image it was given.
    QCOMPARE(sim->device->appVersion(), std::string("140201.01.02.04"));
}

void TestModemUpdate::deviceWithoutApplicationIsNeverBooted()
{
    sim::Options options = SimFixture::fastOptions();
    options.noApplication = true;
    QVERIFY(startDevice(options));
    // A modem without application takes an image of either family.
    const QByteArray image = addImage(QStringLiteral("150201_01_02_04.img"), "150201.01.02.04");
    QVERIFY(!image.isEmpty());
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;

    wizard.startDetection();
    QCOMPARE(access.title(), QStringLiteral("AIS Class B Transceiver found"));
    QCOMPARE(access.pageLines().value(1), QStringLiteral("Current version: NOAPP."));
    QCOMPARE(access.pageLines().value(2), QStringLiteral("Update file: 150201.01.02.04."));
    QCOMPARE(access.pageLines().value(3), QStringLiteral("The connected AIS device will be updated."));
    QCOMPARE(access.nextText(), QStringLiteral("Next..."));
    QVERIFY(access.noApplication());
    QCOMPARE(access.state(), StateBootConnect);
    QVERIFY2(
        wizard.loggedInOrder({ QStringLiteral("Detecting AIS - found"), QStringLiteral("NOAPP"),
                               QStringLiteral("150201.01.02.04"), QStringLiteral("Detecting AIS - update required") }),
        wizard.logForFailure());

    wizard.pressNext(); // "Next..."
    QTRY_VERIFY_WITH_TIMEOUT(access.title() == QStringLiteral("Modem update complete"), kUpdateBoundMs);
    QVERIFY(access.modemUpdated());
    QVERIFY2(wizard.loggedInOrder({ QStringLiteral("Detecting AIS - update required"),
                                    QStringLiteral("Bootloader port name: ") + sim->path(), QStringLiteral("Rx: U"),
                                    QStringLiteral("Tx: U"), QStringLiteral("Connecting - connected"),
                                    QStringLiteral("Updating"), QStringLiteral("Updating - complete") }),
             wizard.logForFailure());
    QVERIFY(!wizard.logged(QStringLiteral("Booting")));
    const sim::Transcript &transcript = sim->device->transcript();
    QVERIFY2(!transcript.received("bootcmd"), transcript.text().c_str());
    QVERIFY(wizard.logLines().filter(QStringLiteral("Boot command")).isEmpty());
    QVERIFY(transcript.waitForEvent("image received", 5000));
    QVERIFY(sim->device->modemImageWithoutPadding() == image.toStdString());
    QCOMPARE(sim->device->appVersion(), std::string("150201.01.02.04"));
}

// The user ends the program (or it is killed politely) while the image is being
// sent: the road goes, the sender is stopped, the device hears the cancel, and
// nothing waits for a transfer that will never finish.
void TestModemUpdate::roadEndedMidTransferCancelsTheReceiver()
{
    QVERIFY(startDevice(SimFixture::fastOptions()));
    QVERIFY(!addImage(QStringLiteral("140201_01_02_04.img"), "140201.01.02.04", 4 * 1024 * 1024).isEmpty());
    RoadDriver &wizard = *this->wizard;
    wizard.startDetection();
    wizard.pressNext(); // "Next..."
    QTRY_VERIFY_WITH_TIMEOUT(wizard.access.state() == StateModemUpdate, kUpdateBoundMs);
    const sim::Transcript &transcript = sim->device->transcript();
    QVERIFY(transcript.waitFor(sim::EntryKind::Event, ") ACK", 10000, 3));
    QVERIFY2(wizard.access.xmodemThread()->status.load() == XmodemStatus::Running,
             "the transfer ended before the road went; the image is too small for this machine");

    QElapsedTimer elapsed;
    elapsed.start();
    this->wizard->road.reset();
    // The sender stops after the port operation under way (3 s read time-out at
    // most), cancels and drains.
    QVERIFY2(elapsed.elapsed() < 10000, QByteArray::number(elapsed.elapsed()).constData());

    QVERIFY2(transcript.waitForEvent("transfer cancelled by the sender", 5000), transcript.text().c_str());
    QVERIFY(!transcript.hasEvent("image received"));
    QVERIFY(sim->device->modemImage().empty());
}

AIS_TEST_CLASS(TestModemUpdate)
#include "test_modemupdate.moc"
