#pragma once

#include <QObject>

// Installed on the dialog while a page without buttons is shown: swallows mouse
// clicks and key presses so that no step can be started while one works or
// waits for its timer. Mouse moves, paint events, timers and the window's close
// button are left alone.
class cBusyFilter : public QObject
{
public:
    ~cBusyFilter() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
