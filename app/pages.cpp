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
        ui.NextStepButton->show();
        if (retryText.isEmpty()) {
            ui.RetryButton->hide();
        } else {
            ui.RetryButton->setText(retryText);
            ui.RetryButton->show();
        }
    } else {
        ui.NextStepButton->hide();
        ui.RetryButton->hide();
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
