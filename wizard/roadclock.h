#pragma once

// The wizard's timers. The road arms one for every scheduleStep; the clock
// calls back once the delay has passed, on the thread's event loop. A test may
// hand the road a clock of its own and let the delays pass at once.

#include <QObject>

#include <chrono>
#include <functional>

class RoadClock
{
public:
    virtual ~RoadClock() = default;
    // Each call arms a new, independent timer; none is ever cancelled.
    virtual void arm(std::chrono::milliseconds delay, std::function<void()> expired) = 0;
};

// Qt's timers, precise whatever the delay: Qt makes a timer of two seconds or
// more a coarse one by default, which fires up to a twentieth of its delay
// early or late, and one of twenty seconds a whole-second one. Timers still
// armed when the clock goes never fire.
class EventLoopClock : public RoadClock
{
public:
    void arm(std::chrono::milliseconds delay, std::function<void()> expired) override;

private:
    QObject timers; // the receiver of every timer: it takes them with it
};
