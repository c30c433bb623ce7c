#pragma once

// The updater's window: one view of the update road (wizard/updateroad.h). It
// owns the widgets, shows the road's pages, progress and lock, and forwards
// the button presses; the road decides everything else.

#include "ui_updatewizard.h"

#include "busyfilter.h"

#include "wizard/roadview.h"

#include <QDialog>

class RunLog;

class Marvane : public QDialog, public RoadView
{
    Q_OBJECT

public:
    explicit Marvane(const RunLog &log, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Marvane() override;

    // RoadView
    void showPage(const Page &page) override;
    void showBusyProgress() override;
    void showProgress(int percent) override;
    void hideProgress() override;
    void lockWindow(bool locked) override;
    void offerCopyLog(bool offered) override;
    void endRun(int result) override;
    void userMessage(const std::string &message) override;

    // The widgets, as the dialog's own tests press and read them.
    [[nodiscard]] const Ui::UpdateWizard &form() const { return ui; }
    // A page without buttons is shown: the wait cursor, and no click or key gets through.
    [[nodiscard]] bool busy() const { return busyScreen.shown; }

public slots:
    void copylog();

signals:
    // Released on the Next (Start, Cancel, Close) and the Retry button.
    void nextPressed();
    void retryPressed();

private slots:
    void pressNext();
    void pressRetry();

private:
    // The title bar without its close and minimise buttons, or with them.
    void setLockedFlags(bool locked);
    void showButtons(const Page &page);
    void hideButtons();

    struct BusyScreen
    {
        bool shown = false;
        cBusyFilter filter;
    };

    Ui::UpdateWizard ui;
    BusyScreen busyScreen;
    const RunLog &runLog;
};
