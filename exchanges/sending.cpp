// Sentences on the wire: every byte the updater sends to the device goes through
// sendString, one byte at a time, each followed by a short wait for the port to
// push it out (the modem's console reads slowly). A device that stops reading
// fills the output queue, and then every write would wait the port's whole
// time-out: the writes and the waits of one string share one deadline, so a
// stalled device costs a bounded delay, not a hang. Past the deadline a byte
// goes only if the queue has room for it at once.

#include "transceiver.h"

#include "devicewaits.h"
#include "idle.h"
#include "nmea.h"
#include "waittrace.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int kSendDrainPollMs = 1;

} // namespace

ExchangeResult Transceiver::sendString(const std::string &bytes)
{
    const waittrace::Span wire(waittrace::Kind::Wire, "bytes sent one at a time", int64_t(bytes.size()));
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + waits.sendDeadline;
    std::size_t written = 0;
    for (const char byte : bytes) {
        const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (serialPort.writeWithin(&byte, 1, static_cast<long>(std::max<decltype(leftMs)>(leftMs, 0))) == 1)
            ++written;
        while (serialPort.bytesToWrite() > 0 && Clock::now() < deadline)
            idle::sleepMs(kSendDrainPollMs);
    }
    if (written == bytes.size())
        return ExchangeResult::success();
    if (!serialPort.isOpen())
        return ExchangeResult::failure("the port " + serialPort.portName() + " is not open: nothing could be written");
    return ExchangeResult::failure(std::to_string(written) + " of " + std::to_string(bytes.size())
                                   + " bytes written within " + std::to_string(waits.sendDeadline.count())
                                   + " ms (the device stopped reading)");
}

ExchangeResult Transceiver::sendModemCommand(const std::string &command, bool replyKind)
{
    const std::string sentence = modemCommandSentence(command, replyKind, accessValue);
    sink.logValue("Command", maskAccessValue(sentence).c_str());
    return sendString(sentence + "\r\n");
}
