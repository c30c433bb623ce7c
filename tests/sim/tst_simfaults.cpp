// The simulated transceiver's faults, seen from the updater's side of the
// pseudo-terminal: a device that vanishes at a named moment (and may come back
// on a new terminal), what it keeps when a transfer is cut off, line faults on
// the blocks, a modem that never comes back from its reset, and garbage before
// its answers. Sentences and blocks are the test's own (simtestport.h).
#include "sim/transceiver.h"
#include "simtestport.h"

#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

using namespace simtest;

const QByteArray kBootCommand = modemCommand("bootcmd 0xB00D0001", '0');
const QByteArray kReset = modemCommand("reset", '1');
const QByteArray kAppver = modemCommand("appver");
const QByteArray kAnswerPrefix = "$PQVM,255,0,0,";
// Longer than any single wait of the device with quickOptions(), also on a loaded machine.
constexpr int kWaitMs = 5000;

QByteArray announcement(int size, const QByteArray &name = "/cfg/net.cfg")
{
    return sentence("PQVM,FTS," + QByteArray::number(size) + "," + name);
}

bool handshake(TestPort &port, bool sendBootCommand)
{
    if (sendBootCommand && !port.write(kBootCommand))
        return false;
    return !port.readUntil("UUUU", kWaitMs).isEmpty() && port.write("U") && !port.readUntil("C", kWaitMs).isEmpty();
}

// The file is accepted and asked for with "C".
bool announce(TestPort &port, int size)
{
    return port.write(announcement(size)) && port.readLine(kWaitMs).startsWith("$PQVM,FTA,1*")
        && port.readByte(kWaitMs) == 'C';
}

QString linkTarget(const QString &link)
{
    return QFileInfo(link).symLinkTarget();
}

bool isLink(const QString &path)
{
    struct stat info
    {
    };
    return lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Entries of a kind after the first event that contains `part`.
int countAfterEvent(const sim::Transcript &transcript, const std::string &part, sim::EntryKind kind)
{
    bool after = false;
    int count = 0;
    for (const sim::Entry &entry : transcript.entries()) {
        if (after && entry.kind == kind)
            count += entry.repeat;
        after = after || (entry.kind == sim::EntryKind::Event && entry.text.find(part) != std::string::npos);
    }
    return count;
}

enum class LineFault { Corrupt, Drop, AckLost, AckGarbled, CancelAfterOne, FirstEotLost };

} // namespace

Q_DECLARE_METATYPE(sim::Vanish)
Q_DECLARE_METATYPE(LineFault)

class SimFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void vanishes_data();
    void vanishes();
    void comesBackOnItsLink();
    void cutModemImageLeavesTheBootloader_data();
    void cutModemImageLeavesTheBootloader();
    void cutFileLeavesWhatTheModuleHad_data();
    void cutFileLeavesWhatTheModuleHad();
    void lineFaultsOnTheBlocks_data();
    void lineFaultsOnTheBlocks();
    void resetThatNeverEnds();
    void garbageBeforeAnswers_data();
    void garbageBeforeAnswers();
};

void SimFaultsTest::vanishes_data()
{
    QTest::addColumn<sim::Vanish>("moment");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArrayList>("writes");
    QTest::addColumn<QByteArrayList>("expects"); // what comes back to each write first; empty: nothing awaited
    QTest::addColumn<QString>("event");

    using V = sim::Vanish;
    const QByteArray block1 = xmodemBlock(1, testImage("x", 1024));
    QTest::newRow("second line in application mode")
        << V::AfterLines << 2 << QByteArrayList { kAppver, kAppver } << QByteArrayList { kAnswerPrefix, "" }
        << "vanished after 2 lines in application mode";
    QTest::newRow("boot command") << V::OnBoot << 0 << QByteArrayList { kBootCommand } << QByteArrayList { "" }
                                  << "vanished on the boot command";
    QTest::newRow("first greeting") << V::InGreeting << 0 << QByteArrayList { kBootCommand } << QByteArrayList { "" }
                                    << "vanished during the greeting";
    QTest::newRow("greeting answered") << V::AfterModemBlocks << 0 << QByteArrayList { kBootCommand, "U" }
                                       << QByteArrayList { "UUUU", "" } << "vanished in the handshake";
    QTest::newRow("one block of the modem image")
        << V::AfterModemBlocks << 1 << QByteArrayList { kBootCommand, "U", block1 }
        << QByteArrayList { "UUUU", "C", "" } << "vanished after 1 blocks";
    QTest::newRow("file accepted") << V::AfterFileBlocks << 0 << QByteArrayList { announcement(3000) }
                                   << QByteArrayList { "$PQVM,FTA,1*" } << "vanished with the file accepted";
    QTest::newRow("one block of a file") << V::AfterFileBlocks << 1 << QByteArrayList { announcement(3000), "", block1 }
                                         << QByteArrayList { "$PQVM,FTA,1*", "C", "" } << "vanished after 1 blocks";
    QTest::newRow("reset command") << V::OnReset << 0 << QByteArrayList { kReset } << QByteArrayList { "" }
                                   << "vanished on the reset command";
    QTest::newRow("file announcement") << V::OnAnnouncement << 0 << QByteArrayList { announcement(3000) }
                                       << QByteArrayList { "" } << "vanished on a file announcement";
}

// The terminal goes at the moment named: the updater's end is hung up and the
// port's node is gone, so it cannot be opened again.
void SimFaultsTest::vanishes()
{
    QFETCH(sim::Vanish, moment);
    QFETCH(int, count);
    QFETCH(QByteArrayList, writes);
    QFETCH(QByteArrayList, expects);
    QFETCH(QString, event);
    sim::Options options = quickOptions();
    options.vanishAt = moment;
    options.vanishCount = count;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    const std::string path = device.devicePath();
    TestPort port;
    QVERIFY(port.open(path));

    for (int i = 0; i < writes.size(); ++i) {
        QVERIFY(writes.at(i).isEmpty() || port.write(writes.at(i)));
        if (!expects.at(i).isEmpty())
            QVERIFY2(!port.readUntil(expects.at(i), kWaitMs).isEmpty(), device.transcript().text().c_str());
    }
    QVERIFY2(device.transcript().waitForEvent(event.toStdString(), kWaitMs), device.transcript().text().c_str());
    QVERIFY(port.hungUp(kWaitMs));
    QCOMPARE(device.mode(), sim::Mode::Closed);
    QVERIFY(access(path.c_str(), F_OK) != 0);
    QCOMPARE(device.transcript().count(sim::EntryKind::Event, "vanished"), 1);
    // The line that was taken in at the moment is left unanswered.
    QCOMPARE(device.transcript().countSent("PQVM,255"), moment == sim::Vanish::AfterLines ? 1 : 0);
}

// Away, the link is gone as a pulled cable's port is; back, it leads to the new
// terminal, where the device has powered up again.
void SimFaultsTest::comesBackOnItsLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyAIS"));
    sim::Options options = quickOptions();
    options.vanishAt = sim::Vanish::OnReset;
    options.returnAfterMs = 1500;
    options.linkPath = link.toStdString();
    sim::Transceiver device(options);
    QVERIFY(device.start());
    const QString before = QString::fromStdString(device.devicePath());
    QCOMPARE(linkTarget(link), before);
    TestPort port;
    QVERIFY(port.open(link.toStdString()));
    QVERIFY(port.write(kReset));
    QVERIFY(port.hungUp(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(!isLink(link), 1000);

    QVERIFY(device.transcript().waitForEvent("back on ", kWaitMs));
    const QString after = QString::fromStdString(device.devicePath());
    QCOMPARE(linkTarget(link), after);
    const char *samePath = after == before ? "(the same path)" : "(a new path)";
    QVERIFY2(device.transcript().hasEvent(samePath), device.transcript().text().c_str());
    TestPort again;
    QVERIFY(again.open(link.toStdString()));
    QVERIFY(again.write(kAppver));
    QVERIFY(again.readLine(kWaitMs).startsWith(kAnswerPrefix + "140201.01.02.03,0*"));

    device.stop();
    QVERIFY(!isLink(link));
}

void SimFaultsTest::cutModemImageLeavesTheBootloader_data()
{
    QTest::addColumn<sim::Vanish>("moment");
    QTest::addColumn<int>("blocksBeforeCut"); // -1: cut before the handshake

    QTest::newRow("vanished on the boot command, back") << sim::Vanish::OnBoot << -1;
    QTest::newRow("vanished with the greeting answered, back") << sim::Vanish::AfterModemBlocks << 0;
    QTest::newRow("vanished after one block, back") << sim::Vanish::AfterModemBlocks << 1;
    QTest::newRow("updater gone after one block, device restarted") << sim::Vanish::Never << 1;
}

// A modem image cut off anywhere after the boot command leaves the modem in its
// bootloader: after a return or a restart it greets as a modem without
// application, and answers no "appver", until a whole image has come. Then it
// runs that image, also after the next restart.
void SimFaultsTest::cutModemImageLeavesTheBootloader()
{
    QFETCH(sim::Vanish, moment);
    QFETCH(int, blocksBeforeCut);
    sim::Options options = quickOptions();
    options.vanishAt = moment;
    options.vanishCount = blocksBeforeCut;
    options.returnAfterMs = 300;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    const QByteArray image = testImage("140201.01.02.09", 2500);
    {
        TestPort port;
        QVERIFY(port.open(device.devicePath()));
        QVERIFY(port.write(kBootCommand));
        if (blocksBeforeCut == 0)
            QVERIFY(!port.readUntil("UUUU", kWaitMs).isEmpty() && port.write("U"));
        if (blocksBeforeCut > 0) {
            QVERIFY(handshake(port, false));
            QVERIFY(port.write(xmodemBlock(1, image.left(1024))));
            // A device that vanishes right after its ACK may take it along.
            QVERIFY(device.transcript().waitForEvent("block 1 (1024 bytes) ACK", kWaitMs));
        }
        if (moment == sim::Vanish::Never) {
            port.close();
            device.stop();
            QVERIFY(device.start());
        } else {
            QVERIFY(device.transcript().waitForEvent("back on ", kWaitMs));
        }
    }
    QVERIFY(device.modemImage().empty());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(!port.readUntil("UUUUUUUU", kWaitMs).isEmpty());
    QVERIFY(port.write(kAppver));
    QVERIFY(device.transcript().waitForEvent("ignored: bootloader", kWaitMs));
    QVERIFY(handshake(port, false));
    QVERIFY(sendFile(port, image).complete);
    QVERIFY(device.transcript().waitForEvent("application version 140201.01.02.09", kWaitMs));
    QCOMPARE(QByteArray::fromStdString(device.modemImageWithoutPadding()), image);

    port.close();
    device.stop();
    QVERIFY(device.start());
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(port.write(kAppver));
    QVERIFY(port.readLine(kWaitMs).startsWith(kAnswerPrefix + "140201.01.02.09,0*"));
}

void SimFaultsTest::cutFileLeavesWhatTheModuleHad_data()
{
    QTest::addColumn<bool>("vanish"); // or: fewer bytes than announced, then EOT

    QTest::newRow("vanished after one block, back") << true;
    QTest::newRow("fewer bytes than announced") << false;
}

// A file the module did not get whole is never kept as if it were: the module
// keeps the file it had.
void SimFaultsTest::cutFileLeavesWhatTheModuleHad()
{
    QFETCH(bool, vanish);
    sim::Options options = quickOptions();
    sim::Transceiver device(options);
    QVERIFY(device.start());
    const QByteArray first = testImage("first", 1500);
    const QByteArray second = testImage("second", 3000);
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(announce(port, first.size()));
    QVERIFY(sendFile(port, first).complete);
    QVERIFY(device.transcript().waitForEvent("file /cfg/net.cfg received 1500 bytes", kWaitMs));

    device.configure([vanish](sim::Options &o) {
        o.vanishAt = vanish ? sim::Vanish::AfterFileBlocks : sim::Vanish::Never;
        o.vanishCount = 1;
        o.returnAfterMs = 300;
    });
    QVERIFY(announce(port, second.size()));
    if (vanish) {
        QVERIFY(port.write(xmodemBlock(1, second.left(1024))));
        QVERIFY(device.transcript().waitForEvent("back on ", kWaitMs));
    } else {
        QVERIFY(sendFile(port, second.left(1024)).complete);
        QVERIFY(
            device.transcript().waitForEvent("file /cfg/net.cfg incomplete, 1024 of 3000 bytes, discarded", kWaitMs));
    }
    std::string kept;
    QVERIFY(device.file("/cfg/net.cfg", kept));
    QCOMPARE(QByteArray::fromStdString(kept), first);
    QCOMPARE(int(device.files().size()), 1);
}

void SimFaultsTest::lineFaultsOnTheBlocks_data()
{
    QTest::addColumn<LineFault>("fault");
    QTest::addColumn<QByteArrayList>("writes");
    QTest::addColumn<QStringList>("events"); // the receiver's decision on each write
    // "?": one byte that is not ACK. A receiver that gives up goes back to its
    // bootloader, whose greeting may follow.
    QTest::addColumn<QByteArrayList>("replies");

    const QByteArray image = testImage("x", 2048);
    const QByteArray block1 = xmodemBlock(1, image.left(1024));
    const QByteArray block2 = xmodemBlock(2, image.mid(1024));
    const QByteArray eot(1, EOT);
    const QByteArray ack(1, ACK);
    const QByteArray can(2, char(0x18));
    QTest::newRow("a byte changed in every block")
        << LineFault::Corrupt << QByteArrayList { block1 } << QStringList { QStringLiteral("line quiet, NAK") }
        << QByteArrayList { QByteArray(1, NAK) };
    QTest::newRow("bytes lost from every block")
        << LineFault::Drop << QByteArrayList { block1 } << QStringList { QStringLiteral("block timed out after") }
        << QByteArrayList { QByteArray(1, NAK) };
    QTest::newRow("every ACK lost") << LineFault::AckLost << QByteArrayList { block1, eot }
                                    << QStringList { QStringLiteral("block 1 (1024 bytes) ACK lost"),
                                                     QStringLiteral("EOT, ACK lost") }
                                    << QByteArrayList { "", "" };
    QTest::newRow("every ACK garbled") << LineFault::AckGarbled << QByteArrayList { block1 }
                                       << QStringList { QStringLiteral("ACK garbled to 0x") } << QByteArrayList { "?" };
    QTest::newRow("receiver gives up after one block")
        << LineFault::CancelAfterOne << QByteArrayList { block1, block2 }
        << QStringList { QStringLiteral("block 1 (1024 bytes) ACK"), QStringLiteral("refused after 1 blocks") }
        << QByteArrayList { ack, can };
    QTest::newRow("first EOT lost") << LineFault::FirstEotLost << QByteArrayList { block1, eot, eot }
                                    << QStringList { QStringLiteral("block 1 (1024 bytes) ACK"),
                                                     QStringLiteral("EOT lost on the line"),
                                                     QStringLiteral("EOT, ACK") }
                                    << QByteArrayList { ack, "", ack };
}

// The knobs reach the receiver behind the terminal: each write meets its fault.
void SimFaultsTest::lineFaultsOnTheBlocks()
{
    QFETCH(LineFault, fault);
    QFETCH(QByteArrayList, writes);
    QFETCH(QStringList, events);
    QFETCH(QByteArrayList, replies);
    sim::Options options = quickOptions();
    options.noApplication = true;
    options.corruptRate = fault == LineFault::Corrupt ? 1 : 0;
    options.dropRate = fault == LineFault::Drop ? 1 : 0;
    options.ackLostRate = fault == LineFault::AckLost ? 1 : 0;
    options.ackGarbledRate = fault == LineFault::AckGarbled ? 1 : 0;
    options.cancelAfterBlocks = fault == LineFault::CancelAfterOne ? 1 : 0;
    options.eotLost = fault == LineFault::FirstEotLost ? 1 : 0;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(handshake(port, false));

    const sim::Transcript &transcript = device.transcript();
    for (int i = 0; i < writes.size(); ++i) {
        const std::string event = events.at(i).toStdString();
        const int before = transcript.count(sim::EntryKind::Event, event);
        QVERIFY(port.write(writes.at(i)));
        QVERIFY2(transcript.waitFor(sim::EntryKind::Event, event, kWaitMs, before + 1), transcript.text().c_str());
        // The reply leaves before the decision is noted: what is there now is all of it.
        const QByteArray reply = port.readFor(100);
        if (replies.at(i) == "?") {
            QVERIFY2(reply.size() == 1 && reply[0] != ACK, reply.toHex().constData());
            continue;
        }
        QCOMPARE(reply.left(replies.at(i).size()).toHex(), replies.at(i).toHex());
        const QByteArray greeting = reply.mid(replies.at(i).size());
        QVERIFY2(greeting.count('U') == greeting.size(), reply.toHex().constData());
    }
}

// After "reset" the modem says nothing and answers nothing, seconds past its
// usual silence, until the device is restarted.
void SimFaultsTest::resetThatNeverEnds()
{
    sim::Options options = quickOptions();
    options.heartbeatMs = 100;
    options.resetSilenceMs = 300;
    options.resetNeverEnds = true;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(!port.readUntil("!AIVDO", kWaitMs).isEmpty());
    QVERIFY(port.write(kReset));
    QVERIFY(device.transcript().waitForEvent("reset never ends", kWaitMs));
    QTest::qWait(1500);
    QVERIFY(port.write(kAppver));
    QVERIFY(device.transcript().waitForEvent("ignored: resetting", kWaitMs));
    QTest::qWait(1000);
    QCOMPARE(countAfterEvent(device.transcript(), "reset never ends", sim::EntryKind::TxLine), 0);
    QCOMPARE(device.mode(), sim::Mode::Resetting);

    port.close();
    device.stop();
    QVERIFY(device.start());
    QVERIFY(port.open(device.devicePath()));
    QVERIFY(port.write(kAppver));
    QVERIFY(!port.readUntil(kAnswerPrefix, kWaitMs).isEmpty());
}

void SimFaultsTest::garbageBeforeAnswers_data()
{
    QTest::addColumn<int>("longLineBytes");
    QTest::addColumn<bool>("binaryNoise");
    QTest::addColumn<int>("minBytes");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<int>("lineFeeds");

    QTest::newRow("10 kB with no line end") << 10240 << false << 10240 << 10240 << 0;
    QTest::newRow("a line of random bytes") << 0 << true << 18 << 66 << 1;
}

// The garbage comes before the answer, which itself stays whole.
void SimFaultsTest::garbageBeforeAnswers()
{
    QFETCH(int, longLineBytes);
    QFETCH(bool, binaryNoise);
    QFETCH(int, minBytes);
    QFETCH(int, maxBytes);
    QFETCH(int, lineFeeds);
    sim::Options options = quickOptions();
    options.longLineBytes = longLineBytes;
    options.binaryNoise = binaryNoise;
    sim::Transceiver device(options);
    QVERIFY(device.start());
    TestPort port;
    QVERIFY(port.open(device.devicePath()));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(port.write(kAppver));
        const QByteArray received = port.readUntil(kAnswerPrefix + "140201.01.02.03,0*1C\r\n", kWaitMs);
        QVERIFY(!received.isEmpty());
        const QByteArray garbage = received.left(received.indexOf(kAnswerPrefix));
        QVERIFY2(garbage.size() >= minBytes && garbage.size() <= maxBytes, qPrintable(QString::number(garbage.size())));
        QCOMPARE(int(garbage.count('\n')), lineFeeds);
        QVERIFY(lineFeeds == 0 || garbage.endsWith("\r\n"));
        QVERIFY(!garbage.contains('U'));
    }
}

QTEST_GUILESS_MAIN(SimFaultsTest)
#include "tst_simfaults.moc"
