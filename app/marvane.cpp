#include "marvane.h"

#include "runlog.h"

#include "wizard/pagehtml.h"
#include "wizard/programversion.h"

#include <QApplication>
#include <QClipboard>
#include <QToolTip>

#include <cstdio>

namespace {

// Long enough to be read, short enough not to stand over the next page.
constexpr int kCopiedNoteMs = 4000;

} // namespace

Marvane::Marvane(const RunLog &log, QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , runLog(log)
{
    ui.setupUi(this);
    setLockedFlags(false);
    setWindowTitle(windowTitle() + QStringLiteral(" v") + QLatin1String(ProgramVersion));
    ui.RetryButton->hide();
    ui.ProgressBar->hide();
    ui.CopyLogButton->hide();
}

Marvane::~Marvane()
{
    while (busyScreen.shown && QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

void Marvane::pressNext()
{
    emit nextPressed();
}

void Marvane::pressRetry()
{
    ui.RetryButton->hide();
    emit retryPressed();
}

// The clipboard changes without a sign of its own: a note by the button says
// the press did something.
void Marvane::copylog()
{
    QApplication::clipboard()->setText(runLog.text(), QClipboard::Clipboard);
    const QPoint above = ui.CopyLogButton->mapToGlobal(QPoint(0, -ui.CopyLogButton->height()));
    QToolTip::showText(above, tr("The log was copied to the clipboard."), ui.CopyLogButton, QRect(), kCopiedNoteMs);
}

void Marvane::showPage(const Page &page)
{
    if (page.nextText.isEmpty())
        hideButtons();
    else
        showButtons(page);
    ui.InfoText->setText(pagehtml::compose(page.title, page.subtitle, page.information, page.nextText, page.nextHint,
                                           page.retryText, page.retryHint));
}

void Marvane::showButtons(const Page &page)
{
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
}

// Hidden buttons get no clicks from the window system; disabled, they refuse a
// click delivered to them directly (a test tool, an accessibility client) that
// would start a second step.
void Marvane::hideButtons()
{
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
}

void Marvane::hideProgress()
{
    ui.ProgressBar->hide();
}

// Changing a window's flags hides it: it is shown again at once.
void Marvane::lockWindow(bool locked)
{
    setLockedFlags(locked);
    show();
}

void Marvane::setLockedFlags(bool locked)
{
    if (locked)
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    else
        setWindowFlags(Qt::Dialog | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
}

void Marvane::offerCopyLog(bool offered)
{
    ui.CopyLogButton->setVisible(offered);
}

void Marvane::endRun(int result)
{
    done(result);
}

// The file transfer's messages for a person go to standard output, for
// whoever started the program from a terminal.
void Marvane::userMessage(const std::string &message)
{
    std::fputs((message + '\n').c_str(), stdout);
    std::fflush(stdout);
}
