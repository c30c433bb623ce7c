#pragma once

// What the wizard tests may look at and set inside the dialog, beyond what a
// user sees on the screen.

#include "app/marvane.h"

class WizardTestAccess
{
public:
    explicit WizardTestAccess(Marvane &dialog)
        : d(dialog)
    {
    }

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
    WizardState state() const { return d.state; }
    void setState(WizardState s) { d.state = s; }
    WizardState retryState() const { return d.retryState; }
    void setRetryState(WizardState s) { d.retryState = s; }
    WizardState pendingState() const { return d.pendingState; }
    int detectScansLeft() const { return d.detectScansLeft; }
    bool busy() const { return d.busy; }
    cSerialPort &port() { return d.port; }
    void scheduleStep(int ms, WizardState next) { d.scheduleStep(ms, next); }
    void showPage(const QString &title, const QString &next, const QString &retry = QString())
    {
        d.showPage(title, QString(), QString(), next, QString(), retry, QString());
    }

private:
    Marvane &d;
};
