#include "app/pagehtml.h"

#include <QtTest>

class TestPageHtml : public QObject
{
    Q_OBJECT

private slots:
    void fragmentLengths_data();
    void fragmentLengths();
    void pageWithButtonsEndsTheDocument();
    void busyPageEndsAfterInformation();
    void retryFollowsNextHint();
    void textIsInsertedAsItStands();
};

void TestPageHtml::fragmentLengths_data()
{
    QTest::addColumn<QString>("fragment");
    QTest::addColumn<int>("length");
    QTest::newRow("head") << pagehtml::head() << 577;
    QTest::newRow("separator") << pagehtml::separator() << 367;
    QTest::newRow("instruction start") << pagehtml::instructionStart() << 647;
}

void TestPageHtml::fragmentLengths()
{
    QFETCH(QString, fragment);
    QFETCH(int, length);
    QCOMPARE(fragment.size(), length);
}

void TestPageHtml::pageWithButtonsEndsTheDocument()
{
    const QString html = pagehtml::compose(QStringLiteral("T"), QStringLiteral("S"), QStringLiteral("I"),
                                           QStringLiteral("Next"), QStringLiteral("to continue."), QString(), QString());
    const QString expected = pagehtml::head() + QStringLiteral("T</span></p>") + pagehtml::separator()
        + QStringLiteral("S</span></p>") + pagehtml::separator() + QStringLiteral("I</span></p>")
        + pagehtml::instructionStart() + QStringLiteral("Next </span><span style=\" font-size:10pt;\">to continue.</span>")
        + QStringLiteral("</p></body></html>");
    QCOMPARE(html, expected);
}

void TestPageHtml::busyPageEndsAfterInformation()
{
    const QString html = pagehtml::compose(QStringLiteral("Resetting modem"), QStringLiteral("The modem will be restarted"),
                                           QStringLiteral("Please wait...."), QString(), QString(), QString(), QString());
    QVERIFY(html.endsWith(QStringLiteral("Please wait....</span></p>")));
    QVERIFY(!html.contains(QStringLiteral("Click")));
}

void TestPageHtml::retryFollowsNextHint()
{
    const QString html = pagehtml::compose(QStringLiteral("No AIS device found"), QString(), QString(),
                                           QStringLiteral("Cancel"), QStringLiteral("to abort or "),
                                           QStringLiteral("Retry"), QStringLiteral("to try again."));
    QVERIFY(html.endsWith(QStringLiteral("Cancel </span><span style=\" font-size:10pt;\">to abort or </span>"
                                         "Retry </span><span style=\" font-size:10pt;\">to try again.</span>"
                                         "</p></body></html>")));
}

void TestPageHtml::textIsInsertedAsItStands()
{
    const QString bold = QStringLiteral("<span style=\" font-weight:600;\">IMPORTANT</span>");
    const QString html = pagehtml::compose(QString(), QString(), bold, QString(), QString(), QString(), QString());
    QVERIFY(html.contains(bold));
}

QTEST_APPLESS_MAIN(TestPageHtml)
#include "test_pagehtml.moc"
