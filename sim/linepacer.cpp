#include "linepacer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

void LinePacer::setRate(int baud, TimePoint now)
{
    m_baud = std::max(baud, 0);
    m_credit = 0;
    m_at = now;
}

double LinePacer::burst() const
{
    return std::max(1.0, bytesPerSecond() * kBurstMs / 1000.0);
}

// Credit grows with the time the line had, up to one burst: a line that stood
// idle does not save up for a flood.
double LinePacer::credit(TimePoint now) const
{
    const double seconds = std::chrono::duration<double>(now - m_at).count();
    return std::min(burst(), m_credit + std::max(seconds, 0.0) * bytesPerSecond());
}

std::size_t LinePacer::allowance(TimePoint now) const
{
    if (!paced())
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(std::floor(credit(now)));
}

void LinePacer::consume(std::size_t bytes, TimePoint now)
{
    if (!paced())
        return;
    m_credit = credit(now) - static_cast<double>(bytes);
    m_at = now;
}

int LinePacer::msUntilNextByte(TimePoint now) const
{
    if (!paced())
        return 0;
    const double missing = 1.0 - credit(now);
    if (missing <= 0)
        return 0;
    return static_cast<int>(std::ceil(missing / bytesPerSecond() * 1000.0));
}

} // namespace sim
