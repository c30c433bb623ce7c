#pragma once

// What the tests may look at, set and call inside the dialog beyond what a user
// sees on the screen. The dialog names this class its friend.

#include "app/marvane.h"

#include "xmodem.h"

class WizardTestAccess
{
public:
    explicit WizardTestAccess(Marvane &dialog)
        : d(dialog)
    {
    }

    // The screen
    Ui::UpdateWizard &ui() { return d.ui; }
    QString html() const { return d.ui.InfoText->toHtml(); }
    QString plainText() const { return d.ui.InfoText->toPlainText(); }
    // The page as a user reads it: its lines without the layout's blanks.
    QStringList pageLines() const
    {
        QStringList lines;
        for (const QString &line : plainText().split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty())
                lines << line.trimmed();
        }
        return lines;
    }
    QString title() const { return pageLines().value(0); }
    QString subtitle() const { return pageLines().value(1); }
    bool nextVisible() const { return d.ui.NextStepButton->isVisible(); }
    QString nextText() const { return d.ui.NextStepButton->text(); }
    bool retryVisible() const { return d.ui.RetryButton->isVisible(); }
    bool busy() const { return d.busyScreen.shown; }
    bool windowLocked() const { return !d.windowFlags().testFlag(Qt::WindowCloseButtonHint); }

    // Wizard fields
    WizardState state() const { return d.state; }
    void setState(WizardState s) { d.state = s; }
    WizardState retryState() const { return d.retryState; }
    void setRetryState(WizardState s) { d.retryState = s; }
    WizardState pendingState() const { return d.engine.pendingState; }
    bool stepping() const { return d.engine.stepping; }
    int detectScansLeft() const { return d.budgets.detectScansLeft; }
    void setDetectScansLeft(int n) { d.budgets.detectScansLeft = n; }
    int bootScansLeft() const { return d.budgets.bootScansLeft; }
    void setBootScansLeft(int n) { d.budgets.bootScansLeft = n; }
    bool bootPortFound() const { return d.transceiver.devicePortFound(); }
    int retriesLeft() const { return d.budgets.retriesLeft; }
    void setRetriesLeft(int n) { d.budgets.retriesLeft = n; }
    bool noApplication() const { return d.detection.noApplication; }
    bool modemUpdated() const { return d.outcome.modemUpdated; }
    bool noModemImage() const { return d.outcome.noModemImage; }
    QString modemImagePath() const { return d.detection.modemImagePath; }
    WizardState resetSuccessState() const { return d.resetRoute.successState; }
    WizardState resetFailState() const { return d.resetRoute.failState; }
    cXmodem1KSend *xmodemThread() const { return d.transceiver.sender(); }

    // The configuration and the wireless module
    bool modemConfigValidated() const { return d.outcome.modemConfigValidated; }
    bool noModemConfig() const { return d.outcome.noModemConfig; }
    int modemConfigCount() const { return d.modemConfig.settingCount; }

    // The device: its port and the exchanges
    Transceiver &transceiver() { return d.transceiver; }

    // Where the update files are read from: the folders stand in for the
    // working folder and the program's own.
    void chooseBundleFolder(const QStringList &folders) { d.chooseBundleFolder(folders); }

    // The engine
    void scheduleStep(std::chrono::milliseconds delay, WizardState next) { d.scheduleStep(delay, next); }
    void showPage(const QString &title, const QString &next, const QString &retry = QString())
    {
        Page page;
        page.title = title;
        page.nextText = next;
        page.retryText = retry;
        d.showPage(page);
    }

private:
    Marvane &d;
};
