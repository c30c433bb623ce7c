#pragma once

// What the device is sent must be what was checked. A file of the bundle is
// read once, a piece at a time, into a copy in this user's own folder while
// its SHA-256 is worked out, and the copy is what goes out: a file rewritten in
// the bundle afterwards, in place or replaced, changes nothing that is sent.
// Another user cannot touch the copy (owner-only from its first byte, in a
// folder of this user's alone, never written through a link), and it never
// outlives the run: it is removed after its send, when the program ends and,
// when a killed run left it, when the next run starts.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// The copies a run holds at one time, one of each.
enum class CopyPurpose {
    ModemImage,
    ModemConfig,
    WirelessFile, // the wireless image, or the configuration file being sent
};

struct FileCopy
{
    QString path; // the copy; empty when none was made
    QString source; // the bundle's file it was made from
    qint64 size = 0;
    QByteArray digest; // the SHA-256 of the bytes copied, which are the bytes sent
    QString problem; // why there is no copy: "is not a plain file", "cannot be opened: ...", ...
    bool made() const { return !path.isEmpty(); }
};

// "<private folder>/send-<process id>-<purpose>.tmp": runs side by side never
// share a copy. Empty when there is no private folder (privateFolderPath).
[[nodiscard]] QString copyPathFor(CopyPurpose purpose);

// Copies source to destination, replacing whatever stood there (a link itself,
// never what it leads to). A source that is no plain file is not opened for
// reading (a FIFO would hold the open without bound); one larger than maxBytes
// (when not negative) is not copied whole, and no copy is kept. betweenPieces
// runs after every piece, so that a window keeps painting.
[[nodiscard]] FileCopy copyForSending(const QString &source, const QString &destination,
                                      const std::function<void()> &betweenPieces = {}, qint64 maxBytes = -1);

// Removes the copy, if one was made, and forgets it.
void removeCopy(FileCopy &copy);

// Removes the copies of runs that have ended (a killed run leaves its copies
// behind) from the private folder: only our own files, never one of a run that
// is still going. Returns the paths removed.
[[nodiscard]] QStringList removeStaleCopies();
