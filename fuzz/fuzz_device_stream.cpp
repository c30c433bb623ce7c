// Whatever the device end of the line sends reaches the transceiver's readers:
// the answer to a modem command (readResponse), a sentence (readSentence), the
// wireless module's version (queryDevice) and its answer to a file
// announcement (waitForFileAcceptance). Each input is a byte stream written
// into a fresh pseudo-terminal whose other end the transceiver's port has open, and
// each reader takes it in turn from a line of its own. Beyond not crashing and
// not hanging (libFuzzer's time-out), what a reader hands on must have come
// from the stream: the answer text, the sentence, the version, the acceptance.
//
// Each reader listens until its answer comes or its window ends, and most
// inputs hold no answer: the stream is followed by a line that ends the wait
// (a give-up, a sentence, a version of this target's own), so
// that a reader costs what reading the stream costs, not its window. The
// version query listens for its whole window whatever it hears: it runs only
// on a stream that holds the version's prefix, since on any other its outcome
// is known (nothing found, nothing logged).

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
// The windows of the version query and of the announcement's answer: they
// listen to the end whatever they hear, and the stream is in the terminal
// before they start, so they need only cover reading it.
constexpr int kListeningWindowMs = 3;
// The sentence reader returns at the sentence that follows the stream: its
// window only bounds a stream that is not read in time on a loaded machine.
constexpr int kLastSentenceWaitMs = 2000;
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

// A sentence framed here, without the program's framing: "$", the body, "*",
// the XOR of the body in two upper-case hex digits, CR LF.
QByteArray framed(const QByteArray &body)
{
    unsigned sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    return '$' + body + '*' + QByteArray::number(sum | 0x100, 16).right(2).toUpper() + "\r\n";
}

// What ends each reader's wait at the stream's end, after a line end: a
// give-up for the answer reader, a sentence for the sentence reader, a version
// for the query.
const QByteArray kGiveUp = "\n" + framed("PQVM,256,0,0,,0");
const QByteArray kLastSentence = "\n" + framed("PQVM,END,0");
const QByteArray kLastVersion = "\n" + framed("PQVM,EPV,R,1,S,999999.99.99.99,0");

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

// The windows cut short: only what the readers make of the stream matters.
// The pause after each line the announcement's reader takes (100 ms for the
// module) would be most of an input's time.
DeviceWaits fuzzWaits()
{
    DeviceWaits waits;
    waits.queryWindow = std::chrono::milliseconds(kListeningWindowMs);
    waits.announcementAnswer = std::chrono::milliseconds(kListeningWindowMs);
    waits.announcementReadPause = std::chrono::milliseconds(0);
    return waits;
}

struct Harness
{
    NoLog log;
    Transceiver transceiver { log, fuzzWaits() };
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
    onFreshLine(stream + kGiveUp,
                [&](Transceiver &transceiver) { checkAnswer(stream, transceiver.readResponse().answer); });
    onFreshLine(stream + kLastSentence, [&](Transceiver &transceiver) {
        const ExchangeResult sentence = transceiver.readSentence(kLastSentenceWaitMs);
        if (!sentence.ok)
            return;
        const std::string &line = sentence.answer;
        check(line.size() >= 6 && (line[0] == '$' || line[0] == '!') && line.compare(line.size() - 2, 2, "\r\n") == 0);
        check(fromTheStream(stream, line.substr(0, line.size() - 2))
              || "\n" + QByteArray::fromStdString(line) == kLastSentence);
    });
    if (stream.contains(kWirelessVersionPrefix)) {
        onFreshLine(stream + kLastVersion, [&](Transceiver &transceiver) {
            const ExchangeResult version = transceiver.queryDevice(QLatin1String(kWirelessVersionQuery),
                                                                   QLatin1String(kWirelessVersionPrefix));
            if (version.ok)
                check(stream.contains(QString::fromStdString(version.answer).toLatin1())
                      || version.answer == "999999.99.99.99");
        });
    }
    // The wait always sleeps after a sentence, and a refusal is final: only
    // streams that could carry the module's answer are worth its time.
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The terminal's input queue holds 4 kB; the transceiver reads lines of 79.
    const QByteArray stream(reinterpret_cast<const char *>(data), static_cast<int>(std::min<size_t>(size, 2048)));
    readEveryWay(stream);
    return 0;
}
