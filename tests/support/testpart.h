#pragma once

// A long test program runs in parts side by side: ctest starts it once per part
// with AIS_TEST_PART=k/n in its environment (ais_add_test's PARTS n), and each
// run takes every n-th case, counted in the order the cases run, from its k-th
// on. A case is a row of a table or a test function without one, so every case
// runs in exactly one part however the tables grow. Without AIS_TEST_PART every
// case runs.

#include <QString>
#include <QtTest>

namespace testpart {

// Called once per case, at its start: empty when the case is this run's, else
// the part it belongs to, for the skip message.
inline QString otherPartOfThisCase()
{
    static int casesSeen = 0;
    const int index = casesSeen++;
    const QStringList part = qEnvironmentVariable("AIS_TEST_PART").split(QLatin1Char('/'));
    bool numbered = part.size() == 2;
    const int mine = numbered ? part.at(0).toInt(&numbered) : 0;
    const int parts = numbered ? part.at(1).toInt(&numbered) : 0;
    if (!numbered || parts < 2 || mine < 1 || mine > parts)
        return QString();
    const int its = index % parts + 1;
    return its == mine ? QString() : QStringLiteral("runs in part %1/%2").arg(its).arg(parts);
}

} // namespace testpart

// The first line of a test class's init(): a case of another part is skipped
// before anything is set up (init() skipped: neither the case nor cleanup() runs).
#define AIS_SKIP_CASE_OF_OTHER_PART()                                                                                  \
    do {                                                                                                               \
        const QString otherPart = testpart::otherPartOfThisCase();                                                     \
        if (!otherPart.isEmpty())                                                                                      \
            QSKIP(qPrintable(otherPart));                                                                              \
    } while (false)
