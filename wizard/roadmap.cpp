/*
 * Looks up a state's row in the road table, matches page titles against that row's patterns, and
 * names states for notes.
 */
#include "roadmap.h"

#include <QStringList>

namespace roadmap {
namespace {

// "*" stands for any text, everything else for itself.
bool matches(const QString &pattern, const QString &text)
{
    const int star = pattern.indexOf(QLatin1Char('*'));
    if (star < 0)
        return pattern == text;
    const QString head = pattern.left(star);
    if (!text.startsWith(head))
        return false;
    const QString rest = pattern.mid(star + 1);
    // The text already starts with head, whose length is star, so the rest of the pattern is tried
    // against every later suffix. For example, "* found" against "Modem found" succeeds at from =
    // 5.
    for (int from = star; from <= text.size(); ++from) {
        if (matches(rest, text.mid(from)))
            return true;
    }
    return false;
}

} // namespace

const Row *rowOf(WizardState state)
{
    // Any number outside the table gives null; stateName then falls back to "state N".
    if (state < 0 || state >= kRows)
        return nullptr;
    return &kRoad[state];
}

bool showsTitle(const Row &row, const QString &title)
{
    // A trailing " | " leaves an empty pattern, which matches only an empty title, as for a busy
    // page without a title.
    const QStringList titles = QString::fromLatin1(row.shows).split(QStringLiteral(" | "));
    for (const QString &pattern : titles) {
        if (matches(pattern, title))
            return true;
    }
    return false;
}

QString stateName(WizardState state)
{
    if (const Row *row = rowOf(state))
        return QLatin1String(row->name);
    return QStringLiteral("state %1").arg(int(state));
}

} // namespace roadmap
