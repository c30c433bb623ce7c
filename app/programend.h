#pragma once

// How the program ends. The wizard ends the dialog with its result (0 when the
// update is over, 27 on a page that stops it), and the program exits with that
// result, so that a script running it can tell. SIGINT, SIGTERM and SIGHUP
// (Ctrl-C in a terminal, a shutdown, the terminal closed) close the window as
// its close button does: the sender stops, the device sees the cancel, the
// prepared configuration is removed; the program then exits 128 + the signal's
// number, as a stopped program does. SIGPIPE is ignored: a write to a pipe
// nobody reads fails instead, and whoever writes decides (an unattended run
// stops as if SIGPIPE had come: app/unattended.cpp).

#include <QObject>

class QDialog;
class QSocketNotifier;
class Marvane;

// A signal handler may do next to nothing: it writes the signal's number to a
// socket, and the GUI thread reads it there and closes the window. On Windows
// the console's control events stand for the signals: Ctrl-C for SIGINT;
// Ctrl-Break, the console window's closing, logoff and shutdown for SIGTERM
// (app/stopsignals_win32.cpp). Made before
// the window, it keeps a stop that comes while the window is made for the
// event loop. One object at a time; it puts the default handling back when it
// goes.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    StopSignals();
    ~StopSignals() override;

    // The window a stop closes.
    void closes(QDialog &closedWindow) { window = &closedWindow; }

    // The first of SIGINT, SIGTERM and SIGHUP that came, or 0.
    [[nodiscard]] int received() const { return firstSignal; }

    // What a stop does, on the GUI thread: notes the signal (the first one
    // counts), closes the window and ends the event loop.
    void requestStop(int number);

private:
    void readSignals();
    void stop(int signal);

    QDialog *window = nullptr;
    QSocketNotifier *notifier = nullptr;
    int firstSignal = 0;
};

// Shows the dialog and runs the event loop until the dialog has ended or a
// stop signal has come; returns the program's exit status.
[[nodiscard]] int runUpdater(Marvane &dialog, StopSignals &stopSignals);
