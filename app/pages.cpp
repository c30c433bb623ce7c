#include "marvane.h"
#include "pagehtml.h"

#include <QApplication>

void Marvane::showPage(const QString &title, QString subtitle, QString information, const QString &nextText,
                       const QString &nextHint, const QString &retryText, const QString &retryHint)
{
    const bool hasButtons = !nextText.isEmpty();
    if (hasButtons) {
        if (busy) {
            while (QApplication::overrideCursor())
                QApplication::restoreOverrideCursor();
            removeEventFilter(&busyFilter);
        }
        busy = false;
        ui.NextStepButton->setText(nextText);
        ui.NextStepButton->setEnabled(true);
        ui.NextStepButton->show();
        if (retryText.isEmpty()) {
            ui.RetryButton->hide();
        } else {
            ui.RetryButton->setText(retryText);
            ui.RetryButton->setEnabled(true);
            ui.RetryButton->show();
        }
    } else {
        // Hidden buttons get no clicks from the window system; disabled, they
        // refuse a click delivered to them directly (a test tool, an
        // accessibility client) that would start a second step.
        ui.NextStepButton->hide();
        ui.NextStepButton->setEnabled(false);
        ui.RetryButton->hide();
        ui.RetryButton->setEnabled(false);
        if (!busy) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            installEventFilter(&busyFilter);
        }
        busy = true;
    }
    ui.InfoText->setText(
        pagehtml::compose(title, subtitle, information, nextText, nextHint, retryText, retryHint));
}

void Marvane::showBusyPage(const QString &title, const QString &subtitle, const QString &information)
{
    showPage(title, subtitle, information, QString(), QString(), QString(), QString());
}

void Marvane::showBusyProgress()
{
    ui.ProgressBar->show();
    ui.ProgressBar->setMaximum(0);
    ui.ProgressBar->setMinimum(0);
    ui.ProgressBar->setValue(0);
}

void Marvane::showProgress(int percent)
{
    ui.ProgressBar->show();
    ui.ProgressBar->setMaximum(100);
    ui.ProgressBar->setInvertedAppearance(percent < 0);
    ui.ProgressBar->setValue(qAbs(percent));
}
