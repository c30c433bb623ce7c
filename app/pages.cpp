#include "marvane.h"
#include "pagehtml.h"

#include <QApplication>

void Marvane::showPage(const Page &page)
{
    const bool hasButtons = !page.nextText.isEmpty();
    if (hasButtons) {
        if (busyScreen.shown) {
            while (QApplication::overrideCursor())
                QApplication::restoreOverrideCursor();
            removeEventFilter(&busyScreen.filter);
        }
        busyScreen.shown = false;
        ui.NextStepButton->setText(page.nextText);
        ui.NextStepButton->setEnabled(true);
        ui.NextStepButton->show();
        if (page.retryText.isEmpty()) {
            ui.RetryButton->hide();
        } else {
            ui.RetryButton->setText(page.retryText);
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
        if (!busyScreen.shown) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            installEventFilter(&busyScreen.filter);
        }
        busyScreen.shown = true;
    }
    ui.InfoText->setText(pagehtml::compose(page.title, page.subtitle, page.information, page.nextText, page.nextHint,
                                           page.retryText, page.retryHint));
    emit pageShown(page);
}

void Marvane::showBusyPage(const QString &title, const QString &subtitle, const QString &information)
{
    Page page;
    page.title = title;
    page.subtitle = subtitle;
    page.information = information;
    showPage(page);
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
    // Called on every poll of a running transfer: setting the appearance it
    // already has would repaint the bar each time.
    if (ui.ProgressBar->invertedAppearance() != (percent < 0))
        ui.ProgressBar->setInvertedAppearance(percent < 0);
    ui.ProgressBar->setValue(qAbs(percent));
    emit progressShown(percent);
}
