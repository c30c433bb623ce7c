// A damaged download or a changed file can leave a radio without firmware: a
// bundle that carries a manifest has every update file checked against it, and
// the manifest's signature against the keys trusted here, before the first
// byte goes to the device. A fault ends the run on the page of a damaged update
// file, and the modem is never booted for it.

#include "updateroad.h"

#include "bundletrust.h"
#include "idle.h"
#include "trustedkeys.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// The keys of the settings, then those shipped beside the program.
TrustedKeys trustedKeysOfThisUpdater()
{
    TrustedKeys trusted = trustedKeysFromSettings();
    const TrustedKeys shipped = trustedKeysFromFile(
        QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(TrustedKeysFileName)));
    trusted.keys += shipped.keys;
    trusted.ignored += shipped.ignored;
    return trusted;
}

// A bundle without a manifest passes as it always did, and says nothing.
QStringList passLines(const BundleTrust &trust)
{
    if (!trust.manifest.present)
        return {};
    QStringList lines { QStringLiteral("Bundle manifest: %1 listed, all match").arg(trust.manifest.filesListed) };
    switch (trust.signature.verdict) {
    case SignatureVerdict::Trusted:
        lines << QStringLiteral("Bundle signed by key: ") + trust.signature.fingerprint;
        break;
    case SignatureVerdict::UntrustedKey:
        lines << QStringLiteral("Bundle signed by a key not trusted here: ") + trust.signature.fingerprint;
        break;
    case SignatureVerdict::Unsigned:
        lines << QStringLiteral("Bundle manifest not signed");
        break;
    default:
        break;
    }
    return lines;
}

// One line per fault, naming the file as the rest of the log does.
QStringList faultLines(const BundleTrust &trust)
{
    QStringList lines;
    for (const ManifestFault &fault : trust.faults)
        lines << QStringLiteral("Bundle fault: UpdateFiles/") + manifestFaultText(fault);
    const int count = int(trust.faults.size());
    lines << QStringLiteral("Bundle check failed: %1 %2, nothing is sent")
                 .arg(count)
                 .arg(count == 1 ? QStringLiteral("fault") : QStringLiteral("faults"));
    return lines;
}

} // namespace

bool UpdateRoad::bundleTrustedOnce()
{
    // A retry comes back through the connect page: the files were checked.
    if (bundleTrustChecked || bundleLocation.root.isEmpty())
        return true;
    const TrustedKeys trusted = trustedKeysOfThisUpdater();
    for (const QString &ignored : trusted.ignored)
        logValue("Trusted key ignored", ignored.toUtf8().constData());
    BundleTrustOptions options;
    options.trustedKeys = trusted.keys;
    options.requireSignature = signatureRequiredBySettings();
    options.betweenPieces = idle::runHook;
    const BundleTrust trust
        = checkBundleTrust(QDir(bundleLocation.root).filePath(QStringLiteral("UpdateFiles")), options);
    for (const QString &line : trust.ok() ? passLines(trust) : faultLines(trust))
        log(line.toUtf8().constData());
    if (!trust.ok()) {
        modemTransferEnded(XmodemStatus::FileError, std::string());
        return false;
    }
    bundleTrustChecked = true;
    return true;
}
