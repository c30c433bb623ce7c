#pragma once

#include <QString>

// The rich text of one wizard page. The fragments are fixed byte for byte: the
// information pane has always looked exactly like this, and the page tests
// compare whole documents.
namespace pagehtml {

const QString &head();             // document start up to the centred 16 pt title span
const QString &paragraphEnd();     // closes a span and its paragraph
const QString &separator();        // 6 pt spacer, then a left-aligned 10 pt paragraph
const QString &instructionStart(); // rule, spacer, then "Click  " and the bold button text
const QString &hintStart();
const QString &hintEnd();
const QString &documentEnd();

// The left-aligned 10 pt paragraph opening (the tail of the separator); states
// use it to break a subtitle into paragraphs.
const QString &leftParagraphStart();

// A full stop, a line feed and a new left-aligned 10 pt paragraph: how a state
// puts a second line into a subtitle.
QString paragraphBreak();

// Text that comes from outside (a device's answer, a file name) shown on a
// page: any markup in it is shown as text.
QString plain(const QString &text);

// The warning a page shows while the device must not be disturbed, in bold.
QString importantNote(const QString &text);

// Composes a page. With an empty nextText the page is a busy page and ends
// right after the information paragraph; otherwise the instruction line names
// the Next button (bold), its hint, and the Retry button with its hint when
// retryText is not empty. Texts are inserted as they stand: callers pass HTML.
QString compose(const QString &title, const QString &subtitle, const QString &information, const QString &nextText,
                const QString &nextHint, const QString &retryText, const QString &retryHint);

} // namespace pagehtml
