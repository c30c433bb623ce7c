#include "programend.h"

#include "marvane.h"

#include <QApplication>

namespace {

constexpr int kStoppedByASignal = 128;

} // namespace

// The close comes as the title-bar button's does, whatever the page; the loop
// is told to end as well, since a hidden window (between two pages) takes a
// close without ending the dialog.
void StopSignals::requestStop(int number)
{
    if (firstSignal == 0)
        firstSignal = number;
    if (window)
        window->close();
    QCoreApplication::quit();
}

int runUpdater(Marvane &dialog, StopSignals &stopSignals)
{
    stopSignals.closes(dialog);
    // A hidden dialog does not count as a closed window, so its end quits the
    // loop explicitly.
    QObject::connect(&dialog, &QDialog::finished, qApp, &QCoreApplication::quit);
    dialog.show();
    QApplication::exec();
    if (stopSignals.received() != 0)
        return kStoppedByASignal + stopSignals.received();
    return dialog.result();
}
