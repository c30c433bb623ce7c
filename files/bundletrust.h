#pragma once

// Whether a bundle's update files are the ones its supplier made: the
// manifest's digests and the signature over the manifest, checked together
// before anything is sent. A bundle without a manifest is taken as before,
// unless a signature is required.

#include "bundlemanifest.h"
#include "bundlesignature.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

struct BundleTrustOptions
{
    QList<QByteArray> trustedKeys; // 32-byte public keys
    bool requireSignature = false; // unsigned, or signed by a key not trusted here, is then a fault
    BetweenPieces betweenPieces; // called between the pieces of every file read
};

struct BundleTrust
{
    ManifestCheck manifest;
    SignatureCheck signature;
    // The manifest's faults, then the signature's when it is one (file
    // MANIFEST.sha256.sig, kind Signature). Each is a bundle fault.
    QList<ManifestFault> faults;
    bool ok() const { return faults.isEmpty(); }
};

// updateFilesDir is the UpdateFiles folder itself.
[[nodiscard]] BundleTrust checkBundleTrust(const QString &updateFilesDir, const BundleTrustOptions &options);

// What a check that passed vouches for, kept for the rest of the run: each
// file is compared with it once more, from the very bytes that are sent, since
// the bundle may change between the check and the send.
struct VouchedFiles
{
    bool checked = false; // a check of the bundle ran and passed
    bool manifestPresent = false;
    QHash<QString, QByteArray> digests; // path below UpdateFiles/ -> SHA-256
};

[[nodiscard]] VouchedFiles vouchedFilesOf(const BundleTrust &trust);

// Why bytes whose SHA-256 is digest may not be sent as the bundle's file at
// path (below UpdateFiles/, as the manifest lists it); empty when they may.
// Nothing may be sent before a check passed; a bundle without a manifest (its
// check passed, so no signature was required) vouches for no digest.
[[nodiscard]] QString sendingFault(const VouchedFiles &vouched, const QString &path, const QByteArray &digest);

// The files under updateFilesDir, the manifest and its signature included,
// that read as a secret key (readsAsSecretKey): paths below it, sorted. Only
// files small enough to be a key file are read.
[[nodiscard]] QStringList secretKeysAmong(const QString &updateFilesDir);
