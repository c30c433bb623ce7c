#pragma once

// Files that only this user may read or write, in folders that others may
// share: the operator log in the temporary directory, the prepared wireless
// configuration (a network's key in the clear), the supplier's secret key.
// Somebody else may have put anything under such a name first: a link to a
// file of ours, a file of their own, a FIFO, a folder.
//
// POSIX judges by the file's owner and mode and opens with O_NOFOLLOW; Windows
// by the file's security descriptor (its owner compared with the process
// token's user, its access list granting no other account) and opens a
// reparse point itself instead of following it. Each form refuses the same
// things.

#include <QByteArray>
#include <QString>

class QFile;
class QFileDevice;

namespace filesafety {

enum class AppendOutcome {
    Written,
    NotOurs, // no such file could be opened, or it is not this user's own plain file
    WriteFailed,
};

// Appends bytes to this user's own plain file at path, opened and closed for
// this one call and made, when missing, for this user alone. Never written:
// a link (symbolic, hard, a reparse point), another user's file, a FIFO (the
// open never waits for a reader), a device, a folder. When the file was
// empty, linesIfEmpty go in before the bytes.
[[nodiscard]] AppendOutcome appendToOwnFile(const QString &path, const QByteArray &bytes,
                                            const QByteArray &linesIfEmpty = QByteArray());

// Opens this user's own plain file at file's name for writing from its start,
// made for this user alone when missing; one that is there is made this user's
// alone and emptied first. Refuses what appendToOwnFile refuses, and then says
// why in a few words.
[[nodiscard]] bool rewriteOwnFile(QFile &file, QString *why);

// Creates the file's path exclusively (nothing may stand there, not even a
// link) for this user alone from its first byte, and opens file on it for
// writing; the handle is not handed to programs this one starts.
[[nodiscard]] bool createPrivateFile(QFile &file);

// A plain file, not a link, owned by this user, that no one else may use: what
// createPrivateFile makes.
[[nodiscard]] bool isOwnPrivateFile(const QString &path);

// Makes the folder (and its parents) for this user alone. A folder there
// already must be this user's, not a link, and is made private if it is not.
[[nodiscard]] bool makePrivateFolder(const QString &path);

// Takes a file just opened for writing away from everyone but its owner,
// before a byte is written to it.
[[nodiscard]] bool keepToOwner(QFileDevice &file);

// Whether two names lead to one file ("./a.txt" and "a.txt", a symbolic or a
// hard link).
[[nodiscard]] bool sameFile(const QString &first, const QString &second);

// Why someone other than this user and the administrator could have written
// the file or put it in place: it, or the folder it lies in, belongs to another
// user, or others than the owner may write it. Empty when none of that holds,
// and when nothing is there. A file that decides what the updater trusts (the
// keys shipped beside the program) is only as safe as the hands that may
// change it. POSIX: the owner is this user or root, no group or world write
// bit; a link is judged by its own folder and by the folder of the file it
// leads to as well. Windows: the owner is this user, the Administrators group,
// SYSTEM or TrustedInstaller, and no access list entry lets any other account
// write, delete or change the rights of the file or its folder; a link or
// junction is judged as it stands, since it is read through.
[[nodiscard]] QString whyOthersCouldChange(const QString &path);

// This user, as a file name may carry it: the effective user id on POSIX
// ("1000"), the account's security identifier on Windows ("S-1-5-21-...").
[[nodiscard]] QString userTag();

} // namespace filesafety
