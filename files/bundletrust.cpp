/*
 * Combines the manifest check and the signature check into one verdict on an UpdateFiles folder,
 * then applies that verdict to each file when it is to be sent. checkBundleTrust runs
 * checkManifest first, because checkSignature needs its presence flag, its read bytes and its
 * first fault; a signature fault is appended after the manifest's own faults. vouchedFilesOf keeps
 * only the overall result, the manifest's presence and a map from path to digest, which
 * sendingFault consults for each file. secretKeysAmong separately scans the folder for any file in
 * the secret key form.
 */
#include "bundletrust.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

SignatureCheck checkSignature(const QString &updateFilesDir, const ManifestCheck &manifest,
                              const QList<QByteArray> &trustedKeys)
{
    // The signature file is read even without a manifest, so a signature left behind on its own is
    // still caught.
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
    // NotChecked is never a signature fault, so the manifest's own ManifestUnreadable fault is the
    // only one reported.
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

VouchedFiles vouchedFilesOf(const BundleTrust &trust)
{
    VouchedFiles vouched;
    // False when any fault stands, the signature's included, so sendingFault then refuses every
    // file.
    vouched.checked = trust.ok();
    vouched.manifestPresent = trust.manifest.present;
    for (const ManifestEntry &entry : trust.manifest.entries)
        vouched.digests.insert(entry.path, entry.digest);
    return vouched;
}

QString sendingFault(const VouchedFiles &vouched, const QString &path, const QByteArray &digest)
{
    if (!vouched.checked)
        return QStringLiteral("the bundle was not checked before this file was to be sent");
    // Without a manifest there is nothing to compare against, and any file passes once the bundle
    // was checked.
    if (!vouched.manifestPresent)
        return QString();
    const auto listed = vouched.digests.constFind(path);
    if (listed == vouched.digests.constEnd())
        return QStringLiteral("is not listed in the manifest");
    // The raw 32-byte digests are compared; digestDifferenceText takes the digest found first and
    // the listed one second.
    return *listed == digest ? QString() : digestDifferenceText(digest, *listed);
}

QStringList secretKeysAmong(const QString &updateFilesDir)
{
    QStringList candidates = filesToList(updateFilesDir).files;
    // filesToList leaves out the manifest and its signature, so both are added back to be scanned
    // as well.
    candidates << QLatin1String(ManifestName) << QLatin1String(ManifestSignatureName);
    QStringList secrets;
    for (const QString &file : candidates) {
        const QString path = QDir(updateFilesDir).filePath(file);
        // A file larger than any key file is skipped unopened; readKeyOrSignatureFile would refuse
        // it as well.
        if (QFileInfo(path).size() > kMaxKeyFileSize)
            continue;
        SmallText text = readKeyOrSignatureFile(path);
        if (text.problem.isEmpty() && readsAsSecretKey(text.bytes))
            secrets << file;
        // The bytes may hold a secret key, so they are wiped whether or not the file matched.
        wipeSecret(text.bytes);
    }
    // Sorted by UTF-8 bytes like FoundFiles, so the two names appended at the end take their
    // sorted places too.
    std::sort(secrets.begin(), secrets.end(),
              [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    return secrets;
}
