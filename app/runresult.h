#pragma once

// How an unattended run ended, for a bench script that reads only the exit
// status and the last line. The end is the result the page where the road came
// to rest carries (wizard/page.h), set by the state that showed it, which
// knows why the run ended; never worked out from the page's or the log's words.

#include "wizard/roadend.h"

#include <QString>

// 0 for Ok, a number of its own for each other end; Stopped is 128 + the
// signal's number, as a shell reports a program a signal ended (128 when the
// program ended otherwise, without a page that says why).
[[nodiscard]] int exitStatusOf(RunResult result, int signal = 0);

// One word, as the result line starts: "ok", "no-device" ...
[[nodiscard]] QString resultWord(RunResult result);

// The table of exit statuses for --help and the README.
[[nodiscard]] QString exitStatusTable();
