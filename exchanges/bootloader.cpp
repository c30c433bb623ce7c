// Switching the modem between its application and its bootloader. The boot
// command makes the modem restart into a bootloader that greets with "U" bytes;
// one "U" in answer makes it ask for the image with the XMODEM start "C". The
// reset command restarts the application, which is back when it talks again.

#include "app/marvane.h"

#include "devicewaits.h"
#include "idle.h"
#include "nmea.h"

#include <QDebug>
#include <QElapsedTimer>

#include <chrono>

namespace {

constexpr int kBootOpenRetries = 5;
constexpr int kBootOpenRetryPauseMs = 1000;
constexpr int kGreetingPhaseSeconds = 5;
constexpr int kGreetingPollMs = 10;
constexpr int kGreetingLength = 4;
// The bootloader sends "U" bytes until it hears our answer, then "C". A device
// that never stops sending must not hold the wizard: the watch ends here.
constexpr int kXmodemStartWatchMs = 5000;
constexpr int kResetSuccessDelayMs = 2000;
constexpr int kResetFailDelayMs = 1000;

long long wholeSecondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void Marvane::usbBoot()
{
    port.setPortName(appPortName.toStdString());
    for (int retriesLeft = kBootOpenRetries; !openPort() && retriesLeft > 0; --retriesLeft)
        idle::sleepMs(kBootOpenRetryPauseMs);
    if (!port.isOpen()) {
        qDebug() << "Marvane::usbBoot: Port open failed";
        return;
    }
    const std::string command = bootCommandSentence(accessValue);
    qDebug().noquote() << QStringLiteral("Marvane::usbBoot: Sending:")
                       << QString::fromStdString(maskAccessValue(command));
    logValue("Boot command", maskAccessValue(command).c_str());
    sendString(command + "\r\n");
}

bool Marvane::usbBootHandshake()
{
    const long long start = wholeSecondsNow();
    if (!openPort())
        return false;
    port.flush();
    qDebug() << "Marvane::usbBootHandshake: Port open ok";

    int needed = kGreetingLength;
    bool lastWasU = false;
    while (needed > 0 && wholeSecondsNow() - start <= kGreetingPhaseSeconds) {
        const int64_t waiting = port.bytesAvailable();
        if (waiting < 0) {
            // The port has gone: no greeting can come, whatever came before.
            failureReason = "the port " + port.portName() + " has gone";
            return false;
        }
        if (waiting == 0) {
            idle::sleepMs(kGreetingPollMs);
            continue;
        }
        char byte = 0;
        if (port.read(&byte, 1) <= 0)
            continue;
        if (byte != 0) {
            qDebug() << "Marvane::usbBootHandshake: Received:" << byte;
            logChar("Rx", byte);
        }
        lastWasU = byte == 'U';
        needed = lastWasU ? needed - 1 : kGreetingLength;
    }
    // A greeting cut short by the time limit still counts when it ended on a "U".
    if (needed > 0 && !lastWasU)
        return false;

    qDebug() << "Marvane::usbBootHandshake: Received boot handshake";
    const char answer = 'U';
    (void)port.write(&answer, 1);
    logChar("Tx", answer);

    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < kXmodemStartWatchMs) {
        char byte = 0;
        if (port.read(&byte, 1) <= 0)
            return true;
        if (byte != 0) {
            qDebug() << "Marvane::usbBootHandshake: Received:" << byte;
            logChar("Rx", byte);
        }
        if (byte == 'C')
            qDebug() << "Marvane::usbBootHandshake: Received XMODEM start";
        if (byte != 'U')
            return true;
    }
    return true;
}

void Marvane::resetModem()
{
    log("Modem reset");
    sendString(resetCommandSentence(accessValue));
    (void)port.waitForBytesWritten(kWriteDrainTimeoutMs);
    // Only what the modem says after its restart shows that it is back. A
    // heartbeat or a late answer from before the reset may still be waiting
    // (in the system's queue, or read ahead by an earlier readLine), so it goes
    // now, once the command is out: the modem cannot have restarted yet. What
    // comes during the pause stays, as a modem that restarts quickly may speak
    // only once.
    port.discardInput();
    deviceLines.clear();
    idle::sleepMs(deviceWaits().resetSettleMs);
    port.flush();

    bool talking = false;
    QElapsedTimer watch;
    watch.start();
    while (!talking && watch.elapsed() < deviceWaits().resetWatchMs) {
        // A modem whose USB port goes away as it restarts is back on its port
        // name; it is opened again as soon as it is there.
        if (!port.isOpen())
            (void)openPort();
        const std::string line = deviceLines.next(port);
        NmeaSentence sentence;
        talking = !line.empty() && sentence.parse(line.data(), static_cast<int>(line.size()));
    }
    if (talking) {
        log("Modem port available");
        log("Modem reset");
        scheduleStep(kResetSuccessDelayMs, resetSuccessState);
    } else {
        failureReason = port.isOpen() ? "no sentence from the modem within "
                + std::to_string(deviceWaits().resetWatchMs) + " ms after its restart (time-out)"
                                      : "the port " + port.portName() + " has gone";
        logFailure("Modem reset failed");
        scheduleStep(kResetFailDelayMs, resetFailState);
    }
}
