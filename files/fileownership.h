#pragma once

// A file that decides what the updater trusts (the keys shipped beside the
// program) is only as safe as the hands that may change it: a key file that
// another user can write, or can replace because its folder is theirs or open
// to them, lets that user vouch for any bundle of theirs.

#include <QString>

// Why someone other than this user and the administrator (root) could have
// written the file or put it in place: it, or the folder it lies in, belongs to
// another user, or others than the owner (its group, everyone) may write it.
// Empty when none of that holds, and when nothing is there. A link is judged
// by the file it leads to and that file's folder as well as by its own folder.
// On Windows nothing is checked yet: always empty there.
[[nodiscard]] QString whyOthersCouldChange(const QString &path);
