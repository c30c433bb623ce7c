/*
 * Tests how pagehtml builds the rich text of a wizard page. The fixed fragments are pinned by
 * length, one whole page is compared character for character, and the other tests look only at how
 * a page ends or whether a text appears. compose takes seven texts: the first three become a large
 * centred title and two left-aligned paragraphs, and the last four, a button name and hint and
 * then a second button name and hint, make the closing "Click" line. Empty texts leave their parts
 * out, as the busy page shows.
 */
#include "tests/support/testprogram.h"
#include "wizard/pagehtml.h"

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
    // The exact lengths catch any edit to the fixed markup, even a single space.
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

// A whole page with a Next button, written out as the information pane has
// always shown it.
void TestPageHtml::pageWithButtonsEndsTheDocument()
{
    // clang-format off
    static const char expected[] =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">"
        "                         <html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">"
        "                         p, li { white-space: pre-wrap; }"
        "                         </style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; font-weight:400; font-style:normal;\">"
        "                         <p align=\"center\" style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:16pt;\">T</span></p>"
        "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:6pt;\"> </span></p>"
        "                                           <p align=\"left\" style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:10pt;\">S</span></p>"
        "<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:6pt;\"> </span></p>"
        "                                           <p align=\"left\" style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:10pt;\">I</span></p>"
        "\n<p align=\"center\" style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:10pt;\">__________________________________</span></p>"
        "                        <p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:6pt;\"> </span></p>"
        "                        <p align=\"center\" style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;\"><span style=\" font-size:10pt;\">Click  </span><span style=\" font-size:10pt; font-weight:600;\">Next </span><span style=\" font-size:10pt;\">to continue.</span></p></body></html>";
    // clang-format on
    const QString html
        = pagehtml::compose(QStringLiteral("T"), QStringLiteral("S"), QStringLiteral("I"), QStringLiteral("Next"),
                            QStringLiteral("to continue."), QString(), QString());
    // The page runs: head, title, spacer, second text, spacer, information, then a line feed, the
    // rule of underscores, a spacer and the Click line. "Click" is followed by two spaces, and
    // each button name by one space.
    QCOMPARE(html, QString::fromLatin1(expected));
}

void TestPageHtml::busyPageEndsAfterInformation()
{
    const QString html
        = pagehtml::compose(QStringLiteral("Resetting modem"), QStringLiteral("The modem will be restarted"),
                            QStringLiteral("Please wait...."), QString(), QString(), QString(), QString());
    // Without a button the page stops right after the information paragraph: no rule, no Click
    // line, and no closing body or html tags.
    QVERIFY(html.endsWith(QStringLiteral("Please wait....</span></p>")));
    // An empty button name is what leaves the Click line out.
    QVERIFY(!html.contains(QStringLiteral("Click")));
}

void TestPageHtml::retryFollowsNextHint()
{
    const QString html
        = pagehtml::compose(QStringLiteral("No AIS device found"), QString(), QString(), QStringLiteral("Cancel"),
                            QStringLiteral("to abort or "), QStringLiteral("Retry"), QStringLiteral("to try again."));
    // The second button and its hint follow the first hint inside the same closing paragraph, and
    // only then are the body and the document closed.
    QVERIFY(html.endsWith(QStringLiteral("Cancel </span><span style=\" font-size:10pt;\">to abort or </span>"
                                         "Retry </span><span style=\" font-size:10pt;\">to try again.</span>"
                                         "</p></body></html>")));
}

void TestPageHtml::textIsInsertedAsItStands()
{
    // The information text here is itself markup.
    const QString bold = QStringLiteral("<span style=\" font-weight:600;\">IMPORTANT</span>");
    const QString html = pagehtml::compose(QString(), QString(), bold, QString(), QString(), QString(), QString());
    // Texts are put in as they stand, not escaped, so markup in a text stays markup in the page.
    QVERIFY(html.contains(bold));
}

AIS_TEST_CLASS(TestPageHtml)
#include "test_pagehtml.moc"
