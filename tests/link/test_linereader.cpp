// The device's lines read a piece at a time: noise without a line end in front
// of an answer must not hide the answer, and no sentence may be read twice.

#include "link/devicewaits.h"
#include "link/serialport.h"
#include "tests/devicelink/testsentences.h"
#include "tests/support/ptypeer.h"

#include <QtTest>

using linktest::sentence;

class TestLineReader : public QObject
{
    Q_OBJECT

private slots:
    void sentencesAreReadWholeAndOnce_data();
    void sentencesAreReadWholeAndOnce();
};

void TestLineReader::sentencesAreReadWholeAndOnce_data()
{
    QTest::addColumn<QByteArray>("body"); // of the sentence to find
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("sentences");

    const QByteArray version = "PQVM,255,0,0,140201.01.02.03,0";
    const QByteArray answer = sentence(version);
    QTest::newRow("a sentence alone") << version << answer << 1;
    QTest::newRow("10 kB of noise without a line end, then the sentence")
        << version << QByteArray(10000, 'x') + answer << 1;
    // The pieces are 79 characters: the sentence starts in one and ends in the next.
    QTest::newRow("the sentence cut between two pieces") << version << QByteArray(60, 'x') + answer << 1;
    QTest::newRow("noise holding dollar signs before it")
        << version << QByteArray("$$$x$") + QByteArray(200, '$') + answer << 1;
    QTest::newRow("a whole sentence at a piece's end, its line end in the next")
        << version << QByteArray(79 - (answer.size() - 2), 'x') + answer << 1;
    QTest::newRow("two sentences on one line")
        << version << linktest::withoutLineEnd(answer) + QByteArray(30, 'y') + answer << 2;
    QTest::newRow("only noise") << version << QByteArray(500, 'z') + "\r\n" << 0;
    // A text setting read back may hold a "!", which also starts a sentence
    // (another talker's): the cut is kept from the "$" before it.
    const QByteArray shout = "PQVM,255,0,0,AHOY!,0";
    QTest::newRow("a \"!\" inside the sentence that is cut") << shout << QByteArray(60, 'x') + sentence(shout) << 1;
}

void TestLineReader::sentencesAreReadWholeAndOnce()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, bytes);
    QFETCH(int, sentences);
    PtyPeer device;
    QVERIFY(device.ok());
    cSerialPort port(device.path);
    port.setFlowControl(FLOW_OFF);
    port.setTimeout(200);
    QVERIFY(port.open(ReadWrite | Unbuffered));
    QVERIFY(device.send(bytes));

    // Each whole sentence must stand whole in exactly one of the texts handed over.
    const QByteArray whole = linktest::withoutLineEnd(sentence(body));
    LineReader reader;
    int found = 0;
    for (int silentReads = 0; silentReads < 3;) {
        const QByteArray text = QByteArray::fromStdString(reader.next(port));
        silentReads = text.isEmpty() ? silentReads + 1 : 0;
        found += int(text.count(whole));
    }
    QCOMPARE(found, sentences);
}

QTEST_GUILESS_MAIN(TestLineReader)
#include "test_linereader.moc"
