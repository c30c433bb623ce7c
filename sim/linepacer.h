// One direction of a serial line at a set speed. The real transceiver sits
// behind a USB serial bridge whose UART runs at 115200 baud, 8N1: ten bit
// times a byte, so baud/10 bytes a second cross it each way, and a 200 KiB
// image takes about 18 s. A pseudo-terminal moves bytes at once; the pacer
// tells the device how many it may take or give now so that the updater sees
// the real line's speed (and its progress bar the real pace).
//
// Pure: time comes in from the caller, nothing waits here.
#pragma once

#include <chrono>
#include <cstddef>

namespace sim {

class LinePacer
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Bytes the line may carry at once after a pause: some milliseconds'
    // worth, enough that a device thread woken a little late does not slow the
    // line below its rate, too little for a pause to turn into a flood.
    static constexpr int kBurstMs = 20;

    // 0 baud: no pacing, every byte crosses at once. A new rate starts afresh.
    void setRate(int baud, TimePoint now);
    [[nodiscard]] int rate() const { return m_baud; }
    [[nodiscard]] bool paced() const { return m_baud > 0; }

    // Whole bytes that may cross now; without pacing, as many as there are.
    [[nodiscard]] std::size_t allowance(TimePoint now) const;
    // The caller moved this many bytes (at most the allowance).
    void consume(std::size_t bytes, TimePoint now);
    // Milliseconds until at least one byte may cross; 0 when one may now.
    [[nodiscard]] int msUntilNextByte(TimePoint now) const;

private:
    [[nodiscard]] double credit(TimePoint now) const;
    [[nodiscard]] double bytesPerSecond() const { return m_baud / 10.0; }
    [[nodiscard]] double burst() const;

    int m_baud = 0;
    double m_credit = 0; // bytes the line could have carried at m_at
    TimePoint m_at;
};

} // namespace sim
