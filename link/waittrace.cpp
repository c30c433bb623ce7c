/*
 * Appends one line per wait to the file named by AIS_WAIT_TRACE, with every entry point checking
 * enabled() first. Span, ahead and event all end in record(), which opens the file, writes and
 * closes it under one mutex so lines from both threads never interleave. A transfer is kept open
 * between transferStarted and transferSeenEnded and recorded once.
 */
#include "waittrace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace waittrace {
namespace {

const char *traceFile()
{
    // Read once, on the first call; an empty value counts as unset.
    static const char *const path = std::getenv("AIS_WAIT_TRACE");
    return path && *path ? path : nullptr;
}

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::Pause:
        return "pause";
    case Kind::Device:
        return "device";
    case Kind::Wire:
        return "wire";
    case Kind::Transfer:
        return "transfer";
    case Kind::Poll:
        return "poll";
    case Kind::Event:
        return "event";
    }
    return "?";
}

long long microseconds(Clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
}

std::mutex fileLock;
Clock::time_point transferStart;
// -1 means no transfer is pending; transferSeenEnded records only from 0 up and then resets it, so
// a second call records nothing.
int64_t transferBytes = -1;

} // namespace

bool enabled()
{
    return traceFile() != nullptr;
}

void record(Kind kind, const char *reason, Clock::time_point start, Clock::time_point end, int64_t bytes)
{
    if (!enabled())
        return;
    const std::lock_guard<std::mutex> guard(fileLock);
    // Opened per record, so nothing stays open between records; a file that cannot be opened drops
    // the record.
    std::FILE *file = std::fopen(traceFile(), "a");
    if (!file)
        return;
    std::fprintf(file, "%lld %lld %s %lld %s\n", microseconds(start), microseconds(end), kindName(kind),
                 static_cast<long long>(bytes), reason);
    std::fclose(file);
}

void ahead(Kind kind, const char *reason, std::chrono::milliseconds length)
{
    if (!enabled())
        return;
    const Clock::time_point now = Clock::now();
    record(kind, reason, now, now + length);
}

void event(const char *reason)
{
    if (!enabled())
        return;
    const Clock::time_point now = Clock::now();
    record(Kind::Event, reason, now, now);
}

Span::Span(Kind kind, const char *reason, int64_t bytes)
    : kind(kind)
    , reason(reason)
    , bytes(bytes)
    , start(enabled() ? Clock::now() : Clock::time_point())
{
}

void Span::end()
{
    // Keeps an explicit end() followed by the destructor from recording twice.
    if (ended)
        return;
    ended = true;
    if (enabled())
        record(kind, reason, start, Clock::now(), bytes);
}

void transferStarted(int64_t fileBytes)
{
    if (!enabled())
        return;
    transferStart = Clock::now();
    transferBytes = fileBytes;
}

void transferSeenEnded(const char *reason)
{
    if (!enabled() || transferBytes < 0)
        return;
    record(Kind::Transfer, reason, transferStart, Clock::now(), transferBytes);
    transferBytes = -1;
}

} // namespace waittrace
