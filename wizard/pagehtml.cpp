/*
 * Builds a wizard page's rich-text HTML from fixed fragments. head() opens the document with a
 * centred 16pt title paragraph, separator() starts each following left-aligned 10pt paragraph, and
 * paragraphEnd() closes one. compose() joins title, subtitle and information, then adds an
 * instruction line with Next's text and hint, and Retry's only when retryText is set. Fragments
 * returned by reference are built once, on first use. A busy page (empty nextText) returns before
 * documentEnd().
 */
#include "pagehtml.h"

namespace pagehtml {
namespace {

QString spaces(int count)
{
    return QString(count, QLatin1Char(' '));
}

const QString kParagraphStyle = QStringLiteral(
    "margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;");

QString centredParagraph(const char *fontSize)
{
    // Opens both a paragraph and a span, so paragraphEnd(), which closes the span and then the
    // paragraph, must follow the inserted text.
    return QStringLiteral("<p align=\"center\" style=\" ") + kParagraphStyle + QStringLiteral("\"><span style=\" font-size:")
        + QLatin1String(fontSize) + QStringLiteral(";\">");
}

QString spacerParagraph()
{
    // A complete paragraph holding one 6pt space, giving a small vertical gap.
    return QStringLiteral("<p style=\" ") + kParagraphStyle
        + QStringLiteral("\"><span style=\" font-size:6pt;\"> </span></p>");
}

} // namespace

const QString &head()
{
    static const QString text
        = QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">")
        + spaces(25) + QStringLiteral("<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">")
        + spaces(25) + QStringLiteral("p, li { white-space: pre-wrap; }") + spaces(25)
        + QStringLiteral("</style></head><body style=\" font-family:'MS Shell Dlg 2'; font-size:8.25pt; "
                         "font-weight:400; font-style:normal;\">")
        + spaces(25) + centredParagraph("16pt");
    return text;
}

const QString &paragraphEnd()
{
    static const QString text = QStringLiteral("</span></p>");
    return text;
}

const QString &leftParagraphStart()
{
    static const QString text = QStringLiteral("<p align=\"left\" style=\" ") + kParagraphStyle
        + QStringLiteral("\"><span style=\" font-size:10pt;\">");
    return text;
}

QString paragraphBreak()
{
    // Ends the sentence with a period, then opens a fresh left-aligned 10pt paragraph; the
    // caller's later paragraphEnd() closes it.
    return QStringLiteral(".\n") + leftParagraphStart();
}

QString plain(const QString &text)
{
    // Escapes HTML's special characters, so names such as file names show as literal text.
    return text.toHtmlEscaped();
}

QString importantNote(const QString &text)
{
    // The text goes in unescaped, in bold (weight 600).
    return QStringLiteral("<span style=\" font-weight:600;\">") + text + QStringLiteral("</span>");
}

const QString &separator()
{
    // Built once, on first use, and kept for the life of the process.
    static const QString text = spacerParagraph() + spaces(43) + leftParagraphStart();
    return text;
}

const QString &instructionStart()
{
    // A 34-underscore rule and a spacer, then "Click " and an opened bold span; Next's text lands
    // in it and hintStart() closes it.
    static const QString text = QStringLiteral("\n") + centredParagraph("10pt") + QString(34, QLatin1Char('_'))
        + paragraphEnd() + spaces(24) + spacerParagraph() + spaces(24) + centredParagraph("10pt")
        + QStringLiteral("Click  </span><span style=\" font-size:10pt; font-weight:600;\">");
    return text;
}

const QString &hintStart()
{
    static const QString text = QStringLiteral(" </span><span style=\" font-size:10pt;\">");
    return text;
}

const QString &hintEnd()
{
    static const QString text = QStringLiteral("</span>");
    return text;
}

const QString &documentEnd()
{
    static const QString text = QStringLiteral("</p></body></html>");
    return text;
}

QString compose(const QString &title, const QString &subtitle, const QString &information, const QString &nextText,
                const QString &nextHint, const QString &retryText, const QString &retryHint)
{
    QString html = head() + title + paragraphEnd();
    html += separator() + subtitle + paragraphEnd();
    html += separator() + information + paragraphEnd();
    // A busy page shows no instruction line.
    if (nextText.isEmpty())
        return html;
    html += instructionStart() + nextText + hintStart() + nextHint + hintEnd();
    if (!retryText.isEmpty())
        html += retryText + hintStart() + retryHint + hintEnd();
    return html + documentEnd();
}

} // namespace pagehtml
