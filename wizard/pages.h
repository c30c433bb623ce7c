#pragma once

// The kinds of page the wizard shows, each with its buttons: the states give
// the texts, these give the rest. Every text passes through the translation
// function as the states' own do.

#include "page.h"

namespace pages {

// No buttons: the wait cursor, and no click or key gets through.
[[nodiscard]] Page busy(const QString &title, const QString &subtitle = QString(),
                        const QString &information = QString());
// Next "to continue.".
[[nodiscard]] Page goingOn(const QString &title, const QString &subtitle = QString(),
                           const QString &information = QString());
// Next with a text and hint of its own ("Next...", "Start").
[[nodiscard]] Page withNext(const QString &title, const QString &subtitle, const QString &information,
                            const QString &nextText, const QString &nextHint);
// Close "to exit": the end of the road.
[[nodiscard]] Page closing(const QString &title, const QString &subtitle, RunResult result);
// Cancel "to abort or " and Retry "to try again.".
[[nodiscard]] Page cancelOrRetry(const QString &title, const QString &subtitle, const QString &information,
                                 RunResult result);
// "It has not been possible to update your AIS." with Cancel and Retry.
[[nodiscard]] Page updateFailed(const QString &title, RunResult result);
// "Update incomplete": the update port or file cannot be used; Next ends the program.
[[nodiscard]] Page updateIncomplete(bool portError, RunResult result);

// A page whose Next ends the program.
[[nodiscard]] Page endingRun(Page page, RunResult result);

} // namespace pages
