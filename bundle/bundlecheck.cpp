/*
 * Checks a bundle folder and fills one BundleReport with per-area details, faults (area, code,
 * file, reason) and plain warnings. checkBundle runs the steps in a fixed order: with an
 * UpdateFiles folder, secret keys, manifest trust, names with control characters and unrecognised
 * entries; without one, a single noUpdateFiles fault; then in both cases modem firmware, modem
 * configuration, wireless firmware and wireless configurations. The content checks find files
 * through listUpdateFiles and selectOneFile, so the report follows those helpers' choices. The
 * report is shared state: later steps read what earlier ones stored, as the text and cfg checks
 * reuse modemConfig.file set by checkModemConfig.
 */
#include "bundlecheck.h"

#include "fileannouncement.h"
#include "nvcommands.h"
#include "smallfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextCodec>

#include <algorithm>

namespace {

// Enough of a file to tell text from scrambled bytes.
constexpr qint64 kSniffBytes = 64 * 1024;

// No separator is added between the directory text and the name; the file name is appended
// straight after it.
QString pathIn(const QString &dir, UpdateKind kind, const QString &name)
{
    return QDir(dir).filePath(QLatin1String(updateDirectory(kind)) + name);
}

// For the std::string interfaces that ModemConfiguration's load and prepare calls take.
std::string utf8Path(const QString &path)
{
    return path.toUtf8().toStdString();
}

QStringList textsOf(const std::vector<std::string> &list)
{
    QStringList texts;
    for (const std::string &text : list)
        texts.append(QString::fromStdString(text));
    return texts;
}

// Area and code are short fixed identifiers; file is left empty for faults that concern several
// files at once, such as several candidate images.
void addFault(BundleReport &report, const char *area, const char *code, const QString &file, const QString &reason)
{
    report.faults.append({ QLatin1String(area), QLatin1String(code), file, reason });
}

// The version comes from the file name alone; the problem text is empty when the file is usable,
// and callers test exactly that.
ImageReport imageReport(const QString &dir, UpdateKind kind, const QString &name)
{
    return { name, versionOfFileName(name), unusableFileReason(pathIn(dir, kind, name)) };
}

// Every image a modem of one family or another could be given, each once.
QList<ImageReport> modemImages(const QString &dir)
{
    // A name that several family kinds list is reported once, under the first kind in
    // modemFamilyAnswers order, and its problem is judged at that kind's path.
    QList<ImageReport> images;
    QStringList seen;
    for (const QString &answer : modemFamilyAnswers()) {
        const UpdateKind kind = modemFamilyOf(answer).kind;
        for (const QString &name : listUpdateFiles(kind, dir)) {
            if (seen.contains(name))
                continue;
            seen.append(name);
            images.append(imageReport(dir, kind, name));
        }
    }
    return images;
}

// One entry per answer, in the order of modemFamilyAnswers: every candidate file of the family's
// kind, plus the selection outcome and the chosen name.
QList<FamilyReport> modemFamilies(const QString &dir)
{
    QList<FamilyReport> families;
    for (const QString &answer : modemFamilyAnswers()) {
        const ModemFamily family = modemFamilyOf(answer);
        const FileSelection selection = selectOneFile(family.kind, dir);
        families.append(
            { answer, family.description, listUpdateFiles(family.kind, dir), selection.outcome, selection.name });
    }
    return families;
}

// Finds the family road whose kind matches the device's own family. If several answers shared a
// kind, the last one would win, as the loop does not stop. An unidentified version matches no
// road, so answer keeps its default and wouldBeSent stays false.
DeviceReport deviceReport(const QString &version, const QList<FamilyReport> &families)
{
    DeviceReport device;
    device.version = version;
    const ModemFamily family = modemFamilyOf(version);
    device.identified = family.identified;
    for (const FamilyReport &road : families) {
        if (!family.identified || modemFamilyOf(road.answer).kind != family.kind)
            continue;
        device.answer = road.answer;
        // Sent only when the road selects exactly one file and needsUpdate finds the device's
        // version wants that file's version.
        device.wouldBeSent = road.outcome == FileSelection::One && needsUpdate(version, versionOfFileName(road.file));
    }
    return device;
}

// The fallback covers a road that selected no file, whose name is empty: an empty problem means no
// unusable-image fault is raised for it.
ImageReport imageNamed(const QList<ImageReport> &images, const QString &name)
{
    for (const ImageReport &image : images) {
        if (image.name == name)
            return image;
    }
    return { name, versionOfFileName(name), QString() };
}

void addUnusableImageFault(BundleReport &report, const ImageReport &image)
{
    addFault(report, "modemFirmware", "unusableModemImage", image.name,
             image.name + QStringLiteral(" ") + image.problem + QStringLiteral(": the modem update would fail"));
}

void addSeveralImagesFault(BundleReport &report, const FamilyReport &road)
{
    addFault(report, "modemFirmware", "severalModemImages", QString(),
             QStringLiteral("a modem answering %1 (%2) meets several images (%3): the update stops")
                 .arg(road.answer, road.description, road.files.join(QStringLiteral(", "))));
}

// Each image a modem without application meets is the one image of its own
// family: the bundle serves both families, and only such a modem stops.
bool oneImagePerFamily(const ModemFirmwareReport &firmware, const FamilyReport &noApplication)
{
    // A file counts when some other family selected exactly that file as its one image.
    const auto soleImageOfAFamily = [&](const QString &file) {
        return std::any_of(firmware.families.cbegin(), firmware.families.cend(), [&](const FamilyReport &road) {
            return road.answer != noApplication.answer && road.outcome == FileSelection::One && road.file == file;
        });
    };
    // all_of holds on an empty list, but the caller only acts on it when the road's outcome is
    // Many, so that case never raises the warning.
    return std::all_of(noApplication.files.cbegin(), noApplication.files.cend(), soleImageOfAFamily);
}

void addBothFamiliesWarning(BundleReport &report, const FamilyReport &noApplication)
{
    report.warnings.append(
        QStringLiteral("a modem answering %1 (one that has lost its application) meets one image of each family "
                       "(%2) and stops, as it cannot tell which is its own; a modem of either family that answers "
                       "with its version is given its own image. A bundle for a modem that has lost its application "
                       "holds the image of its family alone.")
            .arg(noApplication.answer, noApplication.files.join(QStringLiteral(", "))));
}

// With a device only its own road counts, and its image only when it would be
// sent; without one every road and every image does.
void addModemFirmwareFaults(BundleReport &report)
{
    // With a device, device->answer names its road; if it names none, every road is skipped and no
    // modem firmware fault is added.
    const ModemFirmwareReport &firmware = report.modemFirmware;
    const std::optional<DeviceReport> &device = firmware.device;
    for (const FamilyReport &road : firmware.families) {
        if (device && device->answer != road.answer)
            continue;
        // Only without a device: a no-application road meeting one image per family is a warning,
        // as a modem answering with its version would still get its own.
        const bool bothFamilies
            = !device && modemFamilyOf(road.answer).noApplication && oneImagePerFamily(firmware, road);
        if (road.outcome == FileSelection::Many && bothFamilies)
            addBothFamiliesWarning(report, road);
        else if (road.outcome == FileSelection::Many)
            addSeveralImagesFault(report, road);
        // Looked up for every road but only used with a device, where just the image that would
        // really be sent can fail the update.
        const ImageReport image = imageNamed(firmware.images, road.file);
        if (device && device->wouldBeSent && !image.problem.isEmpty())
            addUnusableImageFault(report, image);
    }
    // Without a device every unusable image is a fault, each once because modemImages removes
    // repeated names.
    if (device)
        return;
    for (const ImageReport &image : firmware.images) {
        if (!image.problem.isEmpty())
            addUnusableImageFault(report, image);
    }
}

// Images and families are stored first, since deviceReport and the fault step both read them.
void checkModemFirmware(const QString &dir, const CheckOptions &options, BundleReport &report)
{
    ModemFirmwareReport &firmware = report.modemFirmware;
    firmware.images = modemImages(dir);
    firmware.families = modemFamilies(dir);
    if (options.deviceVersion)
        firmware.device = deviceReport(*options.deviceVersion, firmware.families);
    addModemFirmwareFaults(report);
}

void listCfgSettings(const ModemConfiguration &config, BundleReport &report)
{
    // Every setting is listed; one without a console line gets a warning and is kept with no
    // command, so the report still shows it.
    for (const ModemSetting &setting : config.settings) {
        CfgSettingReport entry { setting, std::nullopt };
        if (const std::optional<QString> line = consoleLineOf(setting))
            entry.command = writeCommandText(*line);
        else
            report.warnings.append(QStringLiteral("%1: setting \"%2\" has kind %3, which is carried but never sent")
                                       .arg(report.modemConfig.file, QString::fromStdString(setting.name))
                                       .arg(setting.kind));
        report.modemConfig.settings.append(entry);
    }
}

// The updater rejects a file it would write nothing from.
void addNoSettingsFault(BundleReport &report)
{
    addFault(report, "modemConfig", "noModemSettings", report.modemConfig.file,
             report.modemConfig.file
                 + QStringLiteral(" holds no settings: nothing would be written and the validation fails"));
}

// The rejection is stored even when the load succeeds; on failure the method returns before the
// part number and settings are read.
void checkCfgConfig(const QString &path, const CheckOptions &options, BundleReport &report)
{
    ModemConfigReport &modemConfig = report.modemConfig;
    ModemConfiguration config(options.key, options.acceptedPartNumbers);
    const bool loaded = config.load(utf8Path(path));
    modemConfig.rejection = config.rejection();
    modemConfig.acceptedPartNumbers = textsOf(options.acceptedPartNumbers);
    if (!loaded) {
        addFault(report, "modemConfig", "modemConfigRejected", modemConfig.file,
                 QStringLiteral("%1 is rejected (%2): nothing would be written and the validation fails")
                     .arg(modemConfig.file, QLatin1String(rejectionText(config.rejection()))));
        return;
    }
    modemConfig.partNumberAccepted = config.partNumberAccepted();
    // Read from a second load, as the comment on statedPartNumber explains.
    modemConfig.partNumber = statedPartNumber(path, options.key);
    // Only one of the two faults is raised: a refused part number hides a missing-settings fault.
    if (!modemConfig.partNumberAccepted)
        addFault(report, "modemConfig", "partNumberRefused", modemConfig.file,
                 QStringLiteral("%1 is made for part number %2, which is not accepted (%3): nothing would be "
                                "written and the validation fails")
                     .arg(modemConfig.file, modemConfig.partNumber,
                          modemConfig.acceptedPartNumbers.join(QStringLiteral(", "))));
    else if (writableSettingCount(config) == 0)
        addNoSettingsFault(report);
    // The settings are listed even when the part number is refused, so the report shows what the
    // file holds.
    listCfgSettings(config, report);
}

QString textConfigFaultReason(const QString &file, const TextConfigFault &fault)
{
    const QString where = QStringLiteral("%1:%2: the line \"%3\"").arg(file, QString::number(fault.line), fault.text);
    // Both problem kinds return here; the plain location text after the switch is only reached for
    // a value outside them.
    switch (fault.problem) {
    case TextConfigProblem::CommandWordNotSent:
        return where
            + QStringLiteral(" is passed over: only lines holding the command words nvseti and nvsets, in lower "
                             "case, are sent");
    case TextConfigProblem::IntegerValueNotANumber:
        return where
            + QStringLiteral(" sets an integer to a value that is not a number: the validation reads it back as 0 "
                             "and fails");
    }
    return where;
}

// The lines the reader passes over or sends wrongly, each with its number.
void addTextConfigFaults(const QString &path, BundleReport &report)
{
    // A file readSmallFile cannot take adds nothing here; its unreadability is reported by
    // checkTextConfig from readSettingsLines.
    const SmallFile file = readSmallFile(path);
    if (file.problem != SmallFileProblem::None)
        return;
    const QString name = report.modemConfig.file;
    for (const TextConfigFault &fault : textConfigFaults(file.bytes)) {
        // Any problem other than CommandWordNotSent is reported with the integerValueNotANumber
        // code.
        const char *code = fault.problem == TextConfigProblem::CommandWordNotSent ? "settingsLinePassedOver"
                                                                                  : "integerValueNotANumber";
        addFault(report, "modemConfig", code, name, textConfigFaultReason(name, fault));
    }
}

void checkTextConfig(const QString &path, BundleReport &report)
{
    ModemConfigReport &modemConfig = report.modemConfig;
    const std::optional<QStringList> lines = readSettingsLines(path);
    // readable records whether readSettingsLines returned a list at all; an empty list is readable
    // but raises the no-settings fault.
    modemConfig.readable = lines.has_value();
    if (!lines) {
        addFault(report, "modemConfig", "modemConfigUnreadable", modemConfig.file,
                 modemConfig.file
                     + QStringLiteral(" cannot be read: nothing would be written and the validation fails"));
        return;
    }
    // The checks go on after this fault; with no lines the loop adds nothing, but the text faults
    // are still looked for.
    if (lines->isEmpty())
        addNoSettingsFault(report);
    for (const QString &line : *lines) {
        // Each line is stored with the write command it becomes and whether splitSettingsLine
        // finds it complete enough to read back.
        const bool verifiable = splitSettingsLine(line).complete;
        modemConfig.lines.append({ line, writeCommandText(line), verifiable });
        if (!verifiable)
            addFault(report, "modemConfig", "settingsLineTooShort", modemConfig.file,
                     QStringLiteral("%1: the line \"%2\" is too short to be read back: the validation would fail")
                         .arg(modemConfig.file, line));
    }
    addTextConfigFaults(path, report);
}

// A missing configuration returns quietly after the file list is stored; only several files are a
// fault.
void checkModemConfig(const QString &dir, const CheckOptions &options, BundleReport &report)
{
    ModemConfigReport &modemConfig = report.modemConfig;
    modemConfig.files = listUpdateFiles(UpdateKind::ModemConfig, dir);
    const FileSelection selection = selectOneFile(UpdateKind::ModemConfig, dir);
    modemConfig.outcome = selection.outcome;
    modemConfig.file = selection.name;
    if (selection.outcome == FileSelection::Many)
        addFault(report, "modemConfig", "severalModemConfigs", QString(),
                 QStringLiteral("several modem configuration files (%1): the update stops at the modem configuration")
                     .arg(modemConfig.files.join(QStringLiteral(", "))));
    if (selection.outcome != FileSelection::One)
        return;
    // The format is decided from the file name, and it picks between the protected cfg road and
    // the plain text road.
    modemConfig.cfgFormat = isCfgFormat(selection.name);
    const QString path = pathIn(dir, UpdateKind::ModemConfig, selection.name);
    if (modemConfig.cfgFormat)
        checkCfgConfig(path, options, report);
    else
        checkTextConfig(path, report);
}

// The module version is stored even when no image is selected, so the report shows it either way.
void checkWirelessFirmware(const QString &dir, const CheckOptions &options, BundleReport &report)
{
    WirelessFirmwareReport &firmware = report.wirelessFirmware;
    firmware.files = listUpdateFiles(UpdateKind::WirelessImage, dir);
    const FileSelection selection = selectOneFile(UpdateKind::WirelessImage, dir);
    firmware.outcome = selection.outcome;
    firmware.moduleVersion = options.wirelessVersion;
    if (selection.outcome == FileSelection::Many)
        addFault(report, "wirelessFirmware", "severalWirelessImages", QString(),
                 QStringLiteral("several wireless images (%1): the update stops")
                     .arg(firmware.files.join(QStringLiteral(", "))));
    if (selection.outcome != FileSelection::One)
        return;
    firmware.image = imageReport(dir, UpdateKind::WirelessImage, selection.name);
    // wouldBeSent is only computed when the module version is known; otherwise it keeps its
    // default.
    if (firmware.moduleVersion)
        firmware.wouldBeSent = needsUpdate(*firmware.moduleVersion, firmware.image.version);
    // A known module version for which needsUpdate says no raises no fault for a broken image,
    // since it would not be sent.
    if (!firmware.image.problem.isEmpty() && (!firmware.moduleVersion || firmware.wouldBeSent))
        addFault(report, "wirelessFirmware", "unusableWirelessImage", selection.name,
                 selection.name + QStringLiteral(" ") + firmware.image.problem
                     + QStringLiteral(": the wireless update would fail"));
}

// A file that is neither a valid protected file nor text is most likely one
// protected with another key or a broken checksum; it would reach the module
// scrambled.
bool looksScrambled(const QString &path)
{
    // A file that cannot be opened counts as not scrambled; its unreadability is left to
    // unusableFileReason.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first kSniffBytes are read, so a stray byte later in a large file goes unseen.
    const QByteArray bytes = file.read(kSniffBytes);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Any control byte other than tab, newline or carriage return, or DEL, ends the test at
        // once.
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F)
            return true;
    }
    QTextCodec::ConverterState state;
    // Text that passes the byte test is still scrambled when UTF-8 decoding meets invalid
    // sequences.
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars > 0;
}

// What the wizard would send: the prepared body of a valid protected file, or
// the file itself. The preparation is the wizard's own, into a scratch folder;
// without one nothing is prepared, as the check writes nothing anywhere else.
void classifyWirelessConfig(const QString &path, const QString &scratch, const ConfigFileKey &key,
                            WirelessConfigReport &entry)
{
    // With no scratch folder every wireless configuration gets this problem, so it turns up as a
    // fault.
    if (scratch.isEmpty()) {
        entry.problem = QStringLiteral("could not be checked: no scratch folder for its preparation");
        return;
    }
    // Every file is prepared under the same fixed name in the scratch folder; it is removed after
    // each success, before the next file.
    const QString prepared = QDir(scratch).filePath(QLatin1String(PreparedConfigName));
    std::string whyUnreadable;
    // Only the key matters for preparing, so no part numbers are passed.
    switch (ModemConfiguration(key, {}).prepareWirelessConfig(utf8Path(path), utf8Path(prepared), &whyUnreadable)) {
    case PreparedConfig::Prepared:
        entry.prepared = true;
        // The size recorded is that of the prepared body, the bytes the module would get, not of
        // the file in the bundle.
        entry.sentSize = QFileInfo(prepared).size();
        if (entry.sentSize == 0)
            entry.problem = QStringLiteral("is a protected file without configuration text");
        QFile::remove(prepared);
        return;
    case PreparedConfig::NotProtected:
        entry.problem = unusableFileReason(path);
        // -1 marks a file that would not be sent at all; the scramble test runs only on a file
        // otherwise usable.
        entry.sentSize = entry.problem.isEmpty() ? QFileInfo(path).size() : -1;
        entry.looksScrambled = entry.problem.isEmpty() && looksScrambled(path);
        return;
    case PreparedConfig::WriteFailed:
        entry.problem = QStringLiteral("is a valid protected file, but its body could not be prepared for this check");
        return;
    case PreparedConfig::Unreadable:
        entry.problem
            = QStringLiteral("cannot be told protected or not (%1)").arg(QString::fromStdString(whyUnreadable));
        return;
    }
}

void addWirelessConfigFaults(const WirelessConfigReport &entry, BundleReport &report)
{
    // Each test is independent, so one file can raise up to two faults and a warning.
    if (!entry.announceable)
        addFault(
            report, "wirelessConfig", "nameNotSendable", entry.name,
            QStringLiteral(
                "\"%1\" cannot be announced to the module (a name may not hold \",\", \"*\", \"$\", \"!\" or control "
                "characters): the update would fail")
                .arg(QString::fromUtf8(entry.deviceName)));
    if (!entry.problem.isEmpty())
        addFault(report, "wirelessConfig", "unusableWirelessConfig", entry.name,
                 entry.name + QStringLiteral(" ") + entry.problem + QStringLiteral(": the update would fail"));
    // Only a warning: such a file is still sent as it is, and may be what its maker meant.
    if (entry.looksScrambled)
        report.warnings.append(entry.name
                               + QStringLiteral(" is neither a valid protected file nor text: it would be sent as it "
                                                "is (protected with another key, or its checksum is wrong?)"));
}

void checkWirelessConfigs(const QString &dir, const CheckOptions &options, BundleReport &report)
{
    // The scratch folder lives for the whole loop and is removed with its contents when the method
    // returns.
    const QTemporaryDir scratch;
    for (const QString &name : listUpdateFiles(UpdateKind::WirelessConfig, dir)) {
        WirelessConfigReport entry;
        entry.name = name;
        // The name the module would be told, which can differ from the bundle file name, so that
        // is the one checked for announceable characters.
        entry.deviceName = deviceSideName(UpdateKind::WirelessConfig, name);
        entry.announceable = isAnnounceableName(entry.deviceName.toStdString());
        entry.networkConfig = isNetworkConfig(name);
        classifyWirelessConfig(pathIn(dir, UpdateKind::WirelessConfig, name),
                               scratch.isValid() ? scratch.path() : QString(), options.key, entry);
        addWirelessConfigFaults(entry, report);
        report.wirelessConfigs.append(entry);
    }
}

// The folders of UpdateFiles/ with the kinds listed from each, and what the
// updater looks for there.
struct BundleFolder
{
    // Path relative to the bundle folder; callers join names straight to it.
    const char *directory;
    // Every kind listed from this folder, so a file any of them takes counts as recognised.
    QList<UpdateKind> kinds;
    // Text used in the warning for a file the updater passes over there.
    const char *looksFor;
};

// The four content folders, in the order their unrecognised entries are reported.
QList<BundleFolder> bundleFolders()
{
    return { { ModemFirmwareDir,
               { UpdateKind::ModemFirmware1402, UpdateKind::ModemFirmware1502, UpdateKind::ModemFirmwareNoApp },
               "modem images named 1402xx_aa_bb_cc or 1502xx_aa_bb_cc, .img or .hex" },
             { ModemConfigDir, { UpdateKind::ModemConfig }, "one modem configuration ending in .txt or .cfg" },
             { WirelessFirmwareDir,
               { UpdateKind::WirelessImage },
               "one wireless image named 1803xx_aa_bb_cc, .img or .hex" },
             { WirelessConfigDir, { UpdateKind::WirelessConfig }, "wireless configuration files ending in .cfg" } };
}

// Hidden and system entries are included so that every passed-over entry can be named; . and ..
// are left out, and a missing folder gives an empty list.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Checked in this order, so a hidden folder is reported as hidden, not as a non-plain file.
QString passedOverReason(const QFileInfo &entry, const char *looksFor)
{
    if (entry.fileName().startsWith(QLatin1Char('.')))
        return QStringLiteral("is hidden, and hidden files are passed over");
    if (!entry.isFile())
        return QStringLiteral("is not a plain file, and only plain files are read");
    return QStringLiteral("is passed over: the updater looks there for %1").arg(QLatin1String(looksFor));
}

void addUnrecognised(BundleReport &report, const QString &path, const QString &reason)
{
    // Each such entry is both listed by path and described in a warning.
    report.unrecognisedFiles.append(path);
    report.warnings.append(QStringLiteral("%1 %2").arg(path, reason));
}

// What lies in UpdateFiles/ itself beside the four folders and the manifest.
void checkBundleRootEntries(const QString &dir, BundleReport &report)
{
    // The manifest, its signature and each folder's second path segment, taken from bundleFolders
    // so both lists agree.
    QStringList known { QLatin1String(ManifestName), QLatin1String(ManifestSignatureName) };
    for (const BundleFolder &folder : bundleFolders())
        known << QString::fromLatin1(folder.directory).section(QLatin1Char('/'), 1, 1);
    const QString root = QDir(dir).filePath(QStringLiteral("UpdateFiles"));
    for (const QString &name : entriesOf(root)) {
        if (!known.contains(name))
            addUnrecognised(report, QStringLiteral("UpdateFiles/") + name,
                            QStringLiteral("is passed over: the updater reads only modem_firmware/, modem_cfg/, "
                                           "wireless_firmware/, wireless_cfg/ and the manifest there"));
    }
}

// Entries the updater passes over without a word, such as an image whose name
// is misspelt ("140201-01-02-05.img"): the check names each one.
void checkUnrecognisedEntries(const QString &dir, BundleReport &report)
{
    // Root entries come first, then each folder's leftovers, checked against the union of what all
    // its kinds list.
    checkBundleRootEntries(dir, report);
    for (const BundleFolder &folder : bundleFolders()) {
        QStringList taken;
        for (UpdateKind kind : folder.kinds)
            taken << listUpdateFiles(kind, dir);
        const QString relative = QString::fromLatin1(folder.directory);
        for (const QString &name : entriesOf(QDir(dir).filePath(relative))) {
            // Names with control characters are skipped here because checkNamesLeftOut reports
            // each as a fault.
            if (!taken.contains(name) && !holdsControlCharacter(name)) // those are faults of their own
                addUnrecognised(report, relative + name,
                                passedOverReason(QFileInfo(QDir(dir).filePath(relative + name)), folder.looksFor));
        }
    }
}

// Non-signature faults use manifestFaultCode; a signature fault's code is "signature" followed by
// the verdict name with its first letter upper-cased, so a verdict named "missing" would give
// "signatureMissing".
QString trustFaultCode(const BundleTrust &trust, const ManifestFault &fault)
{
    if (fault.kind != ManifestFaultKind::Signature)
        return manifestFaultCode(fault.kind);
    QString verdict = signatureVerdictName(trust.signature.verdict);
    verdict[0] = verdict.at(0).toUpper();
    return QStringLiteral("signature") + verdict;
}

// Before anything else the updater would do: a file that is not as listed is
// never sent.
void checkTrust(const QString &dir, const CheckOptions &options, BundleReport &report)
{
    BundleTrustOptions trustOptions;
    trustOptions.trustedKeys = options.trustedKeys;
    trustOptions.requireSignature = options.requireSignature;
    // The trust check sees the UpdateFiles folder, not the bundle folder, so file names in its
    // faults are relative to UpdateFiles.
    report.trust = checkBundleTrust(QDir(dir).filePath(QStringLiteral("UpdateFiles")), trustOptions);
    for (const ManifestFault &fault : report.trust.faults)
        report.faults.append({ QStringLiteral("manifest"), trustFaultCode(report.trust, fault), fault.file,
                               QStringLiteral("UpdateFiles/") + manifestFaultText(fault)
                                   + QStringLiteral(": the updater would send nothing") });
    // An untrusted key is a warning only when a signature is not required; when one is required it
    // shows up among the faults instead.
    if (report.trust.signature.verdict == SignatureVerdict::UntrustedKey && !options.requireSignature)
        report.warnings.append(QStringLiteral("UpdateFiles/%1 %2 (--trusted-key names the keys to trust)")
                                   .arg(QLatin1String(ManifestSignatureName), report.trust.signature.reason));
}

// A name as it can be printed on one line: a control character as \xhh.
QString printableName(const QString &name)
{
    // Each control character becomes two lower-case hex digits, so "a", newline, "b" prints as
    // a\x0ab.
    QString printable;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            printable += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            printable += c;
    }
    return printable;
}

// The updater never lists such a file: it would stay behind without a word,
// and no manifest can list it either. A fault, not a warning: the bundle would
// not do what its maker meant, and a signed bundle could not even hold it.
void checkNamesLeftOut(const QString &dir, BundleReport &report)
{
    // The modem image kinds are looked at here through ModemFirmwareNoApp alone.
    const struct
    {
        UpdateKind kind;
        const char *area;
    } kinds[] = { { UpdateKind::ModemFirmwareNoApp, "modemFirmware" },
                  { UpdateKind::ModemConfig, "modemConfig" },
                  { UpdateKind::WirelessImage, "wirelessFirmware" },
                  { UpdateKind::WirelessConfig, "wirelessConfig" } };
    for (const auto &kind : kinds) {
        // Each name comes back as listed in its folder; the message joins the folder path to its
        // printable form.
        for (const QString &name : updateFilesLeftOutForTheirName(kind.kind, dir))
            addFault(report, kind.area, "nameWithControlCharacter", name,
                     QStringLiteral("%1%2 has a control character in its name: the updater leaves it out and never "
                                    "sends it (rename it)")
                         .arg(QLatin1String(updateDirectory(kind.kind)), printableName(name)));
    }
}

void checkSecretKeys(const QString &dir, BundleReport &report)
{
    // Every secret key found anywhere the search looks under UpdateFiles is a fault of its own.
    for (const QString &file : secretKeysAmong(QDir(dir).filePath(QStringLiteral("UpdateFiles"))))
        addFault(report, "bundle", "secretKeyInBundle", file, secretKeyFaultText(file));
}

} // namespace

QString secretKeyFaultText(const QString &file)
{
    // The name is made printable so that a control character cannot break the one-line message.
    return QStringLiteral("UpdateFiles/%1 is a secret signing key: take it out of the bundle (a .key file is never "
                          "shipped), and since whoever had the bundle may hold it, make a new key pair with "
                          "ais-bundle keygen, sign with the new key and have the updaters trust its .pub instead")
        .arg(printableName(file));
}

QStringList modemFamilyAnswers()
{
    // The order matters: modemImages reports a shared image under the first family, and
    // modemFamilies lists the roads in this order.
    return { QStringLiteral("1402"), QStringLiteral("1502"), QStringLiteral("NOAPP") };
}

BundleReport checkBundle(const QString &dir, const CheckOptions &options)
{
    BundleReport report;
    report.directory = QDir(dir).absolutePath();
    // Only a directory counts; a plain file named UpdateFiles gives the noUpdateFiles fault.
    report.updateFilesFound = QFileInfo(QDir(dir).filePath(QStringLiteral("UpdateFiles"))).isDir();
    if (report.updateFilesFound) {
        checkSecretKeys(dir, report);
        checkTrust(dir, options, report);
        checkNamesLeftOut(dir, report);
        checkUnrecognisedEntries(dir, report);
    } else {
        addFault(report, "bundle", "noUpdateFiles", QString(),
                 QStringLiteral("there is no UpdateFiles folder in %1: the updater would find nothing to send")
                     .arg(report.directory));
    }
    // The content checks run whether or not UpdateFiles was found, so every area of the report is
    // filled in.
    checkModemFirmware(dir, options, report);
    checkModemConfig(dir, options, report);
    checkWirelessFirmware(dir, options, report);
    checkWirelessConfigs(dir, options, report);
    return report;
}

// The reader keeps the part number only when it is not an accepted one, so the
// file is read once more with none accepted.
QString statedPartNumber(const QString &path, const ConfigFileKey &key)
{
    // Returns an empty string when the file cannot be loaded with the key.
    ModemConfiguration reader(key, {});
    return reader.load(utf8Path(path)) ? QString::fromStdString(reader.partNumber) : QString();
}
