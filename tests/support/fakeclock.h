#pragma once

// The road's timers without waiting: each armed timer is kept with its delay,
// and the test lets them expire, the earliest first (timers of one delay in
// the order they were armed), as the event loop would. What the road armed,
// and after how long, is read from the record.

#include "wizard/roadclock.h"

#include <QVector>

#include <algorithm>

class FakeClock : public RoadClock
{
public:
    struct Timer
    {
        std::chrono::milliseconds due;
        std::chrono::milliseconds delay;
        std::function<void()> expired;
    };

    void arm(std::chrono::milliseconds delay, std::function<void()> expired) override
    {
        armed.push_back({ now + delay, delay, std::move(expired) });
        delays << delay;
    }

    // Lets the earliest timer expire; false when none is armed.
    bool expireNext()
    {
        if (armed.isEmpty())
            return false;
        const auto earliest = std::min_element(armed.begin(), armed.end(),
                                               [](const Timer &a, const Timer &b) { return a.due < b.due; });
        const Timer timer = *earliest;
        armed.erase(earliest);
        now = std::max(now, timer.due);
        timer.expired();
        return true;
    }

    int pending() const { return armed.size(); }

    std::chrono::milliseconds now { 0 };
    QVector<Timer> armed;
    QVector<std::chrono::milliseconds> delays; // every delay ever armed, in order
};
