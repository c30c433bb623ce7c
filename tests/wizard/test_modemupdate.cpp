// The modem firmware update through the real dialog against the simulated
// transceiver: boot command, bootloader greeting, XMODEM-1K transfer followed
// on the progress bar, and the modem reset that follows it.

#include "tests/support/simfixture.h"
#include "tests/support/wizarddriver.h"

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

class TestModemUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deviceIsUpdatedAndReset();
    void deviceWithoutApplicationIsNeverBooted();
    void busyPagesSwallowInput_data();
    void busyPagesSwallowInput();
    void dialogDestroyedMidTransferCancelsTheReceiver();

private:
    bool startDevice(const sim::Options &options);
    QByteArray addImage(const QString &name, const QByteArray &version, int size = kImageSize);

    std::unique_ptr<SimFixture> sim;
    std::unique_ptr<Marvane> dialog;
};

void TestModemUpdate::initTestCase()
{
    // The sender traces every block; the operator log and the device's
    // transcript tell what happened.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void TestModemUpdate::init()
{
    xmodemRestoreDefaults();
    sim = std::make_unique<SimFixture>(); // a fresh working directory for every case
}

void TestModemUpdate::cleanup()
{
    dialog.reset();
    sim->stop();
    sim.reset();
}

bool TestModemUpdate::startDevice(const sim::Options &options)
{
    if (!sim->start(options))
        return false;
    dialog = std::make_unique<Marvane>();
    dialog->show();
    return QTest::qWaitForWindowExposed(dialog.get());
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
    WizardDriver wizard(*dialog);
    WizardTestAccess &access = wizard.access;
    const QString devicePath = sim->path();

    wizard.startDetection();
    QCOMPARE(access.pageLines().value(3), QStringLiteral("The connected AIS device will be updated."));
    QCOMPARE(access.state(), StateBoot);

    // Every value the progress bar takes, with the window's lock at that moment.
    QVector<QPair<int, bool>> progress;
    connect(access.ui().ProgressBar, &QProgressBar::valueChanged, this,
            [&](int value) { progress << qMakePair(value, access.windowLocked()); });

    wizard.pressNext(); // "Next..."
    QCOMPARE(access.title(), QStringLiteral("Updating AIS device"));
    QCOMPARE(access.subtitle(), QStringLiteral("Switching AIS to update mode..."));
    QVERIFY(access.busy());
    QVERIFY(access.ui().ProgressBar->isVisible());
    QCOMPARE(access.pendingState(), StateBootConnect);
    QCOMPARE(access.bootScansLeft(), 100);
    QVERIFY(!access.windowLocked());

    QTRY_VERIFY_WITH_TIMEOUT(access.title() == QStringLiteral("Modem update complete"), kUpdateBoundMs);
    QCOMPARE(access.subtitle(), QStringLiteral("The update has completed successfully."));
    QCOMPARE(access.nextText(), QStringLiteral("Next"));
    QVERIFY(!access.retryVisible());
    QVERIFY(!access.ui().CopyLogButton->isVisible());
    QVERIFY(access.ui().ProgressBar->isVisible());
    QCOMPARE(access.ui().ProgressBar->value(), 100);
    QVERIFY(!access.windowLocked());
    QVERIFY(access.modemUpdated());
    QCOMPARE(access.state(), StateModemReset);
    QCOMPARE(access.bootScansLeft(), 100);

    bool sawTransferUnderWay = false;
    for (const auto &sample : qAsConst(progress)) {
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
    // The modem now runs the image it was given, and says so on the same port.
    QCOMPARE(access.transceiver().modemQueryText("appver"), std::string("140201.01.02.04"));
}

void TestModemUpdate::deviceWithoutApplicationIsNeverBooted()
{
    sim::Options options = SimFixture::fastOptions();
    options.noApplication = true;
    QVERIFY(startDevice(options));
    // A modem without application takes an image of either family.
    const QByteArray image = addImage(QStringLiteral("150201_01_02_04.img"), "150201.01.02.04");
    QVERIFY(!image.isEmpty());
    WizardDriver wizard(*dialog);
    WizardTestAccess &access = wizard.access;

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

void TestModemUpdate::busyPagesSwallowInput_data()
{
    QTest::addColumn<QString>("input");

    QTest::newRow("mouse click where the Next button was") << "click on the dialog";
    QTest::newRow("Escape") << "Escape";
    QTest::newRow("Return") << "Return";
    QTest::newRow("click delivered to the hidden Next button") << "click on the button";
}

void TestModemUpdate::busyPagesSwallowInput()
{
    QFETCH(QString, input);
    QVERIFY(startDevice(SimFixture::fastOptions()));
    // Long enough that the transfer is still running when the input comes.
    QVERIFY(!addImage(QStringLiteral("140201_01_02_04.img"), "140201.01.02.04", 4 * 1024 * 1024).isEmpty());
    WizardDriver wizard(*dialog);
    WizardTestAccess &access = wizard.access;
    wizard.startDetection();
    wizard.pressNext(); // "Next..."
    QTRY_VERIFY_WITH_TIMEOUT(access.state() == StateModemUpdate, kUpdateBoundMs);
    const QString pageBefore = access.html();
    QPushButton *next = access.ui().NextStepButton;
    QVERIFY(!next->isVisible());

    // Delivered as the window system would: a click to the widget under the
    // pointer, a key to the widget with the focus (or the window).
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : dialog.get();
    if (input == QStringLiteral("click on the dialog")) {
        const QPoint where = next->mapTo(dialog.get(), next->rect().center());
        QWidget *under = dialog->childAt(where) ? dialog->childAt(where) : dialog.get();
        QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(dialog.get(), where));
    } else if (input == QStringLiteral("Escape")) {
        QTest::keyClick(focus, Qt::Key_Escape);
    } else if (input == QStringLiteral("Return")) {
        QTest::keyClick(focus, Qt::Key_Return);
    } else {
        QTest::mouseClick(next, Qt::LeftButton);
    }

    QVERIFY2(access.xmodemThread()->status.load() == cXmodem1KSend::Running,
             "the transfer ended before the input came; the image is too small for this machine");
    QVERIFY(!access.stepping());
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->result(), 0);
    QCOMPARE(access.state(), StateModemUpdate);
    QCOMPARE(access.html(), pageBefore);

    QTRY_VERIFY_WITH_TIMEOUT(access.title() == QStringLiteral("Modem update complete"), kUpdateBoundMs);
    // A second poll of the transfer started by the input would report the end
    // twice, 10 ms after the first.
    QTest::qWait(1000);
    // No user can click a hidden button, but a click delivered to it directly
    // (by a test tool or an accessibility client) must be refused too.
    QCOMPARE(wizard.countLogged(QStringLiteral("Updating - complete")), 1);
    QCOMPARE(access.state(), StateModemReset);
}

// The user ends the program (or it is killed politely) while the image is being
// sent: the sender is stopped, the device hears the cancel, and nothing waits
// for a transfer that will never finish.
void TestModemUpdate::dialogDestroyedMidTransferCancelsTheReceiver()
{
    QVERIFY(startDevice(SimFixture::fastOptions()));
    QVERIFY(!addImage(QStringLiteral("140201_01_02_04.img"), "140201.01.02.04", 4 * 1024 * 1024).isEmpty());
    WizardDriver wizard(*dialog);
    wizard.startDetection();
    wizard.pressNext(); // "Next..."
    QTRY_VERIFY_WITH_TIMEOUT(wizard.access.state() == StateModemUpdate, kUpdateBoundMs);
    const sim::Transcript &transcript = sim->device->transcript();
    QVERIFY(transcript.waitFor(sim::EntryKind::Event, ") ACK", 10000, 3));
    QVERIFY2(wizard.access.xmodemThread()->status.load() == cXmodem1KSend::Running,
             "the transfer ended before the dialog went; the image is too small for this machine");

    QElapsedTimer elapsed;
    elapsed.start();
    dialog.reset();
    // The sender stops after the port operation under way (3 s read time-out at
    // most), cancels and drains.
    QVERIFY2(elapsed.elapsed() < 10000, QByteArray::number(elapsed.elapsed()).constData());

    QVERIFY2(transcript.waitForEvent("transfer cancelled by the sender", 5000), transcript.text().c_str());
    QVERIFY(!transcript.hasEvent("image received"));
    QVERIFY(sim->device->modemImage().empty());
}

QTEST_MAIN(TestModemUpdate)
#include "test_modemupdate.moc"
