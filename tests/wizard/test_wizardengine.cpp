/*
 * These tests drive the wizard dialog through its real widgets and through WizardTestAccess, which
 * reads and sets its internal state, pending state, page title, subtitle, page HTML and busy flag.
 * init() gives each test a fresh, exposed dialog, and cleanup() destroys it. Each test either
 * clicks buttons, or sets a state and calls stepWizard(), or schedules a timed step. It then
 * checks the visible page, the buttons, the operator log and the dialog's result.
 */
#include "tests/support/wizardtestaccess.h"
#include "wizard/wizardwaits.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QtTest>

// The wizard engine and its message-only pages, driven through the real dialog
// as a user would: buttons pressed and released with the mouse.
class TestWizardEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsOnTheWelcomePage();
    void startThenNextBeginsDetection();
    void pressDraggedOffTheButtonDoesNothing();
    void busyPagePushesTheCursorOnceAndSwallowsInput();
    void pageWithNextButtonHidesAnEarlierRetry();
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
    void blockingStepKeepsTheWindowAliveAndDefersTimers();

private:
    // QTest::mouseClick presses and releases at the widget's centre, so the click goes through the
    // button's own press and release handling.
    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Created once with the test object, so every test's dialog writes into the same directory.
    QTemporaryDir tempDir;
    std::unique_ptr<Marvane> dialog;
};

void TestWizardEngine::init()
{
    QVERIFY(tempDir.isValid());
    // logFileGetsEveryLine reads marvanelog.txt from this directory, so the dialog is expected to
    // put its log file under TMPDIR.
    qputenv("TMPDIR", QFile::encodeName(tempDir.path()));
    qputenv("AIS_UPDATER_PORTS", ""); // no serial port at all
    // An empty bundle: without a bundle folder Start would end the road at once.
    QVERIFY(QDir(tempDir.path()).mkpath(QStringLiteral("UpdateFiles")));
    // The dialog takes the temporary directory as its only argument, the folder that holds the
    // UpdateFiles bundle made above.
    dialog = std::make_unique<Marvane>(QStringList { tempDir.path() });
    dialog->show();
    // Waiting for exposure makes isVisible() checks meaningful and lets mouse events reach the
    // buttons.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
}

void TestWizardEngine::cleanup()
{
    // Destroying the dialog here also ends any timer it armed, so none fires into the next test.
    dialog.reset();
}

void TestWizardEngine::startsOnTheWelcomePage()
{
    WizardTestAccess access(*dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Updater v200200.01.00.02"));
    // Minimum and maximum are equal, so the window cannot be resized.
    QCOMPARE(dialog->minimumSize(), QSize(522, 367));
    QCOMPARE(dialog->maximumSize(), QSize(522, 367));
    QVERIFY(access.ui().NextStepButton->isVisible());
    QCOMPARE(access.ui().NextStepButton->text(), QStringLiteral("Start"));
    QVERIFY(!access.ui().RetryButton->isVisible());
    QVERIFY(!access.ui().CopyLogButton->isVisible());
    QVERIFY(!access.ui().ProgressBar->isVisible());
    QVERIFY(access.title() == QStringLiteral("Welcome"));
    // Only the first line of the operator log is checked, so lines logged later do not affect this
    // test.
    QVERIFY(dialog->operatorLog().section(QLatin1Char('\n'), 0, 0).endsWith(QStringLiteral(" : Welcome screen")));
    QVERIFY(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

void TestWizardEngine::startThenNextBeginsDetection()
{
    WizardTestAccess access(*dialog);
    // The first click shows the connect page but leaves StateDetect as the state to run. Only the
    // second click performs detection, logs it and hides Next.
    click(access.ui().NextStepButton);
    QVERIFY(access.title() == QStringLiteral("Connect your AIS device"));
    QCOMPARE(access.ui().NextStepButton->text(), QStringLiteral("Next..."));
    QCOMPARE(access.state(), StateDetect);
    // The expected value comes from a default WizardWaits, so the test follows whatever default
    // scan count it holds.
    QCOMPARE(access.detectScansLeft(), WizardWaits().detectScans);
    QVERIFY(dialog->operatorLog().contains(QStringLiteral(" : Connect\n")));
    click(access.ui().NextStepButton);
    QVERIFY(dialog->operatorLog().endsWith(QStringLiteral(" : Detecting AIS\n")));
    QCOMPARE(access.title(), QStringLiteral("Detecting your AIS device"));
    QVERIFY(!access.ui().NextStepButton->isVisible());
}

void TestWizardEngine::pressDraggedOffTheButtonDoesNothing()
{
    WizardTestAccess access(*dialog);
    QPushButton *next = access.ui().NextStepButton;
    QTest::mousePress(next, Qt::LeftButton);
    // The pointer is dragged to (-20, -20), outside the button, while still held. A release there
    // must not count as a click.
    QMouseEvent dragOff(QEvent::MouseMove, QPointF(-20, -20), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(next, &dragOff);
    QTest::mouseRelease(next, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
    // The welcome page's state, Connect, has not run: the page and state are unchanged.
    QCOMPARE(access.state(), StateConnect);
    QVERIFY(access.title() == QStringLiteral("Welcome"));
}

void TestWizardEngine::busyPagePushesTheCursorOnceAndSwallowsInput()
{
    WizardTestAccess access(*dialog);
    // A page with no button text is a busy page. Two in a row must push the wait cursor only once,
    // which the single restore that empties the cursor stack proves.
    access.showPage(QStringLiteral("first busy page"), QString());
    access.showPage(QStringLiteral("second busy page"), QString());
    QVERIFY(access.busy());
    QVERIFY(!access.ui().NextStepButton->isVisible());
    QVERIFY(!access.ui().RetryButton->isVisible());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QApplication::restoreOverrideCursor();
    QVERIFY(!QApplication::overrideCursor()); // pushed once only

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, QPointF(6, 6), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // The press is accepted, so the busy dialog consumes it rather than passing it on.
    QVERIFY(QCoreApplication::sendEvent(dialog.get(), &press) && press.isAccepted());
    // Escape would normally reject a QDialog; the dialog staying visible shows that the busy page
    // swallows the key.
    QCoreApplication::sendEvent(dialog.get(), &key);
    QVERIFY(dialog->isVisible()); // Escape did not close the dialog
    QCoreApplication::sendEvent(dialog.get(), &move);

    // This cursor was not pushed by the dialog. Leaving the busy page must still clear the whole
    // override stack.
    QApplication::setOverrideCursor(Qt::BusyCursor); // pushed by somebody else
    access.showPage(QStringLiteral("with a button"), QStringLiteral("Next"));
    QVERIFY(!access.busy());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(access.html().contains(QStringLiteral("Next")));
}

void TestWizardEngine::pageWithNextButtonHidesAnEarlierRetry()
{
    WizardTestAccess access(*dialog);
    // The third argument is the Retry button's text; the second fills the Next button.
    access.showPage(QStringLiteral("failed"), QStringLiteral("Cancel"), QStringLiteral("Retry"));
    QVERIFY(access.ui().RetryButton->isVisible());
    access.showPage(QStringLiteral("next page"), QStringLiteral("Next"));
    QVERIFY(!access.ui().RetryButton->isVisible());
}

void TestWizardEngine::retryReentersTheRetryState()
{
    WizardTestAccess access(*dialog);
    access.showPage(QStringLiteral("No AIS device found"), QStringLiteral("Cancel"), QStringLiteral("Retry"));
    // Setting the state and the retry state by hand stands the dialog on a failure page whose
    // Retry leads back to Connect.
    access.setState(StateConnectFailed);
    access.setRetryState(StateConnect);
    click(access.ui().RetryButton);
    QVERIFY(dialog->operatorLog().contains(QStringLiteral(" : User retry\n")));
    // Connect must be logged after "User retry", so the retry state runs after the retry is
    // recorded.
    QVERIFY(dialog->operatorLog().indexOf(QStringLiteral(" : Connect\n"))
            > dialog->operatorLog().indexOf(QStringLiteral(" : User retry\n")));
    QVERIFY(access.title() == QStringLiteral("Connect your AIS device"));
    QVERIFY(!access.ui().RetryButton->isVisible());
}

void TestWizardEngine::closingPages_data()
{
    QTest::addColumn<int>("failureState");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    // Each row gives a failure state, the line it must log, and the title and subtitle of its
    // closing page.
    QTest::newRow("connection failed") << int(StateConnectFailed) << "Connect failed"
                                       << "Connection failed"
                                       << "Please retry";
    QTest::newRow("firmware update failed") << int(StateUpdateFailed) << "Firmware update failed"
                                            << "Firmware update failed"
                                            << "Please retry";
    QTest::newRow("no response") << int(StateNoResponse) << "No response"
                                 << "No response"
                                 << "Please retry";
    QTest::newRow("wireless configuration failure")
        << int(StateWirelessConfigFailure) << "Wireless configuration failure"
        << "Wireless module configuration failure"
        << "Please check configuration files and retry";
}

void TestWizardEngine::closingPages()
{
    QFETCH(int, failureState);
    QFETCH(QString, logLine);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    WizardTestAccess access(*dialog);
    // stepWizard() runs the current state at once, without a click or a timer.
    access.setState(WizardState(failureState));
    dialog->stepWizard();
    QCOMPARE(access.title(), title);
    QCOMPARE(access.subtitle(), subtitle);
    QCOMPARE(access.ui().NextStepButton->text(), QStringLiteral("Close"));
    QVERIFY(!access.ui().RetryButton->isVisible());
    QVERIFY(!access.ui().ProgressBar->isVisible());
    QVERIFY(dialog->operatorLog().contains(QStringLiteral(" : ") + logLine + QLatin1Char('\n')));
    // The closing page leaves StateFailedExit as the next state, so its Close button ends the
    // dialog.
    QCOMPARE(access.state(), StateFailedExit);

    QSignalSpy finished(dialog.get(), &QDialog::finished);
    click(access.ui().NextStepButton);
    QCOMPARE(finished.count(), 1);
    // A failed exit finishes with result 27, while a complete run finishes with 0.
    QCOMPARE(dialog->result(), 27);
    QVERIFY(dialog->operatorLog().endsWith(QStringLiteral(" : failed exit\n")));
}

void TestWizardEngine::completeEndsWithResultZero()
{
    WizardTestAccess access(*dialog);
    access.setState(StateComplete);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->stepWizard();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(dialog->result(), 0);
    QVERIFY(!dialog->isVisible());
    QVERIFY(dialog->operatorLog().endsWith(QStringLiteral(" : Complete\n")));
}

void TestWizardEngine::ignoredStates_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("StateNone") << int(StateNone);
    // Values outside the states the engine handles, negative ones included, must be ignored like
    // StateNone.
    QTest::newRow("30, beyond the table") << 30;
    QTest::newRow("negative") << -1;
}

void TestWizardEngine::ignoredStates()
{
    QFETCH(int, value);
    WizardTestAccess access(*dialog);
    // The copy button is shown first so that the step's hiding of it can be observed. Even an
    // ignored state hides it, while the log and page stay unchanged.
    access.ui().CopyLogButton->show();
    const QString logBefore = dialog->operatorLog();
    const QString pageBefore = access.html();
    access.setState(WizardState(value));
    dialog->stepWizard();
    QVERIFY(!access.ui().CopyLogButton->isVisible());
    QCOMPARE(dialog->operatorLog(), logBefore);
    QCOMPARE(access.html(), pageBefore);
}

// The timer makes the pending state current and performs it. The welcome page's
// state is Connect, so a state of its own (a closing page) shows that the timer,
// not the state already current, decided what ran.
void TestWizardEngine::timerMakesThePendingStateCurrent()
{
    WizardTestAccess access(*dialog);
    QCOMPARE(access.state(), StateConnect);
    // Scheduling only arms a timer and records the pending state; the step runs from the event
    // loop.
    access.scheduleStep(std::chrono::milliseconds(10), StateNoResponse);
    QCOMPARE(access.pendingState(), StateNoResponse);
    // Nothing runs before the event loop does.
    QVERIFY(!dialog->operatorLog().contains(QStringLiteral(" : No response\n")));
    QCOMPARE(access.title(), QStringLiteral("Welcome"));

    // QTRY_VERIFY spins the event loop until the timer has run the pending state.
    QTRY_VERIFY(dialog->operatorLog().endsWith(QStringLiteral(" : No response\n")));
    QCOMPARE(access.title(), QStringLiteral("No response"));
    QCOMPARE(access.state(), StateFailedExit);
    // The state that was current, Connect, never ran: the timer replaced it with the pending one.
    QVERIFY(!dialog->operatorLog().contains(QStringLiteral(" : Connect\n")));
}

// A timer of two seconds or more would by default be a coarse one, which may
// fire up to a twentieth of its delay early or late: an 8 s pause before the
// modem's reset cut short, or 1 s added to the module's 20 s install.
void TestWizardEngine::timerKeepsItsDelayToTheMillisecond_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("the reset page's pause, under two seconds") << 100;
    QTest::newRow("the boot settle, two seconds") << 2000;
    QTest::newRow("before the modem's reset after its settings") << 8000;
    QTest::newRow("the application module's install") << 20000;
}

void TestWizardEngine::timerKeepsItsDelayToTheMillisecond()
{
    QFETCH(int, delayMs);
    WizardTestAccess access(*dialog);
    access.scheduleStep(std::chrono::milliseconds(delayMs), StateNoResponse);
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QList<QAbstractEventDispatcher::TimerInfo> armed;
    // Searches the objects parented to the event dispatcher for a timer whose interval equals the
    // delay. Exactly one must be found, and it must be precise.
    for (QObject *timer : dispatcher->children()) {
        for (const QAbstractEventDispatcher::TimerInfo &info : dispatcher->registeredTimers(timer)) {
            if (info.interval == delayMs)
                armed << info;
        }
    }
    QCOMPARE(armed.size(), 1);
    QCOMPARE(armed.first().timerType, Qt::PreciseTimer);
}

void TestWizardEngine::logFileGetsEveryLine()
{
    WizardTestAccess access(*dialog);
    // After one click, the log file ends with the Connect line. Its lines end in CR LF, while the
    // operator log uses LF.
    click(access.ui().NextStepButton);
    QFile file(tempDir.filePath(QStringLiteral("marvanelog.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    QVERIFY(contents.contains(" : Welcome screen\r\n"));
    QVERIFY(contents.endsWith(" : Connect\r\n"));
}

void TestWizardEngine::blockingStepKeepsTheWindowAliveAndDefersTimers()
{
    // StateBoot retries to open a port that cannot be opened for about five
    // seconds. Meanwhile events are processed (the window paints), but a wizard
    // timer that expires is only run once the step is over.
    WizardTestAccess access(*dialog);
    // A port name that cannot exist makes every open attempt in StateBoot fail.
    access.transceiver().setApplicationPortName(QStringLiteral("/dev/ais-updater-no-such-port"));
    // This 20 ms timer expires long before the blocking step ends, so it tests that the expired
    // timer waits for the step.
    access.scheduleStep(std::chrono::milliseconds(20), StateBootConnect);
    bool sawStepRunning = false;
    bool sawConnectingTooEarly = false;
    // The single shot can only fire if events are processed during stepWizard(). At that moment
    // the step must still be running and the timer's state must not have run yet.
    QTimer::singleShot(200, dialog.get(), [&] {
        sawStepRunning = access.stepping();
        sawConnectingTooEarly = dialog->operatorLog().contains(QStringLiteral(" : Connecting\n"));
    });
    access.setState(StateBoot);
    QElapsedTimer elapsed;
    elapsed.start();
    dialog->stepWizard();
    // 4500 ms leaves room below the roughly five seconds the boot step spends retrying the port.
    QVERIFY(elapsed.elapsed() >= 4500);
    QVERIFY2(sawStepRunning, "no event was processed during the blocking wait");
    QVERIFY(!sawConnectingTooEarly);
    QVERIFY(!access.stepping());
    // The timer that expired during the step ran StateBootConnect right after
    // it: one scan of the hundred that StateBoot granted is used up.
    QCOMPARE(access.bootScansLeft(), 99);
    QVERIFY(dialog->operatorLog().contains(QStringLiteral(" : Booting\n")));
    // However many times the open is retried, the failure is logged once.
    QCOMPARE(dialog->operatorLog().count(QStringLiteral("Port open failed")), 1);
}

QTEST_MAIN(TestWizardEngine)
#include "test_wizardengine.moc"
