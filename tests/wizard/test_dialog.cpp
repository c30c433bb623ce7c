// What only the window shows of the road: its size and title, its buttons
// pressed and released with the mouse, the wait cursor and the input a busy
// page swallows, the progress bar, the locked title bar, and the log copied
// to the clipboard.

#include "tests/support/testprogram.h"
#include "tests/support/wizardroad.h"

#include "app/marvane.h"
#include "app/runlog.h"
#include "wizard/updateroad.h"

#include <QClipboard>
#include <QDir>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

class TestDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsOnTheWelcomePage();
    void buttonsRunTheRoad();
    void retryButtonRunsTheRetryState();
    void pressDraggedOffTheButtonDoesNothing();
    void busyPagePushesTheCursorOnceAndSwallowsInput();
    void pageWithNextButtonHidesAnEarlierRetry();
    void progressBar();
    void lockedWindowHasNoCloseButton();
    void copyLogPutsTheLogOnTheClipboard();
    void busyPagesSwallowInputDuringATransfer_data();
    void busyPagesSwallowInputDuringATransfer();

private:
    void makeWindow(const RoadSetup &setup);
    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    QString title() const { return dialog->form().InfoText->toPlainText().trimmed().section(QLatin1Char('\n'), 0, 0); }
    static Page page(const QString &title, const QString &next, const QString &retry = QString())
    {
        Page shown;
        shown.title = title;
        shown.nextText = next;
        shown.retryText = retry;
        return shown;
    }

    QTemporaryDir tempDir;
    std::unique_ptr<RunLog> log;
    std::unique_ptr<Marvane> dialog;
    std::unique_ptr<UpdateRoad> road;
};

void TestDialog::init()
{
    QVERIFY(tempDir.isValid());
    qputenv("TMPDIR", QFile::encodeName(tempDir.path()));
    qputenv("AIS_UPDATER_PORTS", ""); // no serial port at all
    // An empty bundle: without a bundle folder Start would end the road at once.
    QVERIFY(QDir(tempDir.path()).mkpath(QStringLiteral("UpdateFiles")));
    RoadSetup setup;
    setup.limits.waits.detectScans = 1;
    setup.bundleFolders = QStringList { tempDir.path() };
    makeWindow(setup);
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
}

void TestDialog::cleanup()
{
    road.reset();
    dialog.reset();
    log.reset();
}

// The window and its road, wired as the program wires them.
void TestDialog::makeWindow(const RoadSetup &setup)
{
    road.reset();
    dialog.reset();
    log = std::make_unique<RunLog>();
    dialog = std::make_unique<Marvane>(*log);
    road = std::make_unique<UpdateRoad>(*dialog, *log, setup);
    connect(dialog.get(), &Marvane::nextPressed, dialog.get(), [this] { road->stepWizard(); });
    connect(dialog.get(), &Marvane::retryPressed, dialog.get(), [this] { road->retry(); });
    dialog->show();
}

void TestDialog::startsOnTheWelcomePage()
{
    const Ui::UpdateWizard &ui = dialog->form();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Updater v200200.01.00.02"));
    QCOMPARE(dialog->minimumSize(), QSize(522, 367));
    QCOMPARE(dialog->maximumSize(), QSize(522, 367));
    QVERIFY(ui.NextStepButton->isVisible());
    QCOMPARE(ui.NextStepButton->text(), QStringLiteral("Start"));
    QVERIFY(!ui.RetryButton->isVisible());
    QVERIFY(!ui.CopyLogButton->isVisible());
    QVERIFY(!ui.ProgressBar->isVisible());
    QCOMPARE(title(), QStringLiteral("Welcome"));
    QVERIFY(ui.InfoText->toHtml().contains(QStringLiteral("to proceed")));
    QVERIFY(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

void TestDialog::buttonsRunTheRoad()
{
    const Ui::UpdateWizard &ui = dialog->form();
    click(ui.NextStepButton);
    QCOMPARE(title(), QStringLiteral("Connect your AIS device"));
    QCOMPARE(ui.NextStepButton->text(), QStringLiteral("Next..."));
    click(ui.NextStepButton);
    // One scan: no device, so the page that offers Retry.
    QCOMPARE(title(), QStringLiteral("No AIS device found"));
    QCOMPARE(ui.NextStepButton->text(), QStringLiteral("Cancel"));
    QVERIFY(ui.RetryButton->isVisible());
    QVERIFY(ui.CopyLogButton->isVisible());
    QVERIFY(!dialog->busy());

    click(ui.NextStepButton); // "Cancel"
    QCOMPARE(title(), QStringLiteral("Connection failed"));
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    click(ui.NextStepButton); // "Close"
    QCOMPARE(finished.count(), 1);
    QCOMPARE(dialog->result(), 27);
    QVERIFY(!dialog->isVisible());
}

void TestDialog::retryButtonRunsTheRetryState()
{
    const Ui::UpdateWizard &ui = dialog->form();
    click(ui.NextStepButton);
    click(ui.NextStepButton);
    QCOMPARE(title(), QStringLiteral("No AIS device found"));
    click(ui.RetryButton);
    QVERIFY(log->text().contains(QStringLiteral(" : User retry\n")));
    QCOMPARE(title(), QStringLiteral("Connect your AIS device"));
    QVERIFY(!ui.RetryButton->isVisible());
    QVERIFY(!ui.CopyLogButton->isVisible());
}

void TestDialog::pressDraggedOffTheButtonDoesNothing()
{
    QPushButton *next = dialog->form().NextStepButton;
    QTest::mousePress(next, Qt::LeftButton);
    QMouseEvent dragOff(QEvent::MouseMove, QPointF(-20, -20), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(next, &dragOff);
    QTest::mouseRelease(next, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20));
    QCOMPARE(road->snapshot().state, StateConnect);
    QCOMPARE(title(), QStringLiteral("Welcome"));
}

void TestDialog::busyPagePushesTheCursorOnceAndSwallowsInput()
{
    const Ui::UpdateWizard &ui = dialog->form();
    dialog->showPage(page(QStringLiteral("first busy page"), QString()));
    dialog->showPage(page(QStringLiteral("second busy page"), QString()));
    QVERIFY(dialog->busy());
    QVERIFY(!ui.NextStepButton->isVisible());
    QVERIFY(!ui.RetryButton->isVisible());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QApplication::restoreOverrideCursor();
    QVERIFY(!QApplication::overrideCursor()); // pushed once only

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, QPointF(6, 6), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QVERIFY(QCoreApplication::sendEvent(dialog.get(), &press) && press.isAccepted());
    QCoreApplication::sendEvent(dialog.get(), &key);
    QVERIFY(dialog->isVisible()); // Escape did not close the dialog
    QCoreApplication::sendEvent(dialog.get(), &move);

    QApplication::setOverrideCursor(Qt::BusyCursor); // pushed by somebody else
    dialog->showPage(page(QStringLiteral("with a button"), QStringLiteral("Next")));
    QVERIFY(!dialog->busy());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(ui.InfoText->toHtml().contains(QStringLiteral("Next")));
    QVERIFY(ui.NextStepButton->isVisible());
}

void TestDialog::pageWithNextButtonHidesAnEarlierRetry()
{
    const Ui::UpdateWizard &ui = dialog->form();
    dialog->showPage(page(QStringLiteral("failed"), QStringLiteral("Cancel"), QStringLiteral("Retry")));
    QVERIFY(ui.RetryButton->isVisible());
    QCOMPARE(ui.RetryButton->text(), QStringLiteral("Retry"));
    dialog->showPage(page(QStringLiteral("next page"), QStringLiteral("Next")));
    QVERIFY(!ui.RetryButton->isVisible());
}

void TestDialog::progressBar()
{
    QProgressBar *bar = dialog->form().ProgressBar;
    dialog->showBusyProgress();
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 0);
    dialog->showProgress(-40);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 40);
    QVERIFY(bar->invertedAppearance());
    dialog->showProgress(70);
    QCOMPARE(bar->value(), 70);
    QVERIFY(!bar->invertedAppearance());
    dialog->hideProgress();
    QVERIFY(!bar->isVisible());
}

// While a transfer must not be interrupted the title bar has no close button;
// the window stays shown across the change of its flags.
void TestDialog::lockedWindowHasNoCloseButton()
{
    dialog->lockWindow(true);
    QVERIFY(!dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(dialog->windowFlags().testFlag(Qt::CustomizeWindowHint));
    QVERIFY(dialog->isVisible());
    dialog->lockWindow(false);
    QVERIFY(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(dialog->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(dialog->isVisible());
}

// The clipboard gets every line so far, a line feed between them, while the
// file has CR LF.
void TestDialog::copyLogPutsTheLogOnTheClipboard()
{
    const Ui::UpdateWizard &ui = dialog->form();
    click(ui.NextStepButton);
    click(ui.NextStepButton);
    QVERIFY(ui.CopyLogButton->isVisible());
    click(ui.CopyLogButton);
    QCOMPARE(QToolTip::text(), QStringLiteral("The log was copied to the clipboard."));
    const QString copied = QApplication::clipboard()->text(QClipboard::Clipboard);
    QCOMPARE(copied, log->text());
    QVERIFY(copied.section(QLatin1Char('\n'), 0, 0).endsWith(QStringLiteral(" : Welcome screen")));
    QVERIFY(copied.endsWith(QStringLiteral(" : Detecting AIS - not found\n")));
    QVERIFY(!copied.contains(QLatin1Char('\r')));
    QCOMPARE(title(), QStringLiteral("No AIS device found")); // the page stays
}

void TestDialog::busyPagesSwallowInputDuringATransfer_data()
{
    QTest::addColumn<QString>("input");

    QTest::newRow("mouse click where the Next button was") << "click on the dialog";
    QTest::newRow("Escape") << "Escape";
    QTest::newRow("Return") << "Return";
    QTest::newRow("click delivered to the hidden Next button") << "click on the button";
}

// While the modem's image is sent, a click or a key on the window starts no
// step, ends nothing and changes no page.
void TestDialog::busyPagesSwallowInputDuringATransfer()
{
    QFETCH(QString, input);
    SimFixture sim;
    QVERIFY(sim.start(SimFixture::fastOptions()));
    // Long enough that the transfer is still running when the input comes.
    QVERIFY(sim.writeFile(QStringLiteral("UpdateFiles/modem_firmware/140201_01_02_04.img"),
                          SimFixture::modemImage("140201.01.02.04", 4 * 1024 * 1024)));
    RoadSetup setup;
    setup.limits = wizardroad::shortLimits();
    makeWindow(setup);
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QPushButton *next = dialog->form().NextStepButton;
    click(next); // "Start"
    click(next); // "Next...": detection
    click(next); // "Next...": the update
    QTRY_VERIFY_WITH_TIMEOUT(road->snapshot().state == StateModemUpdate, 60000);
    const QString pageBefore = dialog->form().InfoText->toHtml();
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

    QVERIFY2(road->device().sender()->status.load() == XmodemStatus::Running,
             "the transfer ended before the input came; the image is too small for this machine");
    QVERIFY(!road->stepping());
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->result(), 0);
    QCOMPARE(road->snapshot().state, StateModemUpdate);
    QCOMPARE(dialog->form().InfoText->toHtml(), pageBefore);

    QTRY_VERIFY_WITH_TIMEOUT(title() == QStringLiteral("Modem update complete"), 60000);
    // A second poll of the transfer started by the input would report the end
    // twice, 10 ms after the first.
    QTest::qWait(1000);
    // No user can click a hidden button, but a click delivered to it directly
    // (by a test tool or an accessibility client) must be refused too.
    QCOMPARE(log->text().count(QStringLiteral(" : Updating - complete\n")), 1);
    QCOMPARE(road->snapshot().state, StateModemReset);
    road.reset();
    sim.stop();
}

AIS_TEST_CLASS(TestDialog)
#include "test_dialog.moc"
