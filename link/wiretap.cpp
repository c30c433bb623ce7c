/*
 * One process-wide hook held atomically, so any thread may install it or report through it; report
 * skips when none.
 */
#include "wiretap.h"

#include <atomic>

namespace wiretap {

namespace {

std::atomic<Hook> installed { nullptr };

} // namespace

void setHook(Hook hook)
{
    installed.store(hook);
}

void report(Event event, const std::string &port, const char *data, size_t size)
{
    if (const Hook hook = installed.load())
        hook(event, port, data, size);
}

} // namespace wiretap
