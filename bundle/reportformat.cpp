/*
 * Turns a finished BundleReport into one of two forms: a plain text report for people, or a JSON
 * object for programs. reportText and reportJson walk the same sections in the same order: modem
 * firmware, modem configuration, wireless firmware, wireless configuration, manifest, then faults
 * and warnings. Each section has its own text and JSON helper, and the helpers share only the
 * indent constants and outcomeName. Some fields appear in only one form, so the two forms are not
 * exact mirrors of each other.
 */
#include "reportformat.h"

#include "settingslist.h"

#include <QJsonArray>

namespace {

// Written as the top-level "format" field of reportJson.
constexpr int kJsonFormat = 1;

// Two spaces put a line under its section heading. Twice this (four spaces) puts it under an
// entry.
const QString kIndent = QStringLiteral("  ");
// Six spaces sit one step below a four-space entry. This is where a setting or text line shows
// what it sends.
const QString kDeeper = QStringLiteral("      ");

// Every report line ends in a newline. For example, line("x") gives "  x\n", and line("x",
// kDeeper) gives "      x\n".
QString line(const QString &text, const QString &indent = kIndent)
{
    return indent + text + QLatin1Char('\n');
}

QString joined(const QStringList &names)
{
    return names.join(QStringLiteral(", "));
}

// An empty problem means the image is usable, and nothing is appended. For example, name "a",
// version "2" and problem "p" give "  a: version 2, p\n".
QString imageLine(const ImageReport &image)
{
    QString text = image.name + QStringLiteral(": version ") + image.version;
    if (!image.problem.isEmpty())
        text += QStringLiteral(", ") + image.problem;
    return line(text);
}

// Gives one line per family for the three selection outcomes. The empty string after the switch is
// returned only if outcome holds a value outside them.
QString familyLine(const FamilyReport &road)
{
    const QString who = QStringLiteral("%1 (answers %2): ").arg(road.description, road.answer);
    switch (road.outcome) {
    case FileSelection::None:
        return line(who + QStringLiteral("no image, the update goes on without it"));
    case FileSelection::One:
        return line(who + QStringLiteral("would use ") + road.file);
    case FileSelection::Many:
        return line(who + QStringLiteral("stops, several images (") + joined(road.files) + QLatin1Char(')'));
    }
    return QString();
}

QString deviceLine(const DeviceReport &device, const QList<FamilyReport> &families)
{
    const QString who = QStringLiteral("Modem answering %1: ").arg(device.version);
    if (!device.identified)
        return line(who + QStringLiteral("not taken for the transceiver"));
    for (const FamilyReport &road : families) {
        if (road.answer != device.answer)
            continue;
        if (road.outcome != FileSelection::One)
            return line(who + road.description + QStringLiteral(", no image would be sent"));
        return line(who + road.description
                    + (device.wouldBeSent ? QStringLiteral(", %1 would be sent")
                                          : QStringLiteral(", up to date, %1 "
                                                           "would not be sent"))
                          .arg(road.file));
    }
    return QString();
}

// The device line comes last because it reads the family list to find its family.
QString modemFirmwareText(const ModemFirmwareReport &firmware)
{
    QString text = QStringLiteral("Modem firmware (UpdateFiles/modem_firmware/)\n");
    for (const ImageReport &image : firmware.images)
        text += imageLine(image);
    for (const FamilyReport &road : firmware.families)
        text += familyLine(road);
    if (firmware.device)
        text += deviceLine(*firmware.device, firmware.families);
    return text;
}

// A rejection hides the part number entirely. Otherwise the accepted list is printed whether or
// not the part number is in it.
QString cfgHeadLine(const ModemConfigReport &config)
{
    if (config.rejection != ConfigRejection::None)
        return line(config.file + QStringLiteral(": rejected, ") + QLatin1String(rejectionText(config.rejection)));
    return line(config.file + QStringLiteral(": checksum holds, part number ") + config.partNumber
                + (config.partNumberAccepted ? QStringLiteral(" accepted") : QStringLiteral(" NOT accepted"))
                + QStringLiteral(" (accepted: ") + joined(config.acceptedPartNumbers) + QLatin1Char(')'));
}

// Each setting takes two lines. The first is the settings-list form of the setting, indented four
// spaces. The second shows the command at six spaces, or "never sent" when the entry has no
// command.
QString cfgSettingsText(const ModemConfigReport &config)
{
    QString text;
    for (const CfgSettingReport &entry : config.settings) {
        text += line(QString::fromUtf8(settingsListLine(entry.setting)), kIndent + kIndent);
        text += line(entry.command ? QStringLiteral("sends ") + *entry.command : QStringLiteral("never sent"), kDeeper);
    }
    return text;
}

// An unreadable file gives a single line with no count and no entries. Otherwise the count comes
// from lines.size(). A line that cannot be verified gets an extra note under its command.
QString textLinesText(const ModemConfigReport &config)
{
    if (!config.readable)
        return line(config.file + QStringLiteral(": cannot be read"));
    QString text = line(config.file + QStringLiteral(": %1 settings lines").arg(config.lines.size()));
    for (const TextLineReport &entry : config.lines) {
        text += line(entry.line, kIndent + kIndent);
        text += line(QStringLiteral("sends ") + entry.command, kDeeper);
        if (!entry.verifiable)
            text += line(QStringLiteral("too short to be read back"), kDeeper);
    }
    return text;
}

// The None and Many outcomes end the section at once. Only One goes on to the file, and cfgFormat
// then chooses between the cfg layout and the text-lines layout.
QString modemConfigText(const ModemConfigReport &config)
{
    QString text = QStringLiteral("Modem configuration (UpdateFiles/modem_cfg/)\n");
    switch (config.outcome) {
    case FileSelection::None:
        return text + line(QStringLiteral("no file, the update goes on without it"));
    case FileSelection::Many:
        return text + line(QStringLiteral("stops, several files (") + joined(config.files) + QLatin1Char(')'));
    case FileSelection::One:
        break;
    }
    // The text-lines form has no checksum or part number, so it gets its own printer.
    if (!config.cfgFormat)
        return text + textLinesText(config);
    return text + cfgHeadLine(config) + cfgSettingsText(config);
}

// The module line depends only on moduleVersion being set. It is reached only after a single image
// was chosen, because the other outcomes return early.
QString wirelessFirmwareText(const WirelessFirmwareReport &firmware)
{
    QString text = QStringLiteral("Wireless firmware (UpdateFiles/wireless_firmware/)\n");
    switch (firmware.outcome) {
    case FileSelection::None:
        return text + line(QStringLiteral("no image, the update goes on without it"));
    case FileSelection::Many:
        return text + line(QStringLiteral("stops, several images (") + joined(firmware.files) + QLatin1Char(')'));
    case FileSelection::One:
        break;
    }
    text += imageLine(firmware.image);
    if (firmware.moduleVersion)
        text += line(QStringLiteral("Module answering %1: %2")
                         .arg(*firmware.moduleVersion,
                              firmware.wouldBeSent ? QStringLiteral("would be sent")
                                                   : QStringLiteral("up to date, would not be sent")));
    return text;
}

// Clauses are added in a fixed order: how the file is sent, its size, naming, problem, then the
// network reset. A negative sentSize leaves the size out of the text.
QString wirelessConfigLine(const WirelessConfigReport &entry)
{
    QString text = entry.name + QStringLiteral(" as ") + QString::fromUtf8(entry.deviceName) + QStringLiteral(": ")
        + (entry.prepared ? QStringLiteral("protected and valid, sent prepared") : QStringLiteral("sent as it is"));
    if (entry.sentSize >= 0)
        text += QStringLiteral(" (%1 bytes)").arg(entry.sentSize);
    if (!entry.announceable)
        text += QStringLiteral(", the name cannot be announced");
    if (!entry.problem.isEmpty())
        text += QStringLiteral(", ") + entry.problem;
    if (entry.networkConfig)
        text += QStringLiteral(", the network module is reset after the series");
    return line(text);
}

// An empty list reads the same as an absent folder, "no file".
QString wirelessConfigText(const QList<WirelessConfigReport> &configs)
{
    QString text = QStringLiteral("Wireless configuration (UpdateFiles/wireless_cfg/)\n");
    if (configs.isEmpty())
        return text + line(QStringLiteral("no file, the update goes on without it"));
    for (const WirelessConfigReport &entry : configs)
        text += wirelessConfigLine(entry);
    return text;
}

// NotChecked gives the empty string, so the manifest section ends after its count line. Every
// verdict other than the three named ones falls to the default and prints its reason after "the
// signature ".
QString signatureLine(const SignatureCheck &signature)
{
    switch (signature.verdict) {
    case SignatureVerdict::Trusted:
        return line(QStringLiteral("signed ") + signature.reason);
    case SignatureVerdict::Unsigned:
        return line(QStringLiteral("not signed"));
    case SignatureVerdict::NotChecked:
        return QString();
    default:
        return line(QStringLiteral("the signature ") + signature.reason);
    }
}

// Without a manifest, the section stops before any count or signature line.
QString trustText(const BundleTrust &trust)
{
    QString text = QStringLiteral("Manifest (UpdateFiles/%1)\n").arg(QLatin1String(ManifestName));
    if (!trust.manifest.present)
        return text + line(QStringLiteral("none, the files are not checked against one"));
    // The chained .arg calls fill %1 then %2. For example, 5 listed and 4 matching gives "5 files
    // listed, 4 as listed".
    text += line(QStringLiteral("%1 files listed, %2 as listed")
                     .arg(trust.manifest.filesListed)
                     .arg(trust.manifest.filesMatching));
    return text + signatureLine(trust.signature);
}

// Warnings are printed whether or not the bundle passes. report.ok() alone decides between the "No
// bundle fault." line and the fault list.
QString verdictText(const BundleReport &report)
{
    QString text;
    if (!report.warnings.isEmpty()) {
        text += QStringLiteral("Warnings (%1)\n").arg(report.warnings.size());
        for (const QString &warning : report.warnings)
            text += line(warning);
    }
    if (report.ok())
        return text + QStringLiteral("No bundle fault.\n");
    text += QStringLiteral("Faults (%1)\n").arg(report.faults.size());
    for (const BundleFault &fault : report.faults)
        text += line(fault.reason);
    return text;
}

QJsonArray stringArray(const QStringList &texts)
{
    return QJsonArray::fromStringList(texts);
}

// "usable" and "problem" both come from the same field. "problem" is always present and is empty
// when the image is usable.
QJsonObject imageJson(const ImageReport &image)
{
    return { { QStringLiteral("name"), image.name },
             { QStringLiteral("version"), image.version },
             { QStringLiteral("usable"), image.problem.isEmpty() },
             { QStringLiteral("problem"), image.problem } };
}

// "family" carries the same answer value that each family entry carries under "family", so a
// reader can match the device to its family.
QJsonObject deviceJson(const DeviceReport &device)
{
    return { { QStringLiteral("version"), device.version },
             { QStringLiteral("identified"), device.identified },
             { QStringLiteral("family"), device.answer },
             { QStringLiteral("wouldBeSent"), device.wouldBeSent } };
}

// The "device" key is present only when the report has a device.
QJsonObject modemFirmwareJson(const ModemFirmwareReport &firmware)
{
    QJsonArray images;
    for (const ImageReport &image : firmware.images)
        images.append(imageJson(image));
    QJsonArray families;
    for (const FamilyReport &road : firmware.families)
        families.append(QJsonObject { { QStringLiteral("family"), road.answer },
                                      { QStringLiteral("description"), road.description },
                                      { QStringLiteral("files"), stringArray(road.files) },
                                      { QStringLiteral("outcome"), outcomeName(road.outcome) },
                                      { QStringLiteral("file"), road.file } });
    QJsonObject json { { QStringLiteral("images"), images }, { QStringLiteral("families"), families } };
    if (firmware.device)
        json.insert(QStringLiteral("device"), deviceJson(*firmware.device));
    return json;
}

// The JSON type of "value" depends on kind. Kind 1 writes textValue as a string, and any other
// kind writes intValue. A missing command becomes JSON null rather than a missing key.
QJsonObject cfgSettingJson(const CfgSettingReport &entry)
{
    const ModemSetting &s = entry.setting;
    return { { QStringLiteral("name"), QString::fromStdString(s.name) },
             { QStringLiteral("kind"), s.kind },
             { QStringLiteral("param1"), s.param1 },
             { QStringLiteral("param2"), s.param2 },
             { QStringLiteral("flag"), s.flag },
             { QStringLiteral("value"),
               s.kind == 1 ? QJsonValue(QString::fromStdString(s.textValue)) : QJsonValue(s.intValue) },
             { QStringLiteral("command"), entry.command ? QJsonValue(*entry.command) : QJsonValue() } };
}

// Unlike the text form, the part number fields are written even when the file was rejected. Only
// "checksum" tells the two cases apart.
void addCfgJson(const ModemConfigReport &config, QJsonObject &json)
{
    json.insert(QStringLiteral("checksum"),
                config.rejection == ConfigRejection::None ? QStringLiteral("holds")
                                                          : QLatin1String(rejectionText(config.rejection)));
    json.insert(QStringLiteral("partNumber"), config.partNumber);
    json.insert(QStringLiteral("partNumberAccepted"), config.partNumberAccepted);
    json.insert(QStringLiteral("acceptedPartNumbers"), stringArray(config.acceptedPartNumbers));
    QJsonArray settings;
    for (const CfgSettingReport &entry : config.settings)
        settings.append(cfgSettingJson(entry));
    json.insert(QStringLiteral("settings"), settings);
}

// "readable" is written next to the lines array. The text form prints only "cannot be read" when
// it is false.
void addTextJson(const ModemConfigReport &config, QJsonObject &json)
{
    json.insert(QStringLiteral("readable"), config.readable);
    QJsonArray lines;
    for (const TextLineReport &entry : config.lines)
        lines.append(QJsonObject { { QStringLiteral("line"), entry.line },
                                   { QStringLiteral("command"), entry.command },
                                   { QStringLiteral("verifiable"), entry.verifiable } });
    json.insert(QStringLiteral("lines"), lines);
}

// files, outcome and file are always written. format and the details follow only when exactly one
// file was chosen.
QJsonObject modemConfigJson(const ModemConfigReport &config)
{
    QJsonObject json { { QStringLiteral("files"), stringArray(config.files) },
                       { QStringLiteral("outcome"), outcomeName(config.outcome) },
                       { QStringLiteral("file"), config.file } };
    if (config.outcome != FileSelection::One)
        return json;
    json.insert(QStringLiteral("format"), config.cfgFormat ? QStringLiteral("cfg") : QStringLiteral("txt"));
    if (config.cfgFormat)
        addCfgJson(config, json);
    else
        addTextJson(config, json);
    return json;
}

// moduleVersion and wouldBeSent are added whenever a module version is known, even if no single
// image was chosen. The text form reports the module only after One.
QJsonObject wirelessFirmwareJson(const WirelessFirmwareReport &firmware)
{
    QJsonObject json { { QStringLiteral("files"), stringArray(firmware.files) },
                       { QStringLiteral("outcome"), outcomeName(firmware.outcome) } };
    if (firmware.outcome == FileSelection::One)
        json.insert(QStringLiteral("image"), imageJson(firmware.image));
    if (firmware.moduleVersion) {
        json.insert(QStringLiteral("moduleVersion"), *firmware.moduleVersion);
        json.insert(QStringLiteral("wouldBeSent"), firmware.wouldBeSent);
    }
    return json;
}

// looksScrambled appears only here. The text line has no field for it. sentSize is written as it
// stands, even when it is negative.
QJsonArray wirelessConfigJson(const QList<WirelessConfigReport> &configs)
{
    QJsonArray files;
    for (const WirelessConfigReport &entry : configs)
        files.append(QJsonObject {
            { QStringLiteral("name"), entry.name },
            { QStringLiteral("deviceName"), QString::fromUtf8(entry.deviceName) },
            { QStringLiteral("announceable"), entry.announceable },
            { QStringLiteral("sent"), entry.prepared ? QStringLiteral("prepared") : QStringLiteral("asItIs") },
            { QStringLiteral("sentSize"), entry.sentSize },
            { QStringLiteral("networkConfig"), entry.networkConfig },
            { QStringLiteral("problem"), entry.problem },
            { QStringLiteral("looksScrambled"), entry.looksScrambled } });
    return files;
}

// The counts and the fingerprint are written even when the manifest is absent or the signature was
// not checked.
QJsonObject trustJson(const BundleTrust &trust)
{
    return { { QStringLiteral("present"), trust.manifest.present },
             { QStringLiteral("filesListed"), trust.manifest.filesListed },
             { QStringLiteral("filesAsListed"), trust.manifest.filesMatching },
             { QStringLiteral("signature"), signatureVerdictName(trust.signature.verdict) },
             { QStringLiteral("keyFingerprint"), trust.signature.fingerprint } };
}

// Each fault carries area, code and file only in JSON. The text form lists just the reason.
QJsonArray faultsJson(const QList<BundleFault> &faults)
{
    QJsonArray array;
    for (const BundleFault &fault : faults)
        array.append(QJsonObject { { QStringLiteral("area"), fault.area },
                                   { QStringLiteral("code"), fault.code },
                                   { QStringLiteral("file"), fault.file },
                                   { QStringLiteral("reason"), fault.reason } });
    return array;
}

} // namespace

// Feeds the JSON "outcome" fields, where Many is spelled "several".
QString outcomeName(FileSelection::Outcome outcome)
{
    switch (outcome) {
    case FileSelection::None:
        return QStringLiteral("none");
    case FileSelection::One:
        return QStringLiteral("one");
    case FileSelection::Many:
        return QStringLiteral("several");
    }
    return QString();
}

// Sections follow each other directly, since each one opens with its own heading line. The verdict
// comes last so it ends the output.
QString reportText(const BundleReport &report)
{
    return QStringLiteral("Bundle %1\n").arg(report.directory) + modemFirmwareText(report.modemFirmware)
        + modemConfigText(report.modemConfig) + wirelessFirmwareText(report.wirelessFirmware)
        + wirelessConfigText(report.wirelessConfigs) + trustText(report.trust) + verdictText(report);
}

// "ok" comes from the same report.ok() the text verdict uses. updateFilesFound and
// unrecognisedFiles exist only in this form.
QJsonObject reportJson(const BundleReport &report)
{
    return { { QStringLiteral("format"), kJsonFormat },
             { QStringLiteral("bundle"), report.directory },
             { QStringLiteral("updateFilesFound"), report.updateFilesFound },
             { QStringLiteral("ok"), report.ok() },
             { QStringLiteral("modemFirmware"), modemFirmwareJson(report.modemFirmware) },
             { QStringLiteral("modemConfig"), modemConfigJson(report.modemConfig) },
             { QStringLiteral("wirelessFirmware"), wirelessFirmwareJson(report.wirelessFirmware) },
             { QStringLiteral("wirelessConfig"), wirelessConfigJson(report.wirelessConfigs) },
             { QStringLiteral("manifest"), trustJson(report.trust) },
             { QStringLiteral("faults"), faultsJson(report.faults) },
             { QStringLiteral("warnings"), stringArray(report.warnings) },
             { QStringLiteral("unrecognisedFiles"), stringArray(report.unrecognisedFiles) } };
}
