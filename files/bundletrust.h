#pragma once

// Whether a bundle's update files are the ones its supplier made: the
// manifest's digests and the signature over the manifest, checked together
// before anything is sent. A bundle without a manifest is taken as before,
// unless a signature is required.

#include "bundlemanifest.h"
#include "bundlesignature.h"

#include <QByteArray>
#include <QList>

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
