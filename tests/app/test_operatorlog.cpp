#include "app/operatorlog.h"

#include <QtTest>

#include <unistd.h>

class TestOperatorLog : public QObject
{
    Q_OBJECT

private slots:
    void charText_data();
    void charText();
    void timestampLayout();
    void filePathJoinsTempDirAndName();
    void appendsAcrossCalls();
    void refusesSymbolicLink();
    void refusesFileOfAnotherUser();
    void writesWhileAnotherReaderHoldsTheFile();
};

void TestOperatorLog::charText_data()
{
    QTest::addColumn<char>("byte");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("letter") << 'A' << QByteArray("A");
    QTest::newRow("control character 6") << char(6) << QByteArray("0x6");
    QTest::newRow("space") << ' ' << QByteArray(" ");
    QTest::newRow("tilde") << '~' << QByteArray("~");
    QTest::newRow("delete") << char(0x7F) << QByteArray("0x7f");
    QTest::newRow("NUL") << char(0) << QByteArray("0x0");
    QTest::newRow("byte 0x80") << char(0x80) << QByteArray("0x80");
    QTest::newRow("byte 0xff") << char(0xFF) << QByteArray("0xff");
}

void TestOperatorLog::charText()
{
    QFETCH(char, byte);
    QFETCH(QByteArray, shown);
    QCOMPARE(operatorlog::charText(byte), shown);
}

void TestOperatorLog::timestampLayout()
{
    const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 2, 41));
    const QByteArray stamp = operatorlog::timestamp(when);
    const QByteArray month = QLocale::system().toString(when, QStringLiteral("MMM")).toUtf8();
    QCOMPARE(stamp, QByteArray("07 ") + month + QByteArray(" 2026 - 09:05:02.041 : "));
}

void TestOperatorLog::filePathJoinsTempDirAndName()
{
    const QString path = QDir::fromNativeSeparators(operatorlog::filePath());
    QCOMPARE(path, QDir::tempPath() + QStringLiteral("/marvanelog.txt"));
}

void TestOperatorLog::appendsAcrossCalls()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("marvanelog.txt"));
    QVERIFY(operatorlog::appendToFile(path, "first\r\n"));
    QVERIFY(operatorlog::appendToFile(path, "second\r\n"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("first\r\nsecond\r\n"));
}

void TestOperatorLog::refusesSymbolicLink()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("victim"));
    const QString link = dir.filePath(QStringLiteral("marvanelog.txt"));
    {
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("precious");
    }
    QVERIFY(QFile::link(target, link));
    QVERIFY(!operatorlog::appendToFile(link, "line\r\n"));
    QFile victim(target);
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("precious"));
}

void TestOperatorLog::refusesFileOfAnotherUser()
{
    if (geteuid() != 0)
        QSKIP("needs root to give the file to another user");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("marvanelog.txt"));
    {
        QFile planted(path);
        QVERIFY(planted.open(QIODevice::WriteOnly));
    }
    QCOMPARE(chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    QVERIFY(!operatorlog::appendToFile(path, "line\r\n"));
    QCOMPARE(QFileInfo(path).size(), 0);
}

void TestOperatorLog::writesWhileAnotherReaderHoldsTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("marvanelog.txt"));
    QVERIFY(operatorlog::appendToFile(path, "one\r\n"));
    QFile reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    QVERIFY(operatorlog::appendToFile(path, "two\r\n"));
    QCOMPARE(reader.readAll(), QByteArray("one\r\ntwo\r\n"));
}

QTEST_APPLESS_MAIN(TestOperatorLog)
#include "test_operatorlog.moc"
