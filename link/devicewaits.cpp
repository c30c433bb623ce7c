#include "devicewaits.h"

#include "idle.h"
#include "nmea.h"

#include <algorithm>

namespace {

// The longest tail worth keeping: a sentence is at most this long before its
// line end.
constexpr std::size_t kLongestSentence = NmeaSentence::kMaxSentenceLength;

// The start of a sentence that the text ends in the middle of, or npos. The
// device's sentences start with "$"; a "!" (which starts another talker's)
// may stand inside one, in a text it reads back, so it counts only when no
// "$" is there.
std::size_t unfinishedSentenceAt(const std::string &text)
{
    std::size_t start = text.find_last_of('$');
    if (start == std::string::npos)
        start = text.find_last_of('!');
    if (start == std::string::npos || text.size() - start > kLongestSentence)
        return std::string::npos;
    NmeaSentence sentence;
    if (sentence.parse(text.data() + start, static_cast<int>(text.size() - start)))
        return std::string::npos;
    return start;
}

} // namespace

std::string LineReader::next(cSerialPort &port)
{
    char piece[kLineBufferSize] = {};
    const int64_t count = port.readLine(piece, kLineBufferSize);
    if (count < 0)
        idle::sleepMs(idle::kIdleSliceMs);
    if (count <= 0)
        return std::string();
    std::string text = tail + std::string(piece, static_cast<std::size_t>(count));
    tail.clear();
    if (text.back() != '\n') {
        const std::size_t start = unfinishedSentenceAt(text);
        if (start != std::string::npos)
            tail = text.substr(start);
    }
    return text;
}

std::string LineReader::next(cSerialPort &port, int64_t maxWaitMs)
{
    const long portTimeoutMs = port.settings().timeoutMs;
    if (maxWaitMs >= portTimeoutMs)
        return next(port);
    port.setTimeout(static_cast<long>(std::max<int64_t>(maxWaitMs, 1)));
    std::string text = next(port);
    port.setTimeout(portTimeoutMs);
    return text;
}
