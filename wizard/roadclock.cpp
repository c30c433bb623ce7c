/*
 * Arms each delay as a precise single-shot Qt timer owned by the clock.
 */
#include "roadclock.h"

#include <QTimer>

void EventLoopClock::arm(std::chrono::milliseconds delay, std::function<void()> expired)
{
    QTimer::singleShot(delay, Qt::PreciseTimer, &timers, std::move(expired));
}
