// A damaged download or a changed file can leave a radio without firmware: a
// bundle that carries a manifest has every update file checked against it, and
// the manifest's signature against the keys trusted here, before the first
// byte goes to the device. A fault ends the run on the page of a damaged update
// file, and the modem is never booted for it.
//
// The bundle may change after that check (another process rewrites a file,
// adds one) while the run waits on the device or on a person. So each file is
// sent from a private copy whose bytes are compared with the manifest as they
// are copied: what the device gets is what the manifest vouches for, or nothing.

#include "updateroad.h"

#include "pagehtml.h"
#include "pages.h"

#include "bundletrust.h"
#include "idle.h"
#include "trustedkeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The keys of the settings, then those shipped beside the program.
TrustedKeys trustedKeysOfThisUpdater()
{
    TrustedKeys trusted = trustedKeysFromSettings();
    const TrustedKeys shipped = trustedKeysFromFile(
        QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(TrustedKeysFileName)));
    trusted.keys += shipped.keys;
    trusted.sources += shipped.sources;
    trusted.ignored += shipped.ignored;
    return trusted;
}

// A bundle without a manifest passes as it always did, and says nothing.
QStringList passLines(const BundleTrust &trust, const TrustedKeys &trusted)
{
    if (!trust.manifest.present)
        return {};
    QStringList lines { QStringLiteral("Bundle manifest: %1 listed, all match").arg(trust.manifest.filesListed) };
    switch (trust.signature.verdict) {
    case SignatureVerdict::Trusted:
        lines << QStringLiteral("Bundle signed by key: ") + trust.signature.fingerprint;
        lines << QStringLiteral("Bundle key from: ") + trusted.sources.value(trust.signature.trustedKeyIndex);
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

CopyPurpose copyPurposeOf(UpdateKind kind)
{
    switch (kind) {
    case UpdateKind::ModemFirmware1402:
    case UpdateKind::ModemFirmware1502:
    case UpdateKind::ModemFirmwareNoApp:
        return CopyPurpose::ModemImage;
    case UpdateKind::ModemConfig:
        return CopyPurpose::ModemConfig;
    case UpdateKind::WirelessImage:
    case UpdateKind::WirelessConfig:
        break;
    }
    return CopyPurpose::WirelessFile;
}

} // namespace

// The page comes at once, before any port is opened: without the folder there
// is nothing the device could be sent, and an UpdateFiles folder that turns up
// in the working folder later was never chosen, let alone checked.
bool UpdateRoad::noUpdateFilesFolder()
{
    if (!bundleLocation.root.isEmpty()) {
        const QString folder = QDir(bundleLocation.root).filePath(QStringLiteral("UpdateFiles"));
        if (QFileInfo(folder).isDir())
            return false;
        logValue("Update files folder gone", QDir::toNativeSeparators(folder).toUtf8().constData());
    }
    outcome.noModemImage = true;
    outcome.noModemConfig = true;
    outcome.noWirelessImage = true;
    outcome.noWirelessConfig = true;
    // Busy for the moment until the summary: a second press of Start would
    // only ask for it again.
    showBusyPage(QString(), QString(), QString());
    scheduleStep(std::chrono::milliseconds(0), StateSummary);
    return true;
}

bool UpdateRoad::bundleTrusted()
{
    if (bundle.vouched.checked)
        return true;
    if (bundleLocation.root.isEmpty()) {
        log("Bundle check failed: no update files folder was chosen, nothing is sent");
        return false;
    }
    const TrustedKeys trusted = trustedKeysOfThisUpdater();
    for (const QString &ignored : trusted.ignored)
        logValue("Trusted key ignored", ignored.toUtf8().constData());
    BundleTrustOptions options;
    options.trustedKeys = trusted.keys;
    options.requireSignature = signatureRequiredBySettings();
    options.betweenPieces = idle::runHook;
    const BundleTrust trust
        = checkBundleTrust(QDir(bundleLocation.root).filePath(QStringLiteral("UpdateFiles")), options);
    for (const QString &line : trust.ok() ? passLines(trust, trusted) : faultLines(trust))
        log(line.toUtf8().constData());
    bundle.vouched = vouchedFilesOf(trust);
    return trust.ok();
}

// The file-error page, with a line that says the bundle itself is at fault.
void UpdateRoad::showBundleFaultPage()
{
    view.lockWindow(false);
    log("Updating - file error");
    view.offerCopyLog(true);
    hideProgress();
    goNextTo(StateComplete);
    showPage(pages::endingRun(
        pages::goingOn(tr("Update incomplete"),
                       tr("Unable to access update file.") + QStringLiteral("\n") + pagehtml::leftParagraphStart()
                           + tr("The update files are damaged or were not signed by your supplier."),
                       tr("Contact your supplier for support.")),
        RunResult::BundleFault));
}

UpdateRoad::CopyOutcome UpdateRoad::copyToSend(UpdateKind kind, const QString &name, FileCopy &copy, qint64 maxBytes)
{
    removeCopy(copy);
    if (!bundleTrusted()) {
        showBundleFaultPage();
        return CopyOutcome::BundleFault;
    }
    copy = copyForSending(updateFilePath(kind, name), copyPathFor(copyPurposeOf(kind)), idle::runHook, maxBytes);
    if (!copy.made())
        return CopyOutcome::Unusable;
    const QString listed = pathBelowUpdateFiles(kind, name);
    const QString fault = sendingFault(bundle.vouched, listed, copy.digest);
    if (fault.isEmpty())
        return CopyOutcome::Made;
    removeCopy(copy);
    logValue("Bundle fault",
             (QStringLiteral("UpdateFiles/") + listed + QStringLiteral(": ") + fault).toUtf8().constData());
    logValue("Bundle check at sending failed, nothing of it is sent",
             (QStringLiteral("UpdateFiles/") + listed).toUtf8().constData());
    showBundleFaultPage();
    return CopyOutcome::BundleFault;
}

// An image or a wireless file must hold at least one byte: a module told of
// an empty file would wait for it.
UpdateRoad::CopyOutcome UpdateRoad::copyUsableToSend(UpdateKind kind, const QString &name, FileCopy &copy)
{
    const CopyOutcome copied = copyToSend(kind, name, copy);
    if (copied != CopyOutcome::Made || copy.size > 0)
        return copied;
    removeCopy(copy);
    copy.problem = QStringLiteral("is empty");
    return CopyOutcome::Unusable;
}

void UpdateRoad::forgetBundleCheck()
{
    bundle.vouched = VouchedFiles();
    removeSendCopies();
}

void UpdateRoad::removeSendCopies()
{
    removeCopy(bundle.modemImage);
    removeCopy(bundle.modemConfig);
    removeCopy(bundle.wirelessFile);
}
