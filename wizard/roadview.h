#pragma once

// What a person sees of the road, whoever shows it: the dialog's widgets, the
// lines of a run without a person, a test's record. The road calls these on
// the thread it runs on; none of them may call back into the road.

#include "page.h"

#include <string>

class RoadView
{
public:
    // A page without a Next text is a busy page: no buttons, no input taken.
    virtual void showPage(const Page &page) = 0;
    // The progress bar: moving while the length of a wait is not known, or at
    // a percentage (a negative one drawn from the other side); hidden.
    virtual void showBusyProgress() = 0;
    virtual void showProgress(int percent) = 0;
    virtual void hideProgress() = 0;
    // While a firmware or file transfer must not be interrupted, the window
    // cannot be closed.
    virtual void lockWindow(bool locked) = 0;
    // The offer to copy the operator log for the supplier.
    virtual void offerCopyLog(bool offered) = 0;
    // The road has ended the program with this result: 0 when the update is
    // over, 27 after a failure page.
    virtual void endRun(int result) = 0;
    // A message of the file transfer's for whoever started the program (a
    // file that cannot be opened, a refused transfer), apart from the log.
    virtual void userMessage(const std::string &message) = 0;

protected:
    ~RoadView() = default;
};

// Where the road's operator log lines go; the front end keeps the log (its
// file, the copy for the clipboard) and gives it to the road.
class RoadLog
{
public:
    // One line, without its time stamp: the log adds it.
    virtual void write(const char *message) = 0;

protected:
    ~RoadLog() = default;
};
