// Waiting for the device's answers. The application port carries more than
// answers (AIS sentences, the bootloader's greeting, half lines), so every
// reader classifies each line and goes on until its deadline. One deadline
// covers a whole wait, and no read waits past it: the port's time-out (longer
// after an XMODEM transfer) would otherwise lengthen a window that has to run to
// its end, such as the version query's, by up to that time-out.

#include "transceiver.h"

#include "answers.h"
#include "devicewaits.h"
#include "nmea.h"
#include "waittrace.h"

#include <QElapsedTimer>

namespace {

constexpr int kQueryAttempts = 5;

} // namespace

ExchangeResult Transceiver::openCommandPort()
{
    serialPort.setPortName(appPortName.toStdString());
    return openPort();
}

ExchangeResult Transceiver::readResponse()
{
    bool done = false;
    std::string answer;
    std::string why;
    (void)serialPort.waitForBytesWritten(kWriteDrainTimeoutMs);
    const waittrace::Span wait(waittrace::Kind::Device, "the modem's answer");
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 windowMs = waits.responseWindow.count();
    while (!done && why.empty() && elapsed.elapsed() < windowMs) {
        const std::string line = deviceLines.next(serialPort, windowMs - elapsed.elapsed());
        if (line.empty())
            continue;
        const ModemLine received = classifyModemLine(line.data(), static_cast<int>(line.size()));
        if (received.kind == ModemLineKind::BootloaderGreeting) {
            answer = "NOAPP";
        } else if (received.kind == ModemLineKind::Answer) {
            answer = received.text;
            done = true;
        } else if (received.kind == ModemLineKind::GiveUp) {
            answer.clear();
            why = "the modem gave up on the command";
        }
    }
    sink.logValue("Response", answer.c_str());
    if (done)
        return ExchangeResult::success(answer);
    if (why.empty())
        why = "no answer from the modem within " + std::to_string(windowMs) + " ms (time-out)";
    return ExchangeResult::failure(why, answer);
}

ExchangeResult Transceiver::modemQuery(const std::string &command, bool textReply)
{
    if (ExchangeResult opened = openCommandPort(); !opened.ok)
        return opened;
    const ExchangeResult sent = sendModemCommand(command, textReply);
    // An answer is waited for even so: the part that went out may have been enough.
    ExchangeResult answered = readResponse();
    if (!answered.ok && !sent.ok)
        answered.reason = "the command was not sent whole: " + sent.reason;
    return answered;
}

ExchangeResult Transceiver::queryDevice(const QString &query, const QString &prefix)
{
    // The module may answer late or between other traffic: each attempt listens
    // for its whole window, and every sentence heard so far is searched.
    QStringList heard;
    QString value;
    bool found = false;
    for (int attempt = 0; !found && attempt < kQueryAttempts; ++attempt) {
        waittrace::ahead(waittrace::Kind::Pause, "version query window", waits.queryWindow);
        QElapsedTimer elapsed;
        elapsed.start();
        // A module that went away and came back is reached again on its port.
        (void)openPort();
        (void)sendString(query.toStdString());
        const qint64 windowMs = waits.queryWindow.count();
        while (elapsed.elapsed() < windowMs) {
            const std::string line = deviceLines.next(serialPort, windowMs - elapsed.elapsed());
            if (!line.empty())
                keepCheckedSentence(line, prefix, heard);
        }
        for (const QString &line : qAsConst(heard)) {
            if (wirelessVersionFromLine(line, prefix, value)) {
                found = true;
                break;
            }
        }
    }
    sink.logValue("Response", value.toUtf8().constData());
    if (found)
        return ExchangeResult::success(value.toStdString());
    return ExchangeResult::failure("no answer to the query within " + std::to_string(kQueryAttempts) + " windows of "
                                       + std::to_string(waits.queryWindow.count()) + " ms",
                                   value.toStdString());
}

// Only a sentence whose checksum holds is an answer, as the modem's are: a
// version hit in transit could skip a needed update or send one not needed. A
// line that looks like the answer but fails the check is logged, so that the
// supplier can tell a garbled answer from none.
void Transceiver::keepCheckedSentence(const std::string &line, const QString &prefix, QStringList &heard)
{
    NmeaSentence sentence;
    if (sentence.parse(line.data(), static_cast<int>(line.size()))) {
        heard.append(QString::fromLatin1(sentence.text, sentence.length));
        return;
    }
    const QString received = QString::fromLatin1(line.data(), static_cast<int>(line.size())).trimmed();
    if (received.contains(prefix))
        sink.logValue("Answer with a bad checksum", received.toLatin1().constData());
}

ExchangeResult Transceiver::readSentence(int timeoutMs)
{
    const int windowMs = timeoutMs < 0 ? static_cast<int>(waits.sentenceWindow.count()) : timeoutMs;
    std::string greeting;
    // Measured on the wall clock: the time a blocked process spends waiting
    // does not show on a processor-time clock.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < windowMs) {
        const std::string received = deviceLines.next(serialPort, windowMs - elapsed.elapsed());
        if (received.empty())
            continue;
        if (isBootloaderGreeting(received.data(), static_cast<int>(received.size()))) {
            sink.log("No app");
            greeting = "NOAPP";
            continue;
        }
        // The sentence itself, from its "$": bytes of another talker before it
        // on the same line must not hide what it says.
        NmeaSentence sentence;
        if (sentence.parse(received.data(), static_cast<int>(received.size())))
            return ExchangeResult::success(std::string(sentence.text, static_cast<size_t>(sentence.length)));
    }
    return ExchangeResult::failure("no sentence within " + std::to_string(windowMs) + " ms", greeting);
}
