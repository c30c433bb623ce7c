#pragma once

#include "roadend.h"

#include <QString>

#include <optional>

// One wizard page's texts, inserted into the page as they stand (HTML). A page
// without nextText is a busy page: no buttons, and the wait cursor until the
// next page with buttons.
struct Page
{
    QString title;
    QString subtitle;
    QString information;
    QString nextText;
    QString nextHint;
    QString retryText; // no Retry button when empty
    QString retryHint;
    // Set on a page where the road rests for good: one that offers Retry, or
    // whose Next ends the program. A run without a person stops there.
    std::optional<RunResult> result;
};
