/*
 * Blocking sleeps are cut into slices, and a function-pointer hook runs between slices, but only
 * on the thread that installed it.
 */
#include "idle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace idle {
namespace {

std::atomic<Hook> installedHook{nullptr};
std::atomic<std::thread::id> hookThread;

} // namespace

void setHook(Hook hook)
{
    // The thread is stored before the hook, so a thread that sees the new hook also sees its
    // owner.
    hookThread.store(std::this_thread::get_id());
    installedHook.store(hook);
}

void runHook()
{
    const Hook hook = installedHook.load();
    if (hook && std::this_thread::get_id() == hookThread.load())
        hook();
}

void sleepMs(int ms)
{
    sleepMs(std::chrono::milliseconds(ms));
}

void sleepMs(std::chrono::milliseconds duration)
{
    using Clock = std::chrono::steady_clock;
    // A negative duration is taken as zero, so the loop returns at once.
    const auto deadline = Clock::now() + std::max(duration, std::chrono::milliseconds::zero());
    for (;;) {
        // Rounded up: a wait never ends before its time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, kIdleSliceMs)));
        runHook();
    }
}

} // namespace idle
