#pragma once

// The bundle's manifest: UpdateFiles/MANIFEST.sha256 lists every update file
// with its SHA-256, in the lines sha256sum writes and "sha256sum -c" reads, so
// that a damaged download or a changed file is found before anything is sent.
//
// A line is "<64 hex digits>  <path>" (text mark, two spaces) or
// "<64 hex digits> *<path>" (binary mark); the hex digits may be in either
// case. Paths are relative to UpdateFiles/ and use "/"; a "./" before or
// inside a path is dropped. A path that is absolute, names a drive, holds a
// ".." component, an empty component, a backslash or a control character is
// refused: it could name a file outside UpdateFiles/. sha256sum's escaped form
// (a line starting with "\") is not taken. Empty lines are passed over and a CR
// before the LF is dropped, so a manifest that went through a Windows editor
// still reads; a line of blanks is malformed.
//
// Every regular file under UpdateFiles/, in every subfolder and hidden ones
// included, must be listed, except the manifest and its signature: the update
// files live in subfolders, and a file the manifest does not cover is one
// nobody vouches for. A link to a plain file counts as that file; a link to a
// folder is a fault of its own, as the files behind it could be anywhere (a
// loop, the whole disk) and would escape the manifest. FIFOs, devices and
// dangling links are not files the updater could send and are not counted.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

inline constexpr char ManifestName[] = "MANIFEST.sha256";
inline constexpr char ManifestSignatureName[] = "MANIFEST.sha256.sig";

// A manifest beyond this is no manifest of a bundle (some ten thousand lines);
// it is refused rather than read whole.
constexpr qint64 kMaxManifestSize = 1024 * 1024;

enum class ManifestFaultKind {
    ManifestUnreadable, // the manifest itself: not a plain file, too large, cannot be read
    MalformedLine, // not one of the two line forms, or a path listed twice
    UnsafePath, // a path that could lead out of UpdateFiles/
    Missing, // listed, not there
    NotPlainFile, // listed, but a folder, FIFO or device
    Unreadable, // listed, cannot be read
    DigestDiffers, // listed, other bytes
    NotListed, // a regular file under UpdateFiles/ the manifest does not list
    FolderLink, // a link to a folder under UpdateFiles/
    Signature, // the signature: missing while required, malformed, untrusted, does not verify
};

struct ManifestFault
{
    ManifestFaultKind kind = ManifestFaultKind::MalformedLine;
    QString file; // relative to UpdateFiles/; the manifest's own name for faults of a line
    int line = 0; // the manifest's line (from 1) for faults of a line; 0 otherwise
    QString reason; // for people, without the file: "is listed in the manifest but missing"
};

// "<file>: <reason>", as a log line carries it.
[[nodiscard]] QString manifestFaultText(const ManifestFault &fault);

// "differs from the manifest: its SHA-256 is <found>, the manifest lists <listed>".
[[nodiscard]] QString digestDifferenceText(const QByteArray &found, const QByteArray &listed);

// A stable name for machines: "missing", "notListed", "digestDiffers", ...
[[nodiscard]] QString manifestFaultCode(ManifestFaultKind kind);

struct ManifestEntry
{
    QByteArray digest; // 32 bytes
    QString path; // relative to UpdateFiles/, "./" dropped
    int line = 0;
};

struct ManifestParse
{
    QList<ManifestEntry> entries; // in the manifest's order, each path once
    QList<ManifestFault> faults; // MalformedLine and UnsafePath
};

// Pure: the manifest's bytes in, its entries and its bad lines out.
[[nodiscard]] ManifestParse parseManifest(const QByteArray &bytes);

// Why a path (relative to UpdateFiles/) cannot be listed; empty when it can.
[[nodiscard]] QString unlistablePathReason(const QString &path);

struct ManifestCheck
{
    bool present = false; // UpdateFiles/MANIFEST.sha256 exists (else nothing else is set)
    QByteArray manifestBytes; // as read, for the signature
    QList<ManifestEntry> entries; // the files listed, with the digests they must have
    int filesListed = 0;
    int filesMatching = 0; // listed, there, and with the listed digest
    QList<ManifestFault> faults; // in the manifest's order, then the files not listed by name
    bool ok() const { return faults.isEmpty(); }
};

using BetweenPieces = std::function<void()>;

// Checks updateFilesDir (the UpdateFiles folder itself) against its manifest.
// Every file is read a piece at a time (kManifestPieceSize), with
// betweenPieces called after each piece, so that a window keeps painting. A
// folder without a manifest gives present == false and no fault.
[[nodiscard]] ManifestCheck checkManifest(const QString &updateFilesDir, const BetweenPieces &betweenPieces = {});

constexpr qint64 kManifestPieceSize = 64 * 1024;

struct FileDigest
{
    QByteArray digest; // 32 bytes; empty when problem is set
    ManifestFaultKind problem = ManifestFaultKind::Missing; // meaningful only when digest is empty
    QString reason;
};

// The SHA-256 of one file, read a piece at a time.
[[nodiscard]] FileDigest fileDigest(const QString &path, const BetweenPieces &betweenPieces = {});

struct FoundFiles
{
    QStringList files; // relative to the folder, "/" between names, sorted by their UTF-8 bytes
    QStringList folderLinks; // links to folders, relative, sorted
};

// Every regular file under updateFilesDir but the manifest and its signature.
[[nodiscard]] FoundFiles filesToList(const QString &updateFilesDir);

struct ManifestWriting
{
    QByteArray bytes; // the manifest's text; empty when faults is not
    int fileCount = 0;
    QList<ManifestFault> faults; // files that cannot be read or listed, links to folders
};

// The manifest for the files now under updateFilesDir, one text-mode line a
// file, sorted by path, LF line ends: what "sha256sum" writes there.
[[nodiscard]] ManifestWriting writeManifestText(const QString &updateFilesDir, const BetweenPieces &betweenPieces = {});
