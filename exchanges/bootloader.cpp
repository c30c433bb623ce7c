// Switching the modem between its application and its bootloader. The boot
// command makes the modem restart into a bootloader that greets with "U" bytes;
// one "U" in answer makes it ask for the image with the XMODEM start "C". The
// reset command restarts the application, which is back when it talks again;
// what follows either way is the caller's choice.

#include "transceiver.h"

#include "devicewaits.h"
#include "idle.h"
#include "nmea.h"
#include "tracing.h"
#include "waittrace.h"

#include <QDebug>
#include <QElapsedTimer>

#include <chrono>

namespace {

// The port may be gone for a moment while the modem restarts into its
// bootloader: it is opened again this often (the waits' bootOpenRetryPause apart).
constexpr int kBootOpenRetries = 5;
// The bootloader's greeting byte, which is also our answer to it, and the
// XMODEM receiver's request for the first block.
constexpr char kBootGreetingByte = 'U';
constexpr char kXmodemStartByte = 'C';
constexpr int kGreetingPollMs = 10;
constexpr int kGreetingLength = 4;

long long wholeSecondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ExchangeResult Transceiver::usbBoot()
{
    notePortsBeforeBoot();
    serialPort.setPortName(appPortName.toStdString());
    ExchangeResult opened = openPort();
    for (int retriesLeft = kBootOpenRetries; !opened.ok && retriesLeft > 0; --retriesLeft) {
        pause(waits.bootOpenRetryPause, "boot port open retry pause");
        opened = openPort();
    }
    if (!opened.ok) {
        qCDebug(lcWire) << "Transceiver::usbBoot: Port open failed";
        return opened;
    }
    const std::string command = bootCommandSentence(accessValue);
    qCDebug(lcWire).noquote() << QStringLiteral("Transceiver::usbBoot: Sending:")
                       << QString::fromStdString(maskAccessValue(command));
    sink.logValue("Boot command", maskAccessValue(command).c_str());
    return sendString(command + "\r\n");
}

ExchangeResult Transceiver::usbBootHandshake()
{
    const long long start = wholeSecondsNow();
    if (ExchangeResult opened = openPort(); !opened.ok)
        return opened;
    serialPort.flush();
    qCDebug(lcWire) << "Transceiver::usbBootHandshake: Port open ok";

    waittrace::Span greeting(waittrace::Kind::Device, "bootloader greeting");
    int needed = kGreetingLength;
    bool lastWasU = false;
    while (needed > 0 && wholeSecondsNow() - start <= waits.greetingPhase.count()) {
        const int64_t waiting = serialPort.bytesAvailable();
        if (waiting < 0) {
            // The port has gone: no greeting can come, whatever came before.
            return ExchangeResult::failure("the port " + serialPort.portName() + " has gone");
        }
        if (waiting == 0) {
            idle::sleepMs(kGreetingPollMs);
            continue;
        }
        char byte = 0;
        if (serialPort.read(&byte, 1) <= 0)
            continue;
        if (byte != 0) {
            qCDebug(lcWire) << "Transceiver::usbBootHandshake: Received:" << byte;
            sink.logChar("Rx", byte);
        }
        lastWasU = byte == kBootGreetingByte;
        needed = lastWasU ? needed - 1 : kGreetingLength;
    }
    // A greeting cut short by the time limit still counts when it ended on a "U".
    if (needed > 0 && !lastWasU)
        return ExchangeResult::failure("no bootloader greeting on " + serialPort.portName());

    greeting.end();
    qCDebug(lcWire) << "Transceiver::usbBootHandshake: Received boot handshake";
    const char answer = kBootGreetingByte;
    (void)serialPort.write(&answer, 1);
    sink.logChar("Tx", answer);

    // The bootloader sends "U" bytes until it hears our answer, then "C". A
    // device that never stops sending must not hold the wizard: the watch ends.
    const waittrace::Span xmodemStart(waittrace::Kind::Device, "the bootloader's XMODEM start");
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < waits.xmodemStartWatch.count()) {
        char byte = 0;
        if (serialPort.read(&byte, 1) <= 0)
            return ExchangeResult::success();
        if (byte != 0) {
            qCDebug(lcWire) << "Transceiver::usbBootHandshake: Received:" << byte;
            sink.logChar("Rx", byte);
        }
        if (byte == kXmodemStartByte)
            qCDebug(lcWire) << "Transceiver::usbBootHandshake: Received XMODEM start";
        if (byte != kBootGreetingByte)
            return ExchangeResult::success();
    }
    return ExchangeResult::success();
}

// The port after the modem restarted: under its name when it is back there,
// else where the device came back (followRestartedDevice).
ExchangeResult Transceiver::reopenRestartedModem()
{
    followRestartedDevice("Modem port name");
    return openPort();
}

ExchangeResult Transceiver::resetModem()
{
    sink.log("Modem reset");
    // A command that does not go out shows as a modem that never comes back.
    (void)sendString(resetCommandSentence(accessValue));
    (void)serialPort.waitForBytesWritten(kWriteDrainTimeoutMs);
    // Only what the modem says after its restart shows that it is back. A
    // heartbeat or a late answer from before the reset may still be waiting
    // (in the system's queue, or read ahead by an earlier readLine), so it goes
    // now, once the command is out: the modem cannot have restarted yet. What
    // comes during the pause stays, as a modem that restarts quickly may speak
    // only once.
    serialPort.discardInput();
    deviceLines.clear();
    pause(waits.resetSettle, "the modem's restart settle");
    serialPort.flush();

    const waittrace::Span back(waittrace::Kind::Device, "the modem speaks after its restart");
    bool talking = false;
    QElapsedTimer watch;
    watch.start();
    while (!talking && watch.elapsed() < waits.resetWatch.count()) {
        // A modem whose USB port goes away as it restarts is opened again as
        // soon as it is back, on its port name or on the one it came back on:
        // out of its bootloader after an image it is the application's USB
        // device again, whose port has another name than the bootloader's.
        if (!serialPort.isOpen())
            (void)reopenRestartedModem();
        const std::string line = deviceLines.next(serialPort);
        NmeaSentence sentence;
        talking = !line.empty() && sentence.parse(line.data(), static_cast<int>(line.size()));
    }
    if (talking)
        return ExchangeResult::success();
    if (!serialPort.isOpen())
        return ExchangeResult::failure("the port " + serialPort.portName() + " has gone");
    return ExchangeResult::failure("no sentence from the modem within " + std::to_string(waits.resetWatch.count())
                                   + " ms after its restart (time-out)");
}
