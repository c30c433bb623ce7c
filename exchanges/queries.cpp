// Waiting for the device's answers. The application port carries more than
// answers (AIS sentences, the bootloader's greeting, half lines), so every
// reader classifies each line and goes on until its deadline. One deadline
// covers a whole wait: a read under way when it expires is finished, so a wait
// overruns by at most one port time-out.

#include "app/marvane.h"

#include "answers.h"
#include "devicewaits.h"
#include "nmea.h"

#include <QElapsedTimer>

namespace {

constexpr int kQueryAttempts = 5;

} // namespace

bool Marvane::openCommandPort()
{
    port.setPortName(appPortName.toStdString());
    return openPort();
}

bool Marvane::readResponse(std::string &answer)
{
    bool done = false;
    (void)port.waitForBytesWritten(kWriteDrainTimeoutMs);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done && elapsed.elapsed() < deviceWaits().responseWindowMs) {
        char line[kLineBufferSize] = {};
        const int64_t count = readPacedLine(port, line);
        if (count <= 0)
            continue;
        const ModemLine received = classifyModemLine(line, static_cast<int>(count));
        if (received.kind == ModemLineKind::BootloaderGreeting) {
            answer = "NOAPP";
        } else if (received.kind == ModemLineKind::Answer) {
            answer = received.text;
            done = true;
        } else if (received.kind == ModemLineKind::GiveUp) {
            answer.clear();
            break;
        }
    }
    logValue("Response", answer.c_str());
    return done;
}

int Marvane::modemQueryInt(std::string command)
{
    if (!openCommandPort())
        return 0;
    sendModemCommand(command, false);
    std::string answer;
    if (!readResponse(answer))
        return 0;
    return leadingInteger(answer);
}

bool Marvane::modemQuery(std::string command, std::string &answer, bool textReply)
{
    if (!openCommandPort())
        return false;
    sendModemCommand(command, textReply);
    return readResponse(answer);
}

std::string Marvane::modemQueryText(std::string command)
{
    std::string answer;
    if (!openCommandPort())
        return answer;
    sendModemCommand(command, true);
    (void)readResponse(answer);
    return answer;
}

bool Marvane::queryDevice(QString query, QString prefix, QString &value)
{
    // The module may answer late or between other traffic: each attempt listens
    // for its whole window, and every line heard so far is searched.
    QStringList heard;
    bool found = false;
    for (int attempt = 0; !found && attempt < kQueryAttempts; ++attempt) {
        QElapsedTimer elapsed;
        elapsed.start();
        sendString(query.toStdString());
        while (elapsed.elapsed() < deviceWaits().queryWindowMs) {
            char line[kLineBufferSize] = {};
            const int64_t count = readPacedLine(port, line);
            heard.append(count > 0 ? QString::fromLatin1(line, static_cast<int>(count)) : QString());
        }
        for (const QString &line : qAsConst(heard)) {
            if (wirelessVersionFromLine(line, prefix, value)) {
                found = true;
                break;
            }
        }
    }
    logValue("Response", value.toUtf8().constData());
    return found;
}

bool Marvane::readSentence(std::string &line, int timeoutMs)
{
    const int windowMs = timeoutMs < 0 ? deviceWaits().sentenceWindowMs : timeoutMs;
    // Measured on the wall clock: the time a blocked process spends waiting
    // does not show on a processor-time clock.
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < windowMs) {
        char received[kLineBufferSize] = {};
        const int64_t count = readPacedLine(port, received);
        if (count <= 0)
            continue;
        if (isBootloaderGreeting(received, static_cast<int>(count))) {
            log("No app");
            line = "NOAPP";
            continue;
        }
        // The sentence itself, from its "$": bytes of another talker before it
        // on the same line must not hide what it says.
        NmeaSentence sentence;
        if (sentence.parse(received, static_cast<int>(count))) {
            line.assign(sentence.text, static_cast<size_t>(sentence.length));
            return true;
        }
    }
    return false;
}
