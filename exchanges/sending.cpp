// Sentences on the wire: every byte the dialog sends to the device goes through
// sendString, one byte at a time, each followed by a short wait for the port to
// push it out (the modem's console reads slowly). The waits of one string share
// one deadline, so a port that never drains costs a bounded delay, not a hang.

#include "app/marvane.h"

#include "idle.h"
#include "nmea.h"

#include <chrono>

namespace {

constexpr int kSendDrainTimeoutMs = 2000;
constexpr int kSendDrainPollMs = 1;

} // namespace

void Marvane::sendString(const std::string &str)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSendDrainTimeoutMs);
    for (const char byte : str) {
        (void)port.write(&byte, 1);
        while (port.bytesToWrite() > 0 && Clock::now() < deadline)
            idle::sleepMs(kSendDrainPollMs);
    }
}

void Marvane::sendModemCommand(std::string command, bool replyKind)
{
    const std::string sentence = modemCommandSentence(command, replyKind, accessValue);
    logValue("Command", maskAccessValue(sentence).c_str());
    sendString(sentence + "\r\n");
}
