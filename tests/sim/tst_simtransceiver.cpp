// The simulated transceiver seen from the updater's side of the pseudo-terminal,
// through plain POSIX calls. Sentences, checksums, blocks and CRCs are made
// here by the test's own code, never by the device's.
#include "sim/transceiver.h"
#include "simtestport.h"

namespace {

using namespace simtest;

// When the transcript first shows a line the device sent that contains part; -1 if never.
qint64 sentAtMs(const sim::Transcript &transcript, const std::string &part)
{
    // Entries are walked in the order the transcript holds them, so the first matching line the
    // device sent wins; received lines and events are skipped even when their text contains part.
    for (const sim::Entry &entry : transcript.entries()) {
        if (entry.kind == sim::EntryKind::TxLine && entry.text.find(part) != std::string::npos)
            return entry.atMs;
    }
    // Callers check for -1 before subtracting, so a line that never went out cannot pass as an
    // early one.
    return -1;
}

// Milliseconds a line of the given speed needs for the bytes, 8N1: ten bits a byte.
qint64 lineTimeMs(qint64 bytes, int baud)
{
    // baud must be nonzero; integer division truncates, e.g. a 37-byte sentence at 300 baud is
    // 37*10*1000/300 = 1233 ms. The product stays far inside qint64 for any size these tests use.
    return bytes * 10 * 1000 / baud;
}

} // namespace

// QtTest runs each private slot below as a test case, and a slot ending in _data fills the rows
// that the slot of the same name without it is run once for.
class SimTransceiverTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs one request with the body its single answer must carry between "$" and the
    // checksum.
    void answers_data();
    void answers();
    void ignoredLines_data();
    void ignoredLines();
    void nvRoundTrip_data();
    void nvRoundTrip();
    // Reset and its silence have no row table and run once.
    void resetSilenceThenHeartbeat();
    void greeting_data();
    void greeting();
    void modemImageTransfer_data();
    void modemImageTransfer();
    void fileAnnouncement_data();
    void fileAnnouncement();
    void fileTransferGivenUp();
    // The two rows differ only in whether the module sends lines while it waits.
    void fileNeverAskedFor_data();
    void fileNeverAskedFor();
    void refusedThenAccepted();
    void linePacesSentences();
    void linePacesFileTransfer();
    void wirelessImageInstall();
    void moduleResets_data();
    void moduleResets();
    void closeMidTransfer();
    void silentDevice();
    void knobsChangedWhileRunning();
    void garbageAroundAnswers();
    void portReopened();
    // Runs last in declaration order and starts and stops devices without ever opening a port.
    void manyDevices();
};

void SimTransceiverTest::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answerBody");

    // Unknown commands, unknown settings and malformed writes all get the same 256 answer with an
    // empty value, not silence.
    QTest::newRow("application version") << modemCommand("appver") << QByteArray("PQVM,255,0,0,140201.01.02.03,0");
    QTest::newRow("unknown command") << modemCommand("frobnicate") << QByteArray("PQVM,256,0,0,,0");
    QTest::newRow("unknown setting") << modemCommand("nvgeti \"NOPE\"", '1') << QByteArray("PQVM,256,0,0,,0");
    QTest::newRow("malformed setting") << nvWrite("nvseti \"N\",1,2") << QByteArray("PQVM,256,0,0,,0");
    // The wireless query is written out whole with its checksum rather than built by modemCommand.
    QTest::newRow("wireless version") << QByteArray("$PQVM,EPV,Q,1,,,*39\r\n")
                                      << QByteArray("PQVM,EPV,R,1,S,180300.01.00.00,0");
}

void SimTransceiverTest::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answerBody);

    sim::Transceiver device(quickOptions());
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(port.write(request));
    // readLine hands back the line without its line end, which is why the comparison below only
    // strips the two checksum digits.
    const QByteArray line = port.readLine(2000);
    QVERIFY2(isValidSentence(line), line.constData());
    // Dropping the last two characters removes the checksum digits, so the body is compared
    // exactly while isValidSentence above vouches for the checksum itself.
    QCOMPARE(line.left(line.size() - 2), "$" + answerBody + "*");
}

void SimTransceiverTest::ignoredLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reason");

    QByteArray badChecksum = modemCommand("appver");
    // The third byte from the end is the last checksum digit, before "\r\n"; it is swapped between
    // '0' and '1', so the new digit always differs from the old one and the sum no longer matches.
    badChecksum[badChecksum.size() - 3] = badChecksum[badChecksum.size() - 3] == '0' ? '1' : '0';
    QTest::newRow("checksum digit changed") << badChecksum << QByteArray("bad checksum");
    // Same sentence with the hex digits in lower case, which the device must reject for their case
    // even if the value would match.
    QTest::newRow("lower-case checksum digits")
        << QByteArray("$PQVM,0,3,0x6D31A9C4,2,appver,0*2c\r\n") << QByteArray("upper-case");
    // The access value is one more than the one the valid rows use, so only that field makes the
    // line wrong.
    QTest::newRow("wrong access value") << modemCommand("appver", '2', "0x6D31A9C5")
                                        << QByteArray("wrong access value 0x6D31A9C5");
    QTest::newRow("garbage") << QByteArray("hello\r\n") << QByteArray("not a sentence");
    // A well-formed sentence with a good checksum whose modem command lacks its last field, so it
    // fails on layout, not on checksum.
    QTest::newRow("modem command without its closing field")
        << sentence("PQVM,0,3,0x6D31A9C4,2,appver") << QByteArray("unknown sentence");
}

void SimTransceiverTest::ignoredLines()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reason);

    sim::Transceiver device(quickOptions());
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(port.write(line));
    // Waits for any ignore event first, so the reason check below does not race the device's
    // parsing.
    QVERIFY(device.transcript().waitForEvent("ignored: ", 2000));
    QVERIFY2(device.transcript().hasEvent(reason.toStdString()), device.transcript().text().c_str());
    // The device must still log the line as received before ignoring it; trimming matches the
    // transcript's text without the line end.
    QVERIFY(device.transcript().received(line.trimmed().toStdString()));
    // An ignored line gets no answer at all, not even an error sentence.
    QCOMPARE(port.readFor(200), QByteArray());
}

void SimTransceiverTest::nvRoundTrip_data()
{
    QTest::addColumn<QByteArray>("write");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("value");

    // The integer write carries extra trailing fields after the value; only the value comes back
    // on read.
    QTest::newRow("integer") << nvWrite("nvseti \"TXPWR\",5,3,1,2") << modemCommand("nvgeti \"TXPWR\"", '1')
                             << QByteArray("5");
    // A hexadecimal value is stored as a number and read back in decimal, 0x1F giving 31.
    QTest::newRow("hexadecimal integer") << nvWrite("nvseti \"MASK\",0x1F,0,0,0")
                                         << modemCommand("nvgeti \"MASK\"", '1') << QByteArray("31");
    QTest::newRow("text") << nvWrite("nvsets \"SHIP\",\"SEA WITCH\",1,0,2") << modemCommand("nvgets \"SHIP\"")
                          << QByteArray("SEA WITCH");
    // A line with its own "cfg: " prefix before the set command is still taken as a text write.
    QTest::newRow("text of a configuration line with its own prefix")
        << nvWrite("cfg: nvsets \"CALL\",\"AB12\",1,0,2") << modemCommand("nvgets \"CALL\"") << QByteArray("AB12");
}

void SimTransceiverTest::nvRoundTrip()
{
    QFETCH(QByteArray, write);
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, value);

    sim::Transceiver device(quickOptions());
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(port.write(write));
    const QByteArray stored = port.readLine(2000);
    QVERIFY2(isValidSentence(stored), stored.constData());
    // Every accepted write answers 255 with value 0 before the read is sent, so the read cannot
    // overtake the write.
    QVERIFY(stored.startsWith("$PQVM,255,0,0,0,0*"));
    QVERIFY(port.write(read));
    const QByteArray answer = port.readLine(2000);
    QVERIFY2(isValidSentence(answer), answer.constData());
    // The read answer carries the stored value in its fifth field, bare, with no quotes even for
    // text.
    QCOMPARE(answer.left(answer.size() - 2), "$PQVM,255,0,0," + value + ",0*");
}

// After "reset" the modem says nothing, answers nothing, then shows itself again.
void SimTransceiverTest::resetSilenceThenHeartbeat()
{
    sim::Options options = quickOptions();
    // A fast heartbeat makes the return after the silence show up quickly, and 600 ms of silence
    // leaves room for the 250 ms quiet check below.
    options.heartbeatMs = 100;
    options.resetSilenceMs = 600;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    // Waiting for a heartbeat first proves the application is up before the reset is sent.
    QVERIFY(!port.readUntil("!AIVDO", 1000).isEmpty());

    QVERIFY(port.write(modemCommand("reset", '1')));
    QVERIFY(device.transcript().waitForEvent("reset", 1000));
    // Drains whatever was already buffered so the quiet check that follows only sees what the
    // device sends after the reset.
    port.readFor(50); // a heartbeat that was already on its way
    QVERIFY(port.write(modemCommand("appver")));
    // The query sent during the silence gets nothing back within 250 ms, well inside the 600 ms
    // silence.
    QCOMPARE(port.readFor(250), QByteArray());
    QVERIFY(device.transcript().waitForEvent("reset done", 1000));
    const QByteArray back = port.readLine(1000);
    QVERIFY2(isValidSentence(back), back.constData());
    // The first line after the reset is a heartbeat, not the late answer to the query.
    QVERIFY(back.startsWith("!AIVDO"));
    QVERIFY(device.transcript().hasEvent("ignored: resetting"));
    // The query sent during the silence is dropped for good, not queued and answered after the
    // reset.
    QVERIFY(!device.transcript().sent("PQVM,255"));
}

void SimTransceiverTest::greeting_data()
{
    QTest::addColumn<bool>("noApplication");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<int>("bursts");
    // When expected is empty the greeting is only checked to contain run, since its length depends
    // on how long the device keeps greeting.
    QTest::addColumn<QByteArray>("expected"); // what the whole greeting holds; empty: at least the run below
    QTest::addColumn<QByteArray>("run");

    QTest::newRow("after the boot command") << false << QByteArray() << 0 << QByteArray() << QByteArray("UUUU");
    QTest::newRow("without application") << true << QByteArray() << 0 << QByteArray() << QByteArray("UUUUUUUU");
    // A custom pattern with one burst makes the whole greeting exactly "UU".
    QTest::newRow("greeting cut short") << false << QByteArray("UU") << 1 << QByteArray("UU") << QByteArray("UU");
}

// The bootloader greets without line ends, stops at the "U" answer and asks for
// the image with "C".
void SimTransceiverTest::greeting()
{
    QFETCH(bool, noApplication);
    QFETCH(QByteArray, pattern);
    QFETCH(int, bursts);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, run);

    sim::Options options = quickOptions();
    options.noApplication = noApplication;
    options.greetingPattern = pattern.toStdString();
    options.greetingBursts = bursts;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    if (!noApplication)
        QVERIFY(port.write(modemCommand("bootcmd 0xB00D0001", '0')));
    // Sentences are not answers, even one with a "U" in it.
    QVERIFY(port.write(modemCommand("appver") + "$PQVM,UPD,4*6F\r\n"));
    // The greeting has no line ends, so it is read for a fixed time instead of by line.
    const QByteArray greeting = port.readFor(300);
    QVERIFY2(greeting.contains(run), greeting.constData());
    // Every byte heard is a "U": the two sentences below produced no answer.
    QVERIFY(greeting.count('U') == greeting.size());
    if (!expected.isEmpty())
        QCOMPARE(greeting, expected);
    // Exactly two ignore events: one for the appver query and one for the UPD sentence, both
    // refused in bootloader mode; the bootcmd line is not counted among them.
    QCOMPARE(device.transcript().count(sim::EntryKind::Event, "ignored: bootloader"), 2);
    QCOMPARE(device.mode(), sim::Mode::Bootloader);

    QVERIFY(port.write("U"));
    // After a single "U" from the updater the device must send "C" to ask for the image, which
    // moves it to the transfer mode checked next.
    QVERIFY(!port.readUntil("C", 1000).isEmpty());
    QVERIFY(device.transcript().hasEvent("greeting answered"));
    QCOMPARE(device.mode(), sim::Mode::ModemTransfer);
}

void SimTransceiverTest::modemImageTransfer_data()
{
    QTest::addColumn<int>("nakFirst");
    QTest::addColumn<int>("corruptBlock");
    QTest::addColumn<int>("dropBlock");
    QTest::addColumn<int>("expectedNaks");

    QTest::newRow("clean") << 0 << 0 << 0 << 0;
    // Refusing the first copy of each block costs one NAK per block; a 2500-byte image fills three
    // 1024-byte blocks, hence 3.
    QTest::newRow("first copy of every block refused") << 1 << 0 << 0 << 3;
    // Corrupting the second arrival hits one block once, so one NAK; dropping bytes from the first
    // arrival likewise costs one.
    QTest::newRow("second arrival corrupted") << 0 << 2 << 0 << 1;
    QTest::newRow("first arrival loses bytes") << 0 << 0 << 1 << 1;
}

void SimTransceiverTest::modemImageTransfer()
{
    QFETCH(int, nakFirst);
    QFETCH(int, corruptBlock);
    QFETCH(int, dropBlock);
    QFETCH(int, expectedNaks);

    sim::Options options = quickOptions();
    options.nakFirstTries = nakFirst;
    options.corruptBlock = corruptBlock;
    options.dropBytesBlock = dropBlock;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(port.write(modemCommand("bootcmd 0xB00D0001", '0')));
    QVERIFY(!port.readUntil("UUUU", 1000).isEmpty());
    QVERIFY(port.write("U"));
    QVERIFY(!port.readUntil("C", 1000).isEmpty());

    // 2500 bytes of image with the version text the device later reports, not a multiple of the
    // block size, so the last block carries padding.
    const QByteArray image = testImage("140201.01.02.09", 2500);
    const SendResult sent = sendFile(port, image);
    QVERIFY2(sent.complete, device.transcript().text().c_str());
    QCOMPARE(sent.naks, expectedNaks);
    // 2500 bytes rounded up to three whole 1024-byte blocks is 3072, which the device reports
    // including padding.
    QVERIFY(device.transcript().waitForEvent("image received 3072 bytes", 1000));
    // The stored image is the sent one filled up to 3072 bytes with 0x1A, the XMODEM padding byte.
    QCOMPARE(QByteArray::fromStdString(device.modemImage()), image.leftJustified(3072, char(0x1A)));
    QCOMPARE(QByteArray::fromStdString(device.modemImageWithoutPadding()), image);

    QVERIFY(port.write(modemCommand("appver")));
    const QByteArray answer = port.readLine(2000);
    // After the transfer the device runs the new image and reports its version in the appver
    // answer.
    QVERIFY(answer.startsWith("$PQVM,255,0,0,140201.01.02.09,0*"));
}

void SimTransceiverTest::fileAnnouncement_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QByteArray>("announcement");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("fileSize");
    // Names are compared as raw bytes, so the UTF-8 row must come back unchanged rather than
    // re-encoded.
    QTest::addColumn<QByteArray>("name"); // as the device records it, byte for byte

    const QByteArray net("/cfg/net.cfg");
    // The escapes are the UTF-8 bytes of a name with German umlauts and sharp s.
    const QByteArray umlauts("/cfg/bild-\xC3\xA4\xC3\xB6\xC3\xBC-\xC3\x9F.cfg");
    QTest::newRow("accepted") << false << sentence("PQVM,FTS,1500," + net) << QByteArray("$PQVM,FTA,1*78") << 1500
                              << net;
    QTest::newRow("UTF-8 name accepted and kept as sent")
        << false << sentence("PQVM,FTS,1500," + umlauts) << QByteArray("$PQVM,FTA,1*78") << 1500 << umlauts;
    QTest::newRow("refused by the module")
        << true << sentence("PQVM,FTS,1500," + net) << QByteArray("$PQVM,FTA,0*79") << 0 << net;
    // Each malformed row ends with fileSize 0, so the test stops after the refusal.
    QTest::newRow("size not a number") << false << sentence("PQVM,FTS,12a," + net) << QByteArray("$PQVM,FTA,0*79") << 0
                                       << net;
    // 4294967296 is 2^32, one past the largest 32-bit size, and is refused.
    QTest::newRow("size beyond 32 bits") << false << sentence("PQVM,FTS,4294967296," + net)
                                         << QByteArray("$PQVM,FTA,0*79") << 0 << net;
    QTest::newRow("no name") << false << sentence("PQVM,FTS,10,") << QByteArray("$PQVM,FTA,0*79") << 0 << QByteArray();
    // A comma splits the sentence into more fields, so the name is refused; the device still
    // records the text after the size whole.
    QTest::newRow("comma in the name") << false << sentence("PQVM,FTS,10,/cfg/a,b.cfg") << QByteArray("$PQVM,FTA,0*79")
                                       << 0 << QByteArray("/cfg/a,b.cfg");
}

// An accepted file is asked for with "C", received and kept at its announced
// size under the name it was announced with.
void SimTransceiverTest::fileAnnouncement()
{
    QFETCH(bool, refuse);
    QFETCH(QByteArray, announcement);
    QFETCH(QByteArray, answer);
    QFETCH(int, fileSize);
    QFETCH(QByteArray, name);

    sim::Options options = quickOptions();
    options.refuseFiles = refuse;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    // A leading line end before the announcement must not disturb its parsing.
    QVERIFY(port.write("\r\n" + announcement));
    QCOMPARE(port.readLine(2000), answer);
    const std::vector<std::string> names = device.announcedNames();
    // Every announcement is recorded once, refused and malformed ones included.
    QCOMPARE(int(names.size()), 1);
    QCOMPARE(QByteArray::fromStdString(names.front()), name);
    if (fileSize == 0) {
        // After a refusal the device sends nothing more, in particular no "C".
        QCOMPARE(port.readFor(200), QByteArray());
        return;
    }
    QVERIFY(port.write("\r\n")); // the updater's line end after starting its sender
    // The device asks for the file only after the line end the updater sends when its sender
    // starts.
    QCOMPARE(port.readByte(1000), int('C'));
    const QByteArray content = testImage("ignored", fileSize);
    QVERIFY(sendFile(port, content).complete);
    // The event carries the announced size of 1500, not the 2048 bytes two 1024-byte blocks hold,
    // so padding is cut to the announced size.
    QVERIFY(device.transcript().waitForEvent("file " + name.toStdString() + " received 1500 bytes", 1000));
    const std::map<std::string, std::string> files = device.files();
    QCOMPARE(int(files.size()), 1);
    QCOMPARE(QByteArray::fromStdString(files.begin()->first), name);
    QCOMPARE(QByteArray::fromStdString(files.begin()->second), content);
    // Once the file is in, the device is back in application mode.
    QCOMPARE(device.mode(), sim::Mode::Application);
}

// A sender that never comes: "C" a few times, then the module listens again.
void SimTransceiverTest::fileTransferGivenUp()
{
    sim::Options options = quickOptions();
    // Three start requests 50 ms apart finish well within the 2000 ms waited for below.
    options.transferStartRepeatMs = 50;
    options.transferStartTries = 3;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(port.write(sentence("PQVM,FTS,10,/cfg/a.cfg")));
    // Reads the acceptance line that comes before the start requests.
    QVERIFY(!port.readLine(1000).isEmpty());
    QVERIFY(device.transcript().waitForEvent("no block after 3 start requests", 2000));
    // The three "C" bytes are still buffered; exactly three came, with nothing after the give-up.
    QCOMPARE(port.readFor(100), QByteArray("CCC"));
    QVERIFY(port.write(modemCommand("appver")));
    // After giving up the device answers queries again.
    QVERIFY(port.readLine(1000).startsWith("$PQVM,255,"));
}

void SimTransceiverTest::fileNeverAskedFor_data()
{
    QTest::addColumn<int>("chatterMs");

    QTest::newRow("silent module") << 0;
    QTest::newRow("module chatters lines") << 30;
}

// The module accepts, then never sends "C": the updater's sender must end on
// its own. It gives up after its usual start periods and listens again.
void SimTransceiverTest::fileNeverAskedFor()
{
    QFETCH(int, chatterMs);

    sim::Options options = quickOptions();
    options.fileStartNever = true;
    options.fileChatterMs = chatterMs;
    // Three start periods of 400 ms each are 1200 ms, well within the 5000 ms waited for.
    options.transferStartRepeatMs = 400;
    options.transferStartTries = 3;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(port.write(sentence("PQVM,FTS,10,/cfg/a.cfg")));
    QVERIFY(device.transcript().waitForEvent("file /cfg/a.cfg never asked for, given up after 3 start periods", 5000));
    // Everything the device sent is still buffered, so a short read collects the acceptance and
    // any chatter together.
    const QByteArray heard = port.readFor(300);

    QVERIFY2(!heard.contains('C'), heard.constData());
    // The acceptance line is 16 bytes with its line end, which is where the chatter starts.
    QVERIFY(heard.startsWith("$PQVM,FTA,1*78\r\n"));
    // Only the number of parts matters; a trailing empty piece after the last line end is counted
    // too.
    const QList<QByteArray> chatter = heard.mid(16).split('\n');
    if (chatterMs == 0) {
        // A silent module sends nothing beyond the acceptance.
        QCOMPARE(heard.size(), 16);
    } else {
        // The module talked all through its wait, in whole lines.
        QVERIFY2(chatter.size() > 5, heard.constData());
        // The chatter ends on a line end, so the device never stopped mid-line when it gave up.
        QVERIFY(heard.endsWith("\r\n"));
        QVERIFY(heard.contains("!AIVDO,"));
    }
    QVERIFY(port.write(modemCommand("appver")));
    // After giving up the module answers queries again.
    QVERIFY(port.readLine(1000).startsWith("$PQVM,255,"));
}

// Refusal first, acceptance a little later in the same announcement window,
// then the file is asked for and taken.
void SimTransceiverTest::refusedThenAccepted()
{
    // The delay between refusal and acceptance; readLine waits for the second answer up to 3000
    // ms, well past it.
    constexpr int kSecondThoughtMs = 800;
    sim::Options options = quickOptions();
    options.refuseThenAcceptMs = kSecondThoughtMs;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(port.write(sentence("PQVM,FTS,1500,/cfg/net.cfg")));

    QCOMPARE(port.readLine(2000), QByteArray("$PQVM,FTA,0*79"));
    QCOMPARE(port.readLine(3000), QByteArray("$PQVM,FTA,1*78"));
    // The "C" comes only after the late acceptance, not after the refusal.
    QCOMPARE(port.readByte(2000), int('C'));
    const QByteArray content = testImage("ignored", 1500);
    QVERIFY(sendFile(port, content).complete);
    QVERIFY(device.transcript().waitForEvent("file /cfg/net.cfg received 1500 bytes", 1000));
    const qint64 refusedAt = sentAtMs(device.transcript(), "PQVM,FTA,0");
    const qint64 acceptedAt = sentAtMs(device.transcript(), "PQVM,FTA,1");
    QVERIFY(refusedAt >= 0);
    // Only half the delay is required, allowing for timer slack; both times come from the device's
    // transcript, not from the test's reads.
    QVERIFY2(acceptedAt - refusedAt >= kSecondThoughtMs / 2, device.transcript().text().c_str());
}

// At 300 baud a sentence of 37 characters takes over a second each way: the
// query is taken in no faster than the line brings it, the answer let out no
// faster than it leaves.
void SimTransceiverTest::linePacesSentences()
{
    constexpr int kBaud = 300;
    sim::Options options = quickOptions();
    // At 300 baud both directions are paced, so the round trip takes well over a second.
    options.lineRate = kBaud;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    const QByteArray query = modemCommand("appver");
    QElapsedTimer clock;
    clock.start();
    QVERIFY(port.write(query));
    // readUntil keeps the line end, so the answer's size counted below includes it.
    const QByteArray answer = port.readUntil("\r\n", 20000);
    const qint64 tookMs = clock.elapsed();

    QVERIFY(answer.startsWith("$PQVM,255,0,0,140201.01.02.03,0*"));
    // Query and answer sizes add, since the answer leaves only after the whole query has come in.
    const qint64 lineMs = lineTimeMs(query.size() + answer.size(), kBaud);
    // 80% of the line time allows for the two ends' timer granularity, e.g. 2466 ms of line needs
    // at least 1972 ms.
    QVERIFY2(tookMs >= lineMs * 8 / 10, qPrintable(QStringLiteral("%1 ms for %2 ms of line").arg(tookMs).arg(lineMs)));
    // The upper bound only catches a hang; ten seconds beyond the line time is generous.
    QVERIFY2(tookMs < lineMs + 10000, qPrintable(QStringLiteral("%1 ms").arg(tookMs)));
}

// A file at 9600 baud: every block takes its line time, so the transfer is as
// slow as on the device and a progress bar moves at the device's pace.
void SimTransceiverTest::linePacesFileTransfer()
{
    constexpr int kBaud = 9600;
    sim::Options options = quickOptions();
    options.lineRate = kBaud;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    // 3000 bytes fill three 1024-byte blocks.
    QVERIFY(port.write(sentence("PQVM,FTS,3000,/cfg/net.cfg")));
    QVERIFY(port.readLine(5000).startsWith("$PQVM,FTA,1*"));
    QCOMPARE(port.readByte(2000), int('C'));

    QElapsedTimer clock;
    clock.start();
    const SendResult sent = sendFile(port, testImage("ignored", 3000));
    const qint64 tookMs = clock.elapsed();

    QVERIFY2(sent.complete, device.transcript().text().c_str());
    QCOMPARE(sent.naks, 0);
    // An XMODEM-1K block is 1024 data bytes plus start byte, block number, its complement and a
    // two-byte CRC, 1029 in all; 3092 bytes at 9600 baud make 3220 ms.
    const qint64 lineMs = lineTimeMs(3 * 1029 + 1 + 4, kBaud); // three blocks and EOT in, four ACKs out
    QVERIFY2(tookMs >= lineMs * 8 / 10, qPrintable(QStringLiteral("%1 ms for %2 ms of line").arg(tookMs).arg(lineMs)));
    QVERIFY2(tookMs < lineMs + 10000, qPrintable(QStringLiteral("%1 ms").arg(tookMs)));
}

void SimTransceiverTest::wirelessImageInstall()
{
    sim::Transceiver device(quickOptions());
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    // Asking to install before any image arrived only logs that none was received.
    QVERIFY(port.write(QByteArray("$PQVM,UPD,0,180300*4D\r\n")));
    QVERIFY(device.transcript().waitForEvent("UPD 0 180300: no image received", 1000));

    const QByteArray image = testImage("180300.02.00.00", 3000);
    // A file under /upd/ named after the module holds the wireless image to install.
    QVERIFY(port.write(sentence("PQVM,FTS,3000,/upd/180300")));
    QVERIFY(port.readLine(1000).startsWith("$PQVM,FTA,1*"));
    QCOMPARE(port.readByte(1000), int('C'));
    QVERIFY(sendFile(port, image).complete);
    // The same install request after the file went in now installs it.
    QVERIFY(port.write(QByteArray("$PQVM,UPD,0,180300*4D\r\n")));
    QVERIFY(device.transcript().waitForEvent("wireless version 180300.02.00.00", 1000));
    QVERIFY(port.write(QByteArray("$PQVM,EPV,Q,1,,,*39\r\n")));
    // The wireless version query now reports the version carried in the received image.
    QVERIFY(port.readLine(1000).startsWith("$PQVM,EPV,R,1,S,180300.02.00.00,0*"));
}

void SimTransceiverTest::moduleResets_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("event");

    QTest::newRow("network module") << QByteArray("$PQVM,UPD,5*6E\r\n") << QByteArray("UPD 5: network module reset");
    QTest::newRow("application module") << QByteArray("$PQVM,UPD,4*6F\r\n")
                                        << QByteArray("UPD 4: application module reset");
}

void SimTransceiverTest::moduleResets()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, event);

    sim::Transceiver device(quickOptions());
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(port.write(line));
    QVERIFY(device.transcript().waitForEvent(event.toStdString(), 1000));
    // A module reset is logged but produces no answer on the line.
    QCOMPARE(port.readFor(100), QByteArray());
}

// The device "unplugged" mid-transfer: the updater's port must fail at once.
void SimTransceiverTest::closeMidTransfer()
{
    sim::Options options = quickOptions();
    // The port is closed by the device after its first received block; no application sends the
    // device straight into its greeting.
    options.closeAfterBlocks = 1;
    options.noApplication = true;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    // Without an application the greeting runs without a boot command, eight "U" long.
    QVERIFY(!port.readUntil("UUUUUUUU", 1000).isEmpty());
    QVERIFY(port.write("U"));
    QVERIFY(!port.readUntil("C", 1000).isEmpty());
    // One block carrying a few bytes is enough to reach the close.
    QVERIFY(port.write(xmodemBlock(1, "first")));
    QVERIFY(device.transcript().waitForEvent("port closed after 1 blocks", 1000));
    // The updater's side must see the hang-up within a second, not just silence.
    QVERIFY(port.hungUp(1000));
    QCOMPARE(device.mode(), sim::Mode::Closed);
}

void SimTransceiverTest::silentDevice()
{
    sim::Options options = quickOptions();
    options.silent = true;
    // A 50 ms heartbeat would show up within the 300 ms read if silence did not also stop
    // heartbeats.
    options.heartbeatMs = 50;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(port.write(modemCommand("appver")));
    QCOMPARE(port.readFor(300), QByteArray());
    QVERIFY(device.transcript().hasEvent("ignored: silent"));

    // configure changes options on the running device; the next query is answered without a
    // restart.
    device.configure([](sim::Options &knobs) { knobs.silent = false; });
    QVERIFY(port.write(modemCommand("appver")));
    QVERIFY(!port.readUntil("$PQVM,255,", 1000).isEmpty());
}

// A late answer and a new version, both set while the device runs.
void SimTransceiverTest::knobsChangedWhileRunning()
{
    sim::Transceiver device(quickOptions());
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    // Both changes apply to the running device and the very next query.
    device.configure([](sim::Options &knobs) {
        knobs.answerDelayMs = 400;
        knobs.appVersion = "150201.01.00.00";
    });
    QVERIFY(port.write(modemCommand("appver")));
    // Nothing within 200 ms of the 400 ms delay.
    QCOMPARE(port.readFor(200), QByteArray());
    QVERIFY(port.readLine(1000).startsWith("$PQVM,255,0,0,150201.01.00.00,0*"));
    // The device's reported version follows the changed option.
    QCOMPARE(QByteArray::fromStdString(device.appVersion()), QByteArray("150201.01.00.00"));
}

// Junk before and after the answer; the answer itself stays intact.
void SimTransceiverTest::garbageAroundAnswers()
{
    sim::Options options = quickOptions();
    options.garbage = true;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    for (int i = 0; i < 5; ++i) {
        QVERIFY(port.write(modemCommand("appver")));
        // readUntil skips the junk before the answer; the answer must arrive with checksum and
        // line end intact.
        QVERIFY(!port.readUntil("$PQVM,255,0,0,140201.01.02.03,0*1C\r\n", 1000).isEmpty());
    }
    const QByteArray rest = port.readFor(100);
    // At least one run of junk per answer went out, as raw bytes, not as lines.
    QVERIFY(device.transcript().count(sim::EntryKind::TxBytes, "junk") >= 5);
    // Junk never contains another answer: exactly one per query.
    QCOMPARE(device.transcript().countSent("PQVM,255"), 5);
    // The junk after the last answer holds no run of eight "U".
    QVERIFY(!rest.contains("UUUUUUUU"));
}

// The updater closes and reopens its port between steps: the device must
// still be there, and must not have gone deaf.
void SimTransceiverTest::portReopened()
{
    sim::Transceiver device(quickOptions());
    QVERIFY(device.start());
    TestPort port;
    for (int round = 0; round < 3; ++round) {
        QVERIFY(port.open(device.devicePath()));
        QVERIFY(port.write(modemCommand("appver")));
        QVERIFY(port.readLine(1000).startsWith("$PQVM,255,"));
        // Closing and reopening the same TestPort reuses it for each round.
        port.close();
        // A short pause between close and open, as the updater might leave.
        QTest::qWait(20);
    }
    // All three queries reached the device, one per round.
    QCOMPARE(device.transcript().countReceived("appver"), 3);
}

void SimTransceiverTest::manyDevices()
{
    for (int i = 0; i < 20; ++i) {
        sim::Transceiver device(quickOptions());
        QVERIFY(device.start());
        // A second start on a running device fails.
        QVERIFY(!device.start());
        // The device path can be read and written while the device runs.
        QVERIFY(access(device.devicePath().c_str(), R_OK | W_OK) == 0);
        device.stop();
        // stop leaves the device not running, ready to be destroyed.
        QVERIFY(!device.isRunning());
    }
    sim::Transceiver neverStarted;
    // Stopping a default-built device that never started must be harmless.
    neverStarted.stop();
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(SimTransceiverTest)
#include "tst_simtransceiver.moc"
