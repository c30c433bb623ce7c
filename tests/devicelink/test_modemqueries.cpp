// The modem's console exchanges of the dialog: a command sentence out, the
// answer picked out of whatever else the application port carries, within the
// answer's time limit. Most cases run against the simulated transceiver; the
// lines it never says are written by the test on a bare pseudo-terminal.

#include "linktesthelpers.h"
#include "tests/support/isolatedsettings.h"
#include "tests/support/ptypeer.h"

#include "link/answers.h"
#include "link/idle.h"
#include "link/wiretap.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QtTest>

#include <cstring>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace linktest;

namespace {

// The modem's answer sentence: code, two fields nobody reads, the answer text.
QByteArray modemAnswer(const QByteArray &code, const QByteArray &text)
{
    return sentence("PQVM," + code + ",3,0," + text + ",0");
}

const QByteArray kVersionAnswer = modemAnswer("255", "1.02");

// A window far longer than any answer takes: a read that ends on the answer
// returns seconds before it, one that waits it out cannot pass for that.
constexpr int kLongWindowMs = 10000;
constexpr int kSlackMs = 3000;
// What sendString may take for one string, however the device behaves.
constexpr int kSendStringBoundMs = 2000;

// Fills the line towards the device until it takes no more, through the test's
// own descriptor of the updater's end: a device that has stopped reading. The
// system moves what was written on to the device's side in the background, so
// the line counts as full only once it has taken nothing for a while.
bool fillLineToDevice(int slaveFd)
{
    const int flags = ::fcntl(slaveFd, F_GETFL);
    if (flags < 0 || ::fcntl(slaveFd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    const QByteArray chunk(4096, 'x');
    QElapsedTimer sinceTaken;
    sinceTaken.start();
    QElapsedTimer filling;
    filling.start();
    while (!sinceTaken.hasExpired(500) && !filling.hasExpired(10000)) {
        if (::write(slaveFd, chunk.constData(), size_t(chunk.size())) > 0)
            sinceTaken.restart();
        else
            QThread::msleep(20);
    }
    (void)::fcntl(slaveFd, F_SETFL, flags);
    return sinceTaken.hasExpired(500);
}

// How often the idle hook ran, and how often it had run when each sentence
// started on the wire. Both hooks run on the test's thread only.
int idleRuns = 0;
std::vector<int> idleRunsAtSentenceStart;

void countIdleRun()
{
    ++idleRuns;
}

void noteSentenceStart(wiretap::Event event, const std::string &, const char *data, size_t size)
{
    if (event == wiretap::Event::Sent && std::memchr(data, '$', size))
        idleRunsAtSentenceStart.push_back(idleRuns);
}

sim::Options deviceWith(const std::function<void(sim::Options &)> &change)
{
    sim::Options options = SimFixture::fastOptions();
    change(options);
    return options;
}

} // namespace

class TestModemQueries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void modemQuery_data();
    void modemQuery();
    void textAndIntegerQueries_data();
    void textAndIntegerQueries();
    void nvSettingRoundTrip_data();
    void nvSettingRoundTrip();
    void configuredAccessValueReachesTheWire();
    void readResponseOnRawLine_data();
    void readResponseOnRawLine();
    void openPortIsUsedWhateverItsName();
    void unopenablePortSendsNothingAndIsLoggedOnce();
    void sendModemCommandFramesAndLogs_data();
    void sendModemCommandFramesAndLogs();
    void sendStringDeliversBytesUnchanged_data();
    void sendStringDeliversBytesUnchanged();
    void sendStringOnClosedPortReturns();
    void sendStringBoundedWhenDeviceStopsReading();
    void windowPaintsBetweenExchanges_data();
    void windowPaintsBetweenExchanges();

private:
    LinkFixture link;
    QTemporaryDir settingsDir;
};

// The dialog reads the access value from the settings: every scope and format
// points into a scratch folder, so that neither the user's settings nor the
// machine's are read or written.
void TestModemQueries::initTestCase()
{
    QVERIFY(settingsDir.isValid());
    testsettings::isolateIn(settingsDir.path());
}

void TestModemQueries::cleanup()
{
    idle::setHook(nullptr);
    wiretap::setHook(nullptr);
    link.stop();
    testsettings::clear();
}

void TestModemQueries::modemQuery_data()
{
    QTest::addColumn<sim::Options>("device");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("textReply");
    QTest::addColumn<bool>("expectedOk");
    QTest::addColumn<std::string>("expectedAnswer");
    QTest::addColumn<int>("windowMs"); // how long the answer is waited for
    QTest::addColumn<bool>("waitsItOut"); // no answer ends the wait early

    const std::string version = "140201.01.02.03";
    const sim::Options plain = SimFixture::fastOptions();
    QTest::newRow("answered, text reply")
        << plain << QByteArray("appver") << true << true << version << kLongWindowMs << false;
    QTest::newRow("answered, integer reply")
        << plain << QByteArray("appver") << false << true << version << kLongWindowMs << false;
    QTest::newRow("answer between junk lines")
        << deviceWith([](sim::Options &o) { o.garbage = true; }) << QByteArray("appver") << true << true << version
        << kLongWindowMs << false;
    sim::Options chatty = plain;
    chatty.heartbeatMs = 100;
    chatty.answerDelayMs = 700;
    QTest::newRow("answer after other talkers' sentences")
        << chatty << QByteArray("appver") << true << true << version << kLongWindowMs << false;
    QTest::newRow("modem gives up (code 256)")
        << plain << QByteArray("frobnicate") << true << false << std::string() << kLongWindowMs << false;
    // The real window of 2000 ms.
    QTest::newRow("silent modem") << deviceWith([](sim::Options &o) { o.silent = true; }) << QByteArray("appver")
                                  << true << false << std::string() << 2000 << true;
    QTest::newRow("no application, bootloader greets")
        << deviceWith([](sim::Options &o) { o.noApplication = true; }) << QByteArray("appver") << true << false
        << std::string("NOAPP") << 1500 << true;
}

void TestModemQueries::modemQuery()
{
    QFETCH(sim::Options, device);
    QFETCH(QByteArray, command);
    QFETCH(bool, textReply);
    QFETCH(bool, expectedOk);
    QFETCH(std::string, expectedAnswer);
    QFETCH(int, windowMs);
    QFETCH(bool, waitsItOut);
    link.waits.responseWindow = std::chrono::milliseconds(windowMs);
    QVERIFY(link.startWithDevice(device));
    const int logBefore = link.logSize();

    QElapsedTimer elapsed;
    elapsed.start();
    const ExchangeResult query = link.transceiver().modemQuery(command.toStdString(), textReply);
    const qint64 tookMs = elapsed.elapsed();

    QCOMPARE(query.ok, expectedOk);
    QCOMPARE(query.answer, expectedAnswer);
    QCOMPARE(query.reason.empty(), expectedOk);
    // A wait that is waited out may overrun by one port time-out (500 ms).
    if (waitsItOut)
        QVERIFY2(tookMs >= windowMs && tookMs < windowMs + 500 + kSlackMs, QByteArray::number(tookMs).constData());
    else
        QVERIFY2(tookMs < windowMs - kSlackMs, QByteArray::number(tookMs).constData());
    const char digit = textReply ? '2' : '1';
    const std::string sent = withoutLineEnd(modemCommand(command, digit)).toStdString();
    const sim::Transcript &transcript = link.sim.device->transcript();
    QCOMPARE(transcript.countReceived(sent), 1);
    if (device.answerDelayMs > 0) {
        // The answer came late, behind other sentences, and was still picked out.
        const std::vector<sim::Entry> entries = transcript.entries();
        qint64 askedAt = -1;
        int heartbeatsBetween = 0;
        for (const sim::Entry &entry : entries) {
            if (entry.kind == sim::EntryKind::RxLine && entry.text == sent)
                askedAt = entry.atMs;
            else if (askedAt >= 0 && entry.kind == sim::EntryKind::TxLine && entry.text.rfind("!AIVDO", 0) == 0)
                heartbeatsBetween += entry.repeat;
            else if (askedAt >= 0 && entry.kind == sim::EntryKind::TxLine && entry.text.rfind("$PQVM,255", 0) == 0) {
                QVERIFY2(entry.atMs - askedAt >= device.answerDelayMs, transcript.text().c_str());
                break;
            }
        }
        QVERIFY2(heartbeatsBetween >= 3, transcript.text().c_str());
    }
    const QStringList expectedLog { QStringLiteral("Command: ") + loggedModemCommand(command, digit),
                                    QStringLiteral("Response: ") + QString::fromStdString(expectedAnswer) };
    QCOMPARE(link.logSince(logBefore), expectedLog);
    QVERIFY(!link.sim.logFile().contains(kAccessValue.mid(2)));
}

// A query hands on what the answer reader left, whichever kind of answer it
// asks for: the text, whose leading number is what a number's answer says.
void TestModemQueries::textAndIntegerQueries_data()
{
    QTest::addColumn<sim::Options>("device");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<std::string>("expectedText");
    QTest::addColumn<int>("expectedInt");

    QTest::newRow("version answered") << SimFixture::fastOptions() << QByteArray("appver")
                                      << std::string("140201.01.02.03") << 140201;
    QTest::newRow("modem gives up") << SimFixture::fastOptions() << QByteArray("frobnicate") << std::string() << 0;
    QTest::newRow("no application") << deviceWith([](sim::Options &o) { o.noApplication = true; })
                                    << QByteArray("appver") << std::string("NOAPP") << 0;
}

void TestModemQueries::textAndIntegerQueries()
{
    QFETCH(sim::Options, device);
    QFETCH(QByteArray, command);
    QFETCH(std::string, expectedText);
    QFETCH(int, expectedInt);
    QVERIFY(link.startWithDevice(device));

    QCOMPARE(link.transceiver().modemQueryText(command.toStdString()).answer, expectedText);
    QCOMPARE(leadingInteger(link.transceiver().modemQuery(command.toStdString(), false).answer), expectedInt);

    const sim::Transcript &transcript = link.sim.device->transcript();
    QCOMPARE(transcript.countReceived(withoutLineEnd(modemCommand(command, '2')).toStdString()), 1);
    QCOMPARE(transcript.countReceived(withoutLineEnd(modemCommand(command, '1')).toStdString()), 1);
}

// Writes travel as one field with their commas escaped and ",0" after them;
// reads name the setting in quotes.
void TestModemQueries::nvSettingRoundTrip_data()
{
    QTest::addColumn<QByteArray>("write");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<bool>("textReply");
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("stored");
    QTest::addColumn<int>("readAsInt");

    QTest::newRow("integer setting") << QByteArray("nvseti \"TXPOWER\"^2c5^2c3^2c1^2c2,0")
                                     << QByteArray("nvgeti \"TXPOWER\"") << false << std::string("TXPOWER")
                                     << std::string("5") << 5;
    QTest::newRow("text setting") << QByteArray("nvsets \"SHIPNAME\"^2c\"SEA BIRD\"^2c0^2c0^2c0,0")
                                  << QByteArray("nvgets \"SHIPNAME\"") << true << std::string("SHIPNAME")
                                  << std::string("SEA BIRD") << 0;
    QTest::newRow("text that begins with a number")
        << QByteArray("nvsets \"UNITS\"^2c\"12 knots\"^2c0^2c0^2c0,0") << QByteArray("nvgets \"UNITS\"") << true
        << std::string("UNITS") << std::string("12 knots") << 12;
    // The answer then carries an empty text field: still an answer.
    QTest::newRow("empty text setting") << QByteArray("nvsets \"CALLSIGN\"^2c\"\"^2c0^2c0^2c0,0")
                                        << QByteArray("nvgets \"CALLSIGN\"") << true << std::string("CALLSIGN")
                                        << std::string() << 0;
}

void TestModemQueries::nvSettingRoundTrip()
{
    QFETCH(QByteArray, write);
    QFETCH(QByteArray, read);
    QFETCH(bool, textReply);
    QFETCH(std::string, name);
    QFETCH(std::string, stored);
    QFETCH(int, readAsInt);
    QVERIFY(link.startWithDevice());

    // The modem acknowledges a write with the answer "0".
    const ExchangeResult written = link.transceiver().modemQuery(write.toStdString(), false);
    QVERIFY(written.ok);
    QCOMPARE(written.answer, std::string("0"));
    std::string value;
    QVERIFY(link.sim.device->nvValue(name, value));
    QCOMPARE(value, stored);

    const ExchangeResult readBack = link.transceiver().modemQuery(read.toStdString(), textReply);
    QVERIFY(readBack.ok);
    QCOMPARE(readBack.answer, stored);
    QCOMPARE(leadingInteger(link.transceiver().modemQuery(read.toStdString(), false).answer), readAsInt);

    const sim::Transcript &transcript = link.sim.device->transcript();
    QVERIFY(transcript.received(withoutLineEnd(modemCommand(write, '1')).toStdString()));
    QVERIFY(transcript.received(withoutLineEnd(modemCommand(read, textReply ? '2' : '1')).toStdString()));
}

// A supplier that re-keys its modems sets the value in the settings: it is what
// reaches the wire (the device keyed so answers), and the log still masks it.
void TestModemQueries::configuredAccessValueReachesTheWire()
{
    {
        QSettings settings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater"));
        settings.setValue(QStringLiteral("modem/accessValue"), QStringLiteral("0x0BADC0DE"));
    }
    QVERIFY(link.startWithDevice(deviceWith([](sim::Options &o) { o.accessValue = "0x0BADC0DE"; })));
    const int logBefore = link.logSize();

    QCOMPARE(link.transceiver().modemQueryText("appver").answer, std::string("140201.01.02.03"));

    const QByteArray onTheWire = sentence("PQVM,0,3,0x0BADC0DE,2,appver,0");
    const sim::Transcript &transcript = link.sim.device->transcript();
    QVERIFY2(transcript.received(withoutLineEnd(onTheWire).toStdString()), transcript.text().c_str());
    QVERIFY(!transcript.hasEvent("wrong access value"));
    QCOMPARE(link.logSince(logBefore),
             (QStringList { QStringLiteral("Command: ") + loggedSentence(onTheWire, "0x0BADC0DE"),
                            QStringLiteral("Response: 140201.01.02.03") }));
    QVERIFY(!link.sim.logFile().contains("0BADC0DE"));
}

void TestModemQueries::readResponseOnRawLine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("laterBytes");
    QTest::addColumn<int>("laterMs");
    QTest::addColumn<bool>("expectedOk");
    QTest::addColumn<std::string>("expectedAnswer");

    // What each single line means is the answer classifier's (its own table);
    // these rows are about the reading loop: lines before the answer, lines that
    // come later or in pieces.
    const QByteArray greeting = "UUUUUUUU\r\n";
    QTest::newRow("answer") << kVersionAnswer << QByteArray() << 0 << true << std::string("1.02");
    QTest::newRow("greeting line, then answer")
        << greeting + kVersionAnswer << QByteArray() << 0 << true << std::string("1.02");
    QTest::newRow("greeting, answer 1 s later") << greeting << kVersionAnswer << 1000 << true << std::string("1.02");
    QTest::newRow("greeting, then give-up")
        << greeting + modemAnswer("256", "") << QByteArray() << 0 << false << std::string();
    QTest::newRow("lines that are not the answer are read past") << sentence("GPTXT,255,3,0,WRONG,0")
            + "$PQVM,255,3,0,WRONG,0*00\r\n" + modemAnswer("100", "WRONG") + "#~noise\r\n"
            + kVersionAnswer << QByteArray() << 0 << true << std::string("1.02");
    QTest::newRow("answer split across two writes")
        << kVersionAnswer.left(9) << kVersionAnswer.mid(9) << 300 << true << std::string("1.02");
}

void TestModemQueries::readResponseOnRawLine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, laterBytes);
    QFETCH(int, laterMs);
    QFETCH(bool, expectedOk);
    QFETCH(std::string, expectedAnswer);
    PtyPeer peer;
    QVERIFY(peer.ok());
    link.waits.responseWindow = std::chrono::milliseconds(kLongWindowMs);
    QVERIFY(link.startWithoutDevice(QString::fromStdString(peer.path)));
    QVERIFY(link.transceiver().openPort().ok);
    QVERIFY(peer.send(bytes));
    if (!laterBytes.isEmpty())
        peer.sendLater(laterBytes, laterMs);
    const int logBefore = link.logSize();

    QElapsedTimer elapsed;
    elapsed.start();
    const ExchangeResult response = link.transceiver().readResponse();
    QCOMPARE(response.ok, expectedOk);
    QCOMPARE(response.answer, expectedAnswer);
    if (!expectedOk)
        QCOMPARE(response.reason, std::string("the modem gave up on the command"));
    // Each case ends on an answer or a give-up: none may wait out the window.
    QVERIFY2(elapsed.elapsed() < kLongWindowMs - kSlackMs, QByteArray::number(elapsed.elapsed()).constData());
    QCOMPARE(link.logSince(logBefore),
             QStringList { QStringLiteral("Response: ") + QString::fromStdString(expectedAnswer) });
}

// After detection the port stays open; a later exchange uses it as it is even
// when the application port's name has changed meanwhile.
void TestModemQueries::openPortIsUsedWhateverItsName()
{
    QVERIFY(link.startWithDevice());
    Transceiver &transceiver = link.transceiver();
    QVERIFY(transceiver.openPort().ok);
    transceiver.setApplicationPortName(link.sim.workDir.filePath(QStringLiteral("no-such-port")));

    QCOMPARE(transceiver.modemQueryText("appver").answer, std::string("140201.01.02.03"));
    for (const QString &message : link.logMessages())
        QVERIFY2(!message.startsWith(QStringLiteral("Port open failed")), qPrintable(message));
}

// A port that is there but cannot be opened is the usual cause of "no device"
// with the device plugged in: its reason reaches the log, once per port.
void TestModemQueries::unopenablePortSendsNothingAndIsLoggedOnce()
{
    QVERIFY(link.startWithoutDevice(QString()));
    Transceiver &transceiver = link.transceiver();
    const QString firstPath = link.scratch.filePath(QStringLiteral("ttyGONE0"));
    const QString secondPath = link.scratch.filePath(QStringLiteral("ttyGONE1"));
    const int logBefore = link.logSize();

    for (const QString &path : { firstPath, firstPath, secondPath }) {
        transceiver.setApplicationPortName(path);
        const ExchangeResult query = transceiver.modemQuery("appver", true);
        QVERIFY(!query.ok);
        QVERIFY(query.answer.empty());
        QVERIFY2(QString::fromStdString(query.reason).startsWith(QStringLiteral("the port ") + path
                                                                  + QStringLiteral(" cannot be opened: ")),
                 query.reason.c_str());
        QVERIFY(transceiver.modemQueryText("appver").answer.empty());
        QVERIFY(!transceiver.port().isOpen());
    }

    const QStringList logged = link.logSince(logBefore);
    QCOMPARE(logged.size(), 2);
    for (int i = 0; i < logged.size(); ++i) {
        const QString prefix
            = QStringLiteral("Port open failed: ") + (i == 0 ? firstPath : secondPath) + QStringLiteral(": ");
        QVERIFY2(logged.at(i).startsWith(prefix), qPrintable(logged.at(i)));
        QVERIFY2(logged.at(i).size() > prefix.size(), "the system's reason is missing");
    }
}

void TestModemQueries::sendModemCommandFramesAndLogs_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("replyKind");
    QTest::addColumn<char>("digit");

    QTest::newRow("text reply") << QByteArray("appver") << true << '2';
    QTest::newRow("integer reply, escaped commas")
        << QByteArray("nvseti \"TXPOWER\"^2c5^2c3^2c1^2c2,0") << false << '1';
    QTest::newRow("blanks and quotes kept") << QByteArray("nvgets \"SHIP NAME\"") << true << '2';
}

void TestModemQueries::sendModemCommandFramesAndLogs()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, replyKind);
    QFETCH(char, digit);
    PtyPeer peer;
    QVERIFY(peer.ok());
    QVERIFY(link.startWithoutDevice(QString::fromStdString(peer.path)));
    QVERIFY(link.transceiver().openPort().ok);
    const int logBefore = link.logSize();

    QVERIFY(link.transceiver().sendModemCommand(command.toStdString(), replyKind).ok);

    const QByteArray expected = modemCommand(command, digit);
    QCOMPARE(peer.receive(expected.size() + 1, 1000), expected);
    QCOMPARE(link.logSince(logBefore),
             QStringList { QStringLiteral("Command: ") + loggedModemCommand(command, digit) });
}

void TestModemQueries::sendStringDeliversBytesUnchanged_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QByteArray everyByte;
    for (int value = 0; value < 256; ++value)
        everyByte.append(char(value));
    QByteArray long2k;
    for (int i = 0; i < 2048; ++i)
        long2k.append(char('A' + i % 26));

    QTest::newRow("sentence with CR LF") << QByteArray("$PQVM,UPD,4*6F\r\n");
    QTest::newRow("every byte value") << everyByte;
    QTest::newRow("2048 characters") << long2k;
    QTest::newRow("nothing") << QByteArray();
}

void TestModemQueries::sendStringDeliversBytesUnchanged()
{
    QFETCH(QByteArray, bytes);
    PtyPeer peer;
    QVERIFY(peer.ok());
    QVERIFY(link.startWithoutDevice(QString::fromStdString(peer.path)));
    QVERIFY(link.transceiver().openPort().ok);

    QVERIFY(link.transceiver().sendString(bytes.toStdString()).ok);

    QCOMPARE(peer.receive(bytes.size(), 3000), bytes);
    QCOMPARE(peer.receive(1, 1000), QByteArray()); // nothing added
}

void TestModemQueries::sendStringOnClosedPortReturns()
{
    QVERIFY(link.startWithoutDevice(link.scratch.filePath(QStringLiteral("ttyGONE0"))));
    QElapsedTimer elapsed;
    elapsed.start();
    const ExchangeResult sent = link.transceiver().sendString(std::string(4096, 'U'));
    // A wait of even a millisecond after each byte would take over 4 s.
    QVERIFY2(elapsed.elapsed() < kSlackMs, QByteArray::number(elapsed.elapsed()).constData());
    QVERIFY(!link.transceiver().port().isOpen());
    QVERIFY(!sent.ok);
    QVERIFY2(QString::fromStdString(sent.reason).endsWith(QStringLiteral(" is not open: nothing could be written")),
             sent.reason.c_str());
}

// A device that stops reading leaves the output queue full: each write would
// wait the port's whole time-out, tens of seconds for one sentence.
void TestModemQueries::sendStringBoundedWhenDeviceStopsReading()
{
    PtyPeer peer;
    QVERIFY(peer.ok());
    QVERIFY(link.startWithoutDevice(QString::fromStdString(peer.path)));
    QVERIFY(link.transceiver().openPort().ok);
    QVERIFY(fillLineToDevice(peer.slaveFd()));
    const std::string sentence = modemCommand("appver", '1').toStdString();
    QVERIFY(sentence.size() * link.transceiver().port().settings().timeoutMs > 5 * kSendStringBoundMs);

    QElapsedTimer elapsed;
    elapsed.start();
    const ExchangeResult sent = link.transceiver().sendString(sentence);

    QVERIFY2(elapsed.elapsed() < kSendStringBoundMs + kSlackMs, QByteArray::number(elapsed.elapsed()).constData());
    QVERIFY(!sent.ok);
    QVERIFY2(QString::fromStdString(sent.reason).contains(QStringLiteral(" bytes written within 2000 ms")),
             sent.reason.c_str());
}


// The window paints from the idle hook only. Exchanges that follow each other
// at once, each answered within one slice of the port's wait (the read-backs of
// the modem's settings), must still let it run between them: five of them in a
// row would otherwise hold the window for as long as all five take.
void TestModemQueries::windowPaintsBetweenExchanges_data()
{
    QTest::addColumn<int>("answerDelayMs");
    QTest::newRow("answers at once") << 0;
    QTest::newRow("answers within a slice, as the modem's read-backs") << 30;
}

void TestModemQueries::windowPaintsBetweenExchanges()
{
    QFETCH(int, answerDelayMs);
    QVERIFY(link.startWithDevice(deviceWith([&](sim::Options &o) {
        o.heartbeatMs = 0;
        o.answerDelayMs = answerDelayMs;
    })));
    idleRuns = 0;
    idleRunsAtSentenceStart.clear();
    idle::setHook(countIdleRun);
    wiretap::setHook(noteSentenceStart);

    constexpr int kExchanges = 5;
    for (int i = 0; i < kExchanges; ++i)
        QVERIFY(link.transceiver().modemQuery("appver", true).ok);
    wiretap::setHook(nullptr);
    idle::setHook(nullptr);

    QCOMPARE(int(idleRunsAtSentenceStart.size()), kExchanges);
    for (int i = 1; i < kExchanges; ++i) {
        QVERIFY2(idleRunsAtSentenceStart[size_t(i)] > idleRunsAtSentenceStart[size_t(i - 1)],
                 qPrintable(QStringLiteral("no idle run between exchange %1 and %2").arg(i).arg(i + 1)));
    }
}

QTEST_GUILESS_MAIN(TestModemQueries)
#include "test_modemqueries.moc"
