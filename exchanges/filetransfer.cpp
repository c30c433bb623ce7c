// Sending a file to the wireless module: it is announced by an "FTS" sentence
// with its size and the name the module is to store it under, the module
// accepts or refuses with "FTA", and on acceptance the XMODEM sender takes the
// file over on the same port. Lines left from earlier traffic are read away
// first, so that no old answer is taken for this announcement's.

#include "transceiver.h"

#include "devicewaits.h"
#include "fileannouncement.h"
#include "waittrace.h"

#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <limits>

namespace {

// The size of a readable file, or -1. The announcement carries a 32-bit size.
int64_t announceableSize(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 size = file.size();
    return size <= std::numeric_limits<int32_t>::max() ? size : -1;
}

constexpr char kLineEndPause[] = "line end pause";
constexpr char kReadPause[] = "pause after a read around an announcement";

int msLeft(const QElapsedTimer &clock, std::chrono::milliseconds window)
{
    return static_cast<int>(std::max<qint64>(0, window.count() - clock.elapsed()));
}

} // namespace

// The length of an announcement the module leaves unanswered: the quieting,
// the answer window and the line ends around the sentence.
std::chrono::milliseconds Transceiver::announcementLength() const
{
    return waits.announcementQuiet + waits.announcementAnswer + 3 * waits.lineEndPause;
}

ExchangeResult Transceiver::transferFile(const std::string &localPath, const std::string &deviceName,
                                         const std::string &bundleFile, SentForm form)
{
    // The name becomes a field of the sentence: one that would change the
    // sentence is never announced.
    if (!isAnnounceableName(deviceName)) {
        sink.logValue("File name cannot be sent to the module", deviceName.c_str());
        return ExchangeResult::failure("the file name cannot be sent: " + deviceName);
    }
    // A module that went away and came back is reached again on its port; one
    // that is not back cannot be announced to (openPort says why). The attempt
    // takes as long as one the module left unanswered: the retries of a file
    // are counted, and must not all be spent in a second.
    if (ExchangeResult opened = openPort(); !opened.ok) {
        pause(announcementLength(), "an announcement's length");
        sink.log("No response from device");
        return opened;
    }
    const int64_t size = announceableSize(localPath);
    if (size < 0) {
        sink.userMessage("Cannot open file: " + localPath);
        std::string why = "the file cannot be opened (file error): " + localPath;
        if (localPath != bundleFile)
            why += (form == SentForm::Prepared ? ", prepared from " : ", copied from ") + bundleFile;
        return ExchangeResult::failure(why);
    }
    sink.logFileToSend(localPath, deviceName);
    quietLine();
    (void)sendString("\r\n");
    pause(waits.lineEndPause, kLineEndPause);
    const ExchangeResult announced = sendString(fileAnnouncementSentence(size, deviceName));
    logAnnouncement(size, deviceName, localPath, bundleFile, form);
    ExchangeResult accepted = waitForFileAcceptance(deviceName);
    if (!accepted.ok)
        sink.log("No response from device");
    if (!accepted.ok && !announced.ok)
        accepted.reason = "the announcement was not sent whole: " + announced.reason;
    pause(waits.lineEndPause, kLineEndPause);
    (void)sendString("\r\n");
    pause(waits.lineEndPause, kLineEndPause);
    // The sender is the only one to write to the port while it runs: it starts
    // after the closing line end, which could otherwise reach the module in
    // the middle of the first block on a busy machine. The module's "C" waits
    // in the port until the sender reads it. A prepared copy is the clear text
    // of a protected file; a checked copy holds the bundle's bytes as they are.
    if (accepted.ok)
        startSender(localPath, true, form == SentForm::Prepared);
    return accepted;
}

// The supplier reads which file of the bundle went out under which name: a
// prepared copy is named with the file it was made from. A checked copy holds
// the bundle's file byte for byte and is named as that file.
void Transceiver::logAnnouncement(int64_t size, const std::string &deviceName, const std::string &localPath,
                                  const std::string &bundleFile, SentForm form)
{
    std::string line = deviceName + ", " + std::to_string(size) + " bytes, ";
    line += form == SentForm::Copy ? "from " + bundleFile : "prepared from " + bundleFile + " as " + localPath;
    sink.logValue("File announced", line.c_str());
}

void Transceiver::quietLine()
{
    const std::chrono::milliseconds window = waits.announcementQuiet;
    waittrace::ahead(waittrace::Kind::Pause, "quiet window before an announcement", window);
    QElapsedTimer clock;
    clock.start();
    do {
        (void)readSentence(std::max(1, msLeft(clock, window)));
        pause(waits.announcementReadPause, kReadPause);
    } while (clock.elapsed() < window.count());
}

ExchangeResult Transceiver::waitForFileAcceptance(const std::string &deviceName)
{
    // A refusal is final for this announcement: a later acceptance in the same
    // window would start a sender the wizard does not follow. The window is
    // still waited out, so that the late answer is not left for the next one.
    const std::chrono::milliseconds window = waits.announcementAnswer;
    std::string why = "no answer from the module within " + std::to_string(window.count()) + " ms (time-out)";
    bool refused = false;
    const waittrace::Span answer(waittrace::Kind::Device, "the module's answer to an announcement");
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < window.count()) {
        const ExchangeResult sentence = readSentence(std::max(1, msLeft(clock, window)));
        const waittrace::Clock::time_point readAt = waittrace::Clock::now();
        pause(waits.announcementReadPause, kReadPause);
        if (!sentence.ok)
            continue;
        const FileAnswer answer = fileAnswerOf(sentence.answer);
        if (answer == FileAnswer::Refused && !refused) {
            refused = true;
            sink.userMessage("Device refused transfer");
            why = "the module refused " + deviceName;
            sink.logValue("Announcement answer", "refused");
        } else if (answer == FileAnswer::Accepted && !refused) {
            waittrace::record(waittrace::Kind::Event, "file accepted", readAt, readAt);
            sink.logValue("Announcement answer", "accepted");
            return ExchangeResult::success();
        }
    }
    if (!serialPort.isOpen())
        why = "the port " + serialPort.portName() + " has gone";
    if (!refused)
        sink.logValue("Announcement answer", ("none within " + std::to_string(window.count()) + " ms").c_str());
    return ExchangeResult::failure(why);
}
