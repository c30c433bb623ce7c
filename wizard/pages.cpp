/*
 * Builds the Page value for each kind of wizard page. busy sets only the three texts. withNext
 * adds a Next button on top of busy. The other helpers put fixed, translated button texts and,
 * where Next ends the run or Retry is offered, a run result on top of those two. Every fixed text
 * goes through one translation context.
 */
#include "pages.h"

#include <QCoreApplication>

namespace pages {
namespace {

QString text(const char *source)
{
    // All fixed button and hint texts share this one context, so a translation must be filed under
    // it to take effect.
    return QCoreApplication::translate("Marvane", source);
}

} // namespace

Page busy(const QString &title, const QString &subtitle, const QString &information)
{
    Page page;
    page.title = title;
    page.subtitle = subtitle;
    page.information = information;
    return page;
}

Page withNext(const QString &title, const QString &subtitle, const QString &information, const QString &nextText,
              const QString &nextHint)
{
    Page page = busy(title, subtitle, information);
    page.nextText = nextText;
    page.nextHint = nextHint;
    return page;
}

Page goingOn(const QString &title, const QString &subtitle, const QString &information)
{
    // The hint follows the bold Next text on the instruction line, which reads like "Next to
    // continue.".
    return withNext(title, subtitle, information, text("Next"), text("to continue."));
}

Page closing(const QString &title, const QString &subtitle, RunResult result)
{
    // There is no information text, and Next is Close; endingRun stores the result, marking this
    // as a page whose Next ends the program.
    return endingRun(withNext(title, subtitle, QString(), text("Close"), text("to exit")), result);
}

Page cancelOrRetry(const QString &title, const QString &subtitle, const QString &information, RunResult result)
{
    // The hint ends in a space because the Retry text and its hint follow it on the same
    // instruction line ("Cancel to abort or Retry to try again.").
    Page page = withNext(title, subtitle, information, text("Cancel"), text("to abort or "));
    page.retryText = text("Retry");
    page.retryHint = text("to try again.");
    page.result = result;
    return page;
}

Page updateFailed(const QString &title, RunResult result)
{
    return cancelOrRetry(title, text("It has not been possible to update your AIS."),
                         text("You may retry, or contact your supplier for support."), result);
}

Page updateIncomplete(bool portError, RunResult result)
{
    // portError picks the subtitle: true gives "Unable to access update port.", false "Unable to
    // access update file."; Next is the plain "Next to continue.".
    return endingRun(goingOn(text("Update incomplete"),
                             portError ? text("Unable to access update port.") : text("Unable to access update file."),
                             text("Contact your supplier for support.")),
                     result);
}

Page endingRun(Page page, RunResult result)
{
    page.result = result;
    return page;
}

} // namespace pages
