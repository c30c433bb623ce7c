// Whatever the device end of the line sends reaches the transceiver's readers:
// the answer to a modem command (readResponse), a sentence (readSentence), the
// wireless module's version (queryDevice) and its answer to a file
// announcement (waitForFileAcceptance). Each input is a byte stream written
// into a fresh pseudo-terminal whose other end the transceiver's port has open, and
// each reader takes it in turn from a line of its own. Beyond not crashing and
// not hanging (libFuzzer's time-out), what a reader hands on must have come
// from the stream: the answer text, the sentence, the version, the acceptance.
//
// The waits are cut to a few tens of milliseconds, so an input costs about a
// tenth of a second: this target runs slowly, on purpose on the real code.

#include "exchanges/transceiver.h"

#include "link/devicewaits.h"
#include "link/nmea.h"

#include "fuzz/oracle.h"
#include <QCoreApplication>
#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

using fuzzoracle::check;

constexpr int kPortTimeoutMs = 10;
constexpr int kSentenceWaitMs = 30;
constexpr int kWriteBoundMs = 1000;

// A pseudo-terminal: the fuzzer writes at its master end, the dialog's port
// opens the slave end by name.
class Line
{
public:
    Line()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128] = {};
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0
            && ::ptsname_r(master, name, sizeof name) == 0)
            slaveName = name;
    }
    ~Line()
    {
        if (master >= 0)
            ::close(master);
    }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    bool isOpen() const { return !slaveName.empty(); }

    // Writes all of bytes, waiting for room at most kWriteBoundMs in all.
    void write(const QByteArray &bytes)
    {
        int written = 0;
        int waitedMs = 0;
        while (written < bytes.size() && waitedMs < kWriteBoundMs) {
            const ssize_t n = ::write(master, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
            if (n > 0) {
                written += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return;
            pollfd room { master, POLLOUT, 0 };
            (void)::poll(&room, 1, 10);
            waitedMs += 10;
        }
    }

    int master = -1;
    std::string slaveName;
};

// The lines of an answer's end: a give-up after a line end, so that the answer
// reader, which otherwise listens for two seconds, ends at the stream's end.
const QByteArray kGiveUp = "\n$PQVM,256,0,0,,0*37\r\n";

// The log lines go nowhere: only what the readers hand on is checked.
class NoLog : public TransceiverLog
{
public:
    void log(const char *) override {}
    void logValue(const char *, const char *) override {}
    void logChar(const char *, char) override {}
    void logFileToSend(const std::string &, const std::string &) override {}
    void userMessage(const std::string &) override {}
};

struct Harness
{
    NoLog log;
    Transceiver transceiver { log };
};

Harness *harness = nullptr;

// Runs one reader on a fresh line that carries the stream.
template<typename Reader> void onFreshLine(const QByteArray &stream, Reader read)
{
    Line line;
    check(line.isOpen());
    Transceiver &transceiver = harness->transceiver;
    transceiver.setApplicationPortName(QString::fromStdString(line.slaveName));
    transceiver.port().setPortName(line.slaveName);
    check(transceiver.openPort().ok);
    transceiver.port().setTimeout(kPortTimeoutMs);
    line.write(stream);
    read(transceiver);
    transceiver.port().close();
}

bool fromTheStream(const QByteArray &stream, const std::string &text)
{
    return stream.contains(QByteArray::fromStdString(text));
}

// Nothing of a field separator, the checksum or a line end gets into an answer.
void checkAnswer(const QByteArray &stream, const std::string &answer)
{
    check(answer.size() <= 79 && answer.find_first_of(",*\r\n") == std::string::npos);
    check(answer.empty() || answer == "NOAPP" || fromTheStream(stream, answer));
}

void readEveryWay(const QByteArray &stream)
{
    onFreshLine(stream + kGiveUp, [&](Transceiver &transceiver) {
        std::string answer;
        const bool answered = transceiver.readResponse(answer);
        (void)answered;
        checkAnswer(stream, answer);
    });
    onFreshLine(stream, [&](Transceiver &transceiver) {
        std::string line;
        if (!transceiver.readSentence(line, kSentenceWaitMs))
            return;
        check(line.size() >= 6 && (line[0] == '$' || line[0] == '!') && line.compare(line.size() - 2, 2, "\r\n") == 0);
        check(fromTheStream(stream, line.substr(0, line.size() - 2)));
    });
    onFreshLine(stream, [&](Transceiver &transceiver) {
        QString version;
        if (transceiver.queryDevice(QLatin1String(kWirelessVersionQuery), QLatin1String(kWirelessVersionPrefix), version))
            check(stream.contains(version.toLatin1()));
    });
    // The wait always sleeps after a sentence: only streams that could carry
    // the module's answer are worth its time.
    if (stream.contains("FTA")) {
        onFreshLine(stream, [&](Transceiver &transceiver) {
            if (transceiver.waitForFileAcceptance("/cfg/test.cfg").ok)
                check(stream.contains("$PQVM,FTA,"));
        });
    }
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every log line would also go to the debug channel, once per reader.
    qInstallMessageHandler(quiet);
    static int qtArgc = 1;
    static char name[] = "fuzz_device_stream";
    static char *qtArgv[] = { name, nullptr };
    new QCoreApplication(qtArgc, qtArgv);
    harness = new Harness;
    harness->transceiver.port().setFlowControl(FLOW_OFF);
    DeviceWaits &waits = deviceWaits();
    waits.queryWindow = std::chrono::milliseconds(10);
    waits.announcementAnswer = std::chrono::milliseconds(kSentenceWaitMs);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The terminal's input queue holds 4 kB; the transceiver reads lines of 79.
    const QByteArray stream(reinterpret_cast<const char *>(data), static_cast<int>(std::min<size_t>(size, 2048)));
    readEveryWay(stream);
    return 0;
}
