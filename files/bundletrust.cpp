#include "bundletrust.h"

#include <QDir>

namespace {

SignatureCheck checkSignature(const QString &updateFilesDir, const ManifestCheck &manifest,
                              const QList<QByteArray> &trustedKeys)
{
    const SmallText text = readKeyOrSignatureFile(QDir(updateFilesDir).filePath(QLatin1String(ManifestSignatureName)));
    if (!manifest.present) {
        // Left behind when the manifest was taken away: the bundle was meant
        // to be checked and no longer can be.
        if (text.present)
            return { SignatureVerdict::Malformed, QString(), QStringLiteral("signs a manifest that is not there") };
        return { SignatureVerdict::Unsigned, QString(), QStringLiteral("there is no signed manifest") };
    }
    if (!text.present)
        return { SignatureVerdict::Unsigned, QString(), QStringLiteral("the manifest is not signed") };
    if (!text.problem.isEmpty())
        return { SignatureVerdict::Unreadable, QString(), text.problem };
    if (!manifest.faults.isEmpty() && manifest.faults.first().kind == ManifestFaultKind::ManifestUnreadable)
        return { SignatureVerdict::NotChecked, QString(), QStringLiteral("the manifest cannot be read") };
    return verifyManifestSignature(manifest.manifestBytes, text.bytes, trustedKeys);
}

} // namespace

BundleTrust checkBundleTrust(const QString &updateFilesDir, const BundleTrustOptions &options)
{
    BundleTrust trust;
    trust.manifest = checkManifest(updateFilesDir, options.betweenPieces);
    trust.signature = checkSignature(updateFilesDir, trust.manifest, options.trustedKeys);
    trust.faults = trust.manifest.faults;
    if (isSignatureFault(trust.signature.verdict, options.requireSignature))
        trust.faults.append(
            { ManifestFaultKind::Signature, QLatin1String(ManifestSignatureName), 0, trust.signature.reason });
    return trust;
}
