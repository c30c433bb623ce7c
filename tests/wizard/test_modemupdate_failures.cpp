// The modem firmware update going wrong, along the road against the
// simulated transceiver: a bootloader that never greets, a receiver that
// refuses every block, a port that vanishes mid-transfer, and image files that
// cannot be sent, a device whose port is no longer listed once it should be in
// its bootloader. Each ends on its page, and Retry or Cancel leads on from it.

#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include "sendcopy.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {

const QString kFirmwareDir = QStringLiteral("UpdateFiles/modem_firmware/");
const QString kImageName = QStringLiteral("140201_01_02_04.img");
// Bounds, not expectations: a failed greeting alone waits 5 to 6 s, and opening
// a vanished port is tried for 5 s.
constexpr int kFailureBoundMs = 120000;
constexpr int kUpdateBoundMs = 60000;
constexpr int kImageSize = 20 * 1024 + 77;

} // namespace

class TestModemUpdateFailures : public wizardroad::RoadTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void bootloaderThatNeverGreets();
    void bootloaderPortNeverListed_data();
    void bootloaderPortNeverListed();
    void transferTimesOutThenSucceeds_data();
    void transferTimesOutThenSucceeds();
    void transferTimesOutWithNoRetriesLeft_data();
    void transferTimesOutWithNoRetriesLeft();
    void imageThatCannotBeSent_data();
    void imageThatCannotBeSent();
    void portVanishesMidTransfer();

private:
    bool startDevice(const sim::Options &options);
    QByteArray addImage(int size = kImageSize);
    // Runs detection and stops on the page that offers the update.
    bool reachUpdatePage(RoadDriver &wizard);
};

void TestModemUpdateFailures::initTestCase()
{
    // The sender traces every block; the operator log tells these cases apart.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void TestModemUpdateFailures::init()
{
    AIS_SKIP_CASE_OF_OTHER_PART();
    setUp(); // a fresh working directory for every case
}

void TestModemUpdateFailures::cleanup()
{
    tearDown();
}

// The road is made with the limits the case set before.
bool TestModemUpdateFailures::startDevice(const sim::Options &options)
{
    return startRoad(options);
}

QByteArray TestModemUpdateFailures::addImage(int size)
{
    const QByteArray image = SimFixture::unpaddedImage("140201.01.02.04", size);
    return sim->writeFile(kFirmwareDir + kImageName, image) ? image : QByteArray();
}

bool TestModemUpdateFailures::reachUpdatePage(RoadDriver &wizard)
{
    wizard.startDetection();
    return wizard.access.pageLines().value(3) == QStringLiteral("The connected AIS device will be updated.");
}

void TestModemUpdateFailures::bootloaderThatNeverGreets()
{
    // Six failed greetings cost close to a minute; two show the same road: the
    // first failure retries from the boot command, the last one gives up.
    limits.attempts.modemTries = 2;
    QVERIFY(startDevice(SimFixture::fastOptions()));
    QVERIFY(!addImage().isEmpty());
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;
    QVERIFY(reachUpdatePage(wizard));
    // From here on the device takes the boot command but never answers anything.
    sim->device->configure([](sim::Options &o) { o.silent = true; });

    wizard.pressNext(); // "Next..."
    QTRY_VERIFY_WITH_TIMEOUT(access.nextVisible(), kFailureBoundMs);
    QCOMPARE(access.title(), QStringLiteral("Failed to connect for update"));
    QVERIFY(access.copyLogOffered());
    QCOMPARE(access.subtitle(), QStringLiteral("It has not been possible to update your AIS."));
    QCOMPARE(access.pageLines().value(2), QStringLiteral("You may retry, or contact your supplier for support."));
    QCOMPARE(access.nextText(), QStringLiteral("Cancel"));
    QVERIFY(access.retryVisible());
    QVERIFY(!access.progressVisible());
    QVERIFY(!access.windowLocked());
    QCOMPARE(access.state(), StateComplete);
    QCOMPARE(access.retryState(), StateBoot);
    QCOMPARE(access.retriesLeft(), 2); // the whole budget again, for a Retry
    QCOMPARE(access.page().result, std::optional<RunResult>(RunResult::ConnectionFailed));
    QVERIFY2(wizard.loggedInOrder({ QStringLiteral("Booting"), QStringLiteral("Connecting"),
                                    QStringLiteral("Bootloader port name: ") + sim->path(),
                                    QStringLiteral("Connecting - retry"), QStringLiteral("Booting"),
                                    QStringLiteral("Connecting"), QStringLiteral("Connecting - failed") }),
             wizard.logForFailure());
    QCOMPARE(wizard.countLogged(QStringLiteral("Connecting - retry")), 1);
    QVERIFY(!wizard.logged(QStringLiteral("Connecting - connected")));
    QCOMPARE(sim->device->transcript().countReceived("bootcmd"), 2);

    wizard.pressRetry();
    QCOMPARE(wizard.loggedAfter(QStringLiteral("Connecting - failed")).mid(0, 2),
             QStringList({ QStringLiteral("User retry"), QStringLiteral("Booting") }));
    QCOMPARE(access.subtitle(), QStringLiteral("Switching AIS to update mode..."));
    QVERIFY(!access.retryVisible());
    QCOMPARE(access.retriesLeft(), 2);

    // The second attempt has its whole budget: it retries once and gives up.
    QTRY_VERIFY_WITH_TIMEOUT(access.nextVisible(), kFailureBoundMs);
    QCOMPARE(access.title(), QStringLiteral("Failed to connect for update"));
    QCOMPARE(wizard.countLogged(QStringLiteral("Connecting - retry")), 2);
    QCOMPARE(sim->device->transcript().countReceived("bootcmd"), 4);
    wizard.pressNext(); // "Cancel"
    QCOMPARE(wizard.view.endResults, QVector<int> { 0 });
    QCOMPARE(wizard.logLines().constLast(), QStringLiteral("Complete"));
    QVERIFY(!access.transceiver().port().isOpen());
}

void TestModemUpdateFailures::bootloaderPortNeverListed_data()
{
    QTest::addColumn<bool>("noApplication");
    QTest::addColumn<int>("bootCommands");
    QTest::addColumn<int>("retryState");

    // The boot command goes out on each try; then no port of the device is
    // listed any more, as when the cable is pulled at that moment.
    QTest::newRow("application running") << false << 2 << int(StateBoot);
    // The modem already waits in its bootloader: no boot command, only the search.
    QTest::newRow("no application") << true << 0 << int(StateBootConnect);
}

// The search for the bootloader's port is bounded on both roads, and each
// search that finds nothing spends a try: the road ends on its failure page
// instead of looking for the port without end.
void TestModemUpdateFailures::bootloaderPortNeverListed()
{
    QFETCH(bool, noApplication);
    QFETCH(int, bootCommands);
    QFETCH(int, retryState);
    sim::Options options = SimFixture::fastOptions();
    options.noApplication = noApplication;
    limits.waits.bootScans = 3;
    limits.attempts.modemTries = 2;
    QVERIFY(startDevice(options));
    QVERIFY(!addImage().isEmpty());
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;
    wizard.startDetection();
    QCOMPARE(int(access.state()), retryState);
    qputenv("AIS_UPDATER_PORTS", QByteArray("/dev/null=1234")); // another maker's port only

    wizard.pressNext(); // "Next..."
    QTRY_VERIFY_WITH_TIMEOUT(access.nextVisible(), kFailureBoundMs);
    QCOMPARE(access.title(), QStringLiteral("Failed to connect for update"));
    QVERIFY(access.retryVisible());
    QCOMPARE(int(access.retryState()), retryState);
    QVERIFY2(wizard.loggedInOrder(
                 { QStringLiteral("Reason: no bootloader port found"), QStringLiteral("Connecting - retry"),
                   QStringLiteral("Reason: no bootloader port found"), QStringLiteral("Connecting - failed") }),
             wizard.logForFailure());
    QCOMPARE(wizard.countLogged(QStringLiteral("Connecting - retry")), 1);
    QVERIFY(!wizard.logged(QStringLiteral("Connecting - connected")));
    QCOMPARE(sim->device->transcript().countReceived("bootcmd"), bootCommands);
}

void TestModemUpdateFailures::transferTimesOutThenSucceeds_data()
{
    QTest::addColumn<bool>("noApplication");

    QTest::newRow("application running") << false;
    QTest::newRow("no application") << true;
}

void TestModemUpdateFailures::transferTimesOutThenSucceeds()
{
    QFETCH(bool, noApplication);
    sim::Options options = SimFixture::fastOptions();
    options.noApplication = noApplication;
    options.nakFirstTries = 1000; // every copy of every block is refused
    // A piece larger than a block: the ten NAKs halve it down to 4 and the one
    // back-off to 2, so each leaves its own mark.
    limits.transfers.writePieceSize = 4096;
    QVERIFY(startDevice(options));
    const QByteArray image = addImage();
    QVERIFY(!image.isEmpty());
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;
    QVERIFY(reachUpdatePage(wizard));

    wizard.pressNext(); // "Next..."
    QTRY_VERIFY_WITH_TIMEOUT(wizard.logged(QStringLiteral("Updating - retry")), kUpdateBoundMs);
    QCOMPARE(access.snapshot().transferPacing.readTimeoutMs, 3500);
    QCOMPARE(access.snapshot().transferPacing.writePieceSize, 2);
    QCOMPARE(access.retriesLeft(), 5);
    QCOMPARE(access.title(), QStringLiteral("Updating AIS device"));
    QCOMPARE(access.subtitle(), QStringLiteral("Restarting connection..."));
    QVERIFY(access.busy());
    QCOMPARE(access.pendingState(), noApplication ? StateBootConnect : StateBoot);
    const sim::Transcript &transcript = sim->device->transcript();
    QVERIFY2(transcript.count(sim::EntryKind::Event, "block 1 ") >= 10, transcript.text().c_str());

    // The device accepts the blocks of the retry, which starts after 1000 ms.
    sim->device->configure([](sim::Options &o) { o.nakFirstTries = 0; });
    QTRY_VERIFY_WITH_TIMEOUT(access.title() == QStringLiteral("Modem update complete"), kUpdateBoundMs);
    QVERIFY(access.modemUpdated());
    QVERIFY(!access.windowLocked());
    // The device acknowledges the end before it notes the image.
    QVERIFY(sim->device->transcript().waitForEvent("image received", 5000));
    QVERIFY(sim->device->modemImageWithoutPadding() == image.toStdString());
    const QStringList retry = wizard.loggedAfter(QStringLiteral("Updating - retry"));
    QCOMPARE(retry.contains(QStringLiteral("Booting")), !noApplication);
    QVERIFY2(retry.contains(QStringLiteral("Connecting - connected")), wizard.logForFailure());
    QCOMPARE(transcript.countReceived("bootcmd"), noApplication ? 0 : 2);
    // The back-off holds for the rest of the run.
    QCOMPARE(access.snapshot().transferPacing.readTimeoutMs, 3500);
}

void TestModemUpdateFailures::transferTimesOutWithNoRetriesLeft_data()
{
    QTest::addColumn<bool>("noApplication");

    QTest::newRow("application running") << false;
    QTest::newRow("no application") << true;
}

void TestModemUpdateFailures::transferTimesOutWithNoRetriesLeft()
{
    QFETCH(bool, noApplication);
    sim::Options options = SimFixture::fastOptions();
    options.noApplication = noApplication;
    options.nakFirstTries = 1000;
    limits.attempts.modemTries = 1; // one failure ends the attempt, as six would
    QVERIFY(startDevice(options));
    const QByteArray image = addImage();
    QVERIFY(!image.isEmpty());
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;
    QVERIFY(reachUpdatePage(wizard));

    wizard.pressNext(); // "Next..."
    QTRY_VERIFY_WITH_TIMEOUT(access.nextVisible(), kUpdateBoundMs);
    QCOMPARE(access.title(), QStringLiteral("Update failed"));
    QCOMPARE(access.subtitle(), QStringLiteral("It has not been possible to update your AIS."));
    QCOMPARE(access.pageLines().value(2), QStringLiteral("You may retry, or contact your supplier for support."));
    QCOMPARE(access.nextText(), QStringLiteral("Cancel"));
    QVERIFY(access.retryVisible());
    QVERIFY(!access.progressVisible());
    // The user is asked to retry: the window stays as it was during the transfer.
    QVERIFY(access.windowLocked());
    QVERIFY(wizard.logged(QStringLiteral("Updating - failed")));
    QVERIFY(!wizard.logged(QStringLiteral("Updating - retry")));
    QCOMPARE(access.state(), StateComplete);
    QCOMPARE(access.retryState(), noApplication ? StateBootConnect : StateBoot);
    QCOMPARE(access.retriesLeft(), 1);
    QCOMPARE(access.page().result, std::optional<RunResult>(RunResult::ModemTransferFailed));
    QCOMPARE(access.snapshot().transferPacing.readTimeoutMs, 3000); // no back-off without a retry

    sim->device->configure([](sim::Options &o) { o.nakFirstTries = 0; });
    wizard.pressRetry();
    QCOMPARE(wizard.loggedAfter(QStringLiteral("Updating - failed")).value(1),
             noApplication ? QStringLiteral("Bootloader port name: ") + sim->path() : QStringLiteral("Booting"));
    QTRY_VERIFY_WITH_TIMEOUT(access.title() == QStringLiteral("Modem update complete"), kUpdateBoundMs);
    // The device acknowledges the end before it notes the image.
    QVERIFY(sim->device->transcript().waitForEvent("image received", 5000));
    QVERIFY(sim->device->modemImageWithoutPadding() == image.toStdString());
    QCOMPARE(sim->device->transcript().countReceived("bootcmd"), noApplication ? 0 : 2);
}

void TestModemUpdateFailures::imageThatCannotBeSent_data()
{
    QTest::addColumn<bool>("deleteImage");
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("subtitle");

    // An empty image is found out before the boot command (detection's tests),
    // and the bundle's image is copied then: the sender reads the copy.
    QTest::newRow("the copy to send deleted after detection") << true << kImageSize << "Updating - file error"
                                                              << "Unable to access update file.";
}

void TestModemUpdateFailures::imageThatCannotBeSent()
{
    QFETCH(bool, deleteImage);
    QFETCH(int, imageSize);
    QFETCH(QString, logLine);
    QFETCH(QString, subtitle);
    QVERIFY(startDevice(SimFixture::fastOptions()));
    QVERIFY(sim->writeFile(kFirmwareDir + kImageName, SimFixture::modemImage("140201.01.02.04", imageSize)));
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;
    QVERIFY(reachUpdatePage(wizard));
    if (deleteImage)
        QVERIFY(QFile::remove(copyPathFor(CopyPurpose::ModemImage)));

    wizard.pressNext(); // "Next..."
    QTRY_VERIFY_WITH_TIMEOUT(access.nextVisible(), kUpdateBoundMs);
    QCOMPARE(access.title(), QStringLiteral("Update incomplete"));
    QCOMPARE(access.subtitle(), subtitle);
    QCOMPARE(access.pageLines().value(2), QStringLiteral("Contact your supplier for support."));
    QCOMPARE(access.nextText(), QStringLiteral("Next"));
    QVERIFY(!access.retryVisible());
    QVERIFY(access.copyLogOffered());
    QVERIFY(!access.progressVisible());
    QVERIFY(!access.windowLocked());
    QVERIFY(!access.modemUpdated());
    QCOMPARE(access.state(), StateComplete);
    QVERIFY2(wizard.loggedInOrder({ QStringLiteral("Connecting - connected"), QStringLiteral("Updating"), logLine }),
             wizard.logForFailure());
    QCOMPARE(sim->device->transcript().count(sim::EntryKind::Event, "block "), 0);

    wizard.pressNext();
    QCOMPARE(wizard.view.endResults, QVector<int> { 0 });
    QCOMPARE(wizard.logLines().constLast(), QStringLiteral("Complete"));
}

// A device unplugged mid-transfer. The sender cannot tell a dead line from a
// silent receiver: every block attempt goes unanswered, so it ends as a time-out
// (not a port error) and the wizard retries from the boot command; the port is
// then gone, and the attempt ends on "Failed to connect for update".
void TestModemUpdateFailures::portVanishesMidTransfer()
{
    sim::Options options = SimFixture::fastOptions();
    options.closeAfterBlocks = 3;
    // Each attempt after the port has gone spends seconds trying to open it;
    // the second, the last of two, shows it.
    limits.attempts.modemTries = 2;
    QVERIFY(startDevice(options));
    QVERIFY(!addImage().isEmpty());
    RoadDriver &wizard = *this->wizard;
    const RoadReader &access = wizard.access;
    QVERIFY(reachUpdatePage(wizard));
    const QString devicePath = sim->path();

    wizard.pressNext(); // "Next..."
    QTRY_VERIFY_WITH_TIMEOUT(wizard.logged(QStringLiteral("Updating - retry")), kUpdateBoundMs);
    QVERIFY(sim->device->transcript().hasEvent("port closed after 3 blocks"));

    QTRY_VERIFY_WITH_TIMEOUT(access.nextVisible(), kFailureBoundMs);
    QCOMPARE(access.title(), QStringLiteral("Failed to connect for update"));
    QCOMPARE(access.retryState(), StateBoot);
    QVERIFY(access.retryVisible());
    QVERIFY(!access.modemUpdated());
    // The port's node went with the device; why it cannot be opened is logged once.
    QCOMPARE(wizard.countLoggedStartingWith(QStringLiteral("Port open failed: ") + devicePath + QLatin1Char(':')), 1);
    QVERIFY2(wizard.loggedInOrder({ QStringLiteral("Updating - retry"), QStringLiteral("Booting"),
                                    QStringLiteral("Connecting"), QStringLiteral("Connecting - failed") }),
             wizard.logForFailure());
}

AIS_TEST_CLASS(TestModemUpdateFailures)
#include "test_modemupdate_failures.moc"
