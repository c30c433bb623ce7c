// Sending a file to the wireless module: it is announced by an "FTS" sentence
// with its size and the name the module is to store it under, the module
// accepts or refuses with "FTA", and on acceptance the XMODEM sender takes the
// file over on the same port. Lines left from earlier traffic are read away
// first, so that no old answer is taken for this announcement's.

#include "app/marvane.h"

#include "devicewaits.h"
#include "fileannouncement.h"
#include "idle.h"
#include "xmodem.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <limits>

namespace {

constexpr int kQuietingPauseMs = 100;
constexpr int kAnswerPauseMs = 100;
constexpr int kLineEndPauseMs = 50;

// Two messages of this exchange go to standard output, not to the log.
void toStandardOutput(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// The size of a readable file, or -1. The announcement carries a 32-bit size.
int64_t announceableSize(const std::string &path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 size = file.size();
    return size <= std::numeric_limits<int32_t>::max() ? size : -1;
}

// The length of an announcement the module leaves unanswered: the quieting,
// the answer window and the line ends around the sentence.
int announcementLengthMs()
{
    return deviceWaits().announcementQuietMs + deviceWaits().announcementAnswerMs + 3 * kLineEndPauseMs;
}

int msLeft(const QElapsedTimer &clock, int windowMs)
{
    return static_cast<int>(std::max<qint64>(0, windowMs - clock.elapsed()));
}

} // namespace

int32_t Marvane::transferFile(const std::string &localPath, const std::string &deviceName,
                              const std::string &bundleFile)
{
    // The name becomes a field of the sentence: one that would change the
    // sentence is never announced.
    if (!isAnnounceableName(deviceName)) {
        logValue("File name cannot be sent to the module", deviceName.c_str());
        failureReason = "the file name cannot be sent: " + deviceName;
        return 1;
    }
    // A module that went away and came back is reached again on its port; one
    // that is not back cannot be announced to (openPort says why). The attempt
    // takes as long as one the module left unanswered: the retries of a file
    // are counted, and must not all be spent in a second.
    if (!openPort()) {
        idle::sleepMs(announcementLengthMs());
        log("No response from device");
        return 1;
    }
    const int64_t size = announceableSize(localPath);
    if (size < 0) {
        toStandardOutput("Cannot open file: " + localPath + "\n");
        failureReason = "the file cannot be opened (file error): " + localPath;
        if (localPath != bundleFile)
            failureReason += ", prepared from " + bundleFile;
        return 1;
    }
    logFileToSend(localPath, deviceName);
    quietLine();
    sendString("\r\n");
    idle::sleepMs(kLineEndPauseMs);
    sendString(fileAnnouncementSentence(size, deviceName));
    logAnnouncement(size, deviceName, localPath, bundleFile);
    const bool accepted = waitForFileAcceptance(deviceName);
    if (accepted)
        startFileSender(localPath);
    else
        log("No response from device");
    idle::sleepMs(kLineEndPauseMs);
    sendString("\r\n");
    idle::sleepMs(kLineEndPauseMs);
    return accepted ? 0 : 1;
}

// The supplier reads which file of the bundle went out under which name: a
// prepared copy is named with the file it was made from.
void Marvane::logAnnouncement(int64_t size, const std::string &deviceName, const std::string &localPath,
                              const std::string &bundleFile)
{
    std::string line = deviceName + ", " + std::to_string(size) + " bytes, ";
    line += localPath == bundleFile ? "from " + bundleFile : "prepared from " + bundleFile + " as " + localPath;
    logValue("File announced", line.c_str());
}

void Marvane::quietLine()
{
    const int windowMs = deviceWaits().announcementQuietMs;
    QElapsedTimer clock;
    clock.start();
    do {
        std::string discarded;
        (void)readSentence(discarded, std::max(1, msLeft(clock, windowMs)));
        idle::sleepMs(kQuietingPauseMs);
    } while (clock.elapsed() < windowMs);
}

bool Marvane::waitForFileAcceptance(const std::string &deviceName)
{
    // A refusal is final for this announcement: a later acceptance in the same
    // window would start a sender the wizard does not follow. The window is
    // still waited out, so that the late answer is not left for the next one.
    const int windowMs = deviceWaits().announcementAnswerMs;
    failureReason = "no answer from the module within " + std::to_string(windowMs) + " ms (time-out)";
    bool refused = false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < windowMs) {
        std::string line;
        const bool got = readSentence(line, std::max(1, msLeft(clock, windowMs)));
        idle::sleepMs(kAnswerPauseMs);
        if (!got)
            continue;
        const FileAnswer answer = fileAnswerOf(line);
        if (answer == FileAnswer::Refused && !refused) {
            refused = true;
            toStandardOutput("Device refused transfer\n");
            failureReason = "the module refused " + deviceName;
            logValue("Announcement answer", "refused");
        } else if (answer == FileAnswer::Accepted && !refused) {
            failureReason.clear();
            logValue("Announcement answer", "accepted");
            return true;
        }
    }
    if (!port.isOpen())
        failureReason = "the port " + port.portName() + " has gone";
    if (!refused)
        logValue("Announcement answer", ("none within " + std::to_string(windowMs) + " ms").c_str());
    return false;
}

void Marvane::startFileSender(const std::string &localPath)
{
    if (!xmodemThread)
        xmodemThread = new cXmodem1KSend(localPath, &port);
    xmodemThread->port = &port;
    xmodemThread->fileName = localPath;
    // The module asks for the first block with "C" once it is ready.
    xmodemThread->waitForStart = true;
    xmodemThread->startTransfer();
}
