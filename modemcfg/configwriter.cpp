/*
 * Builds the bytes of ".cfg" modem configuration files and of protected wireless configuration
 * files: plain text ending in a "#" mark, the checksum after it in decimal, then all of it
 * scrambled with the key. In a ".cfg" text, every field is followed by "|"; the part number comes
 * first, then one line per setting. The writers do not check their input themselves:
 * cfgFieldProblem and wirelessTextProblem let a caller reject text that would break this layout.
 */
#include "configwriter.h"

#include "scrambling.h"

namespace {

QByteArray bytesOf(const std::string &text)
{
    return QByteArray(text.data(), static_cast<int>(text.size()));
}

void appendField(QByteArray &text, const QByteArray &field)
{
    text += field;
    text += '|';
}

void appendSetting(QByteArray &text, const ModemSetting &setting)
{
    appendField(text, bytesOf(setting.name));
    appendField(text, QByteArray::number(setting.kind));
    appendField(text, QByteArray::number(setting.param1));
    appendField(text, QByteArray::number(setting.param2));
    // The flag is written as "1" or "0"; a kind of 1 writes textValue, any other kind writes
    // intValue in decimal, so a kind 2 setting with intValue 5 ends in "|5|".
    appendField(text, setting.flag ? QByteArray("1") : QByteArray("0"));
    appendField(text, setting.kind == 1 ? bytesOf(setting.textValue) : QByteArray::number(setting.intValue));
}

// The plain text runs through its "#"; the checksum follows in decimal and the
// whole file is scrambled.
QByteArray protectedBytes(QByteArray plainThroughMark, const ConfigFileKey &key)
{
    // The index passed is the mark's own, so for "P|\n#" (size 4) it is 3.
    plainThroughMark += QByteArray::number(xorThrough(plainThroughMark, plainThroughMark.size() - 1));
    scramble(plainThroughMark, key);
    return plainThroughMark;
}

} // namespace

CfgFieldProblem cfgFieldProblem(const std::string &field)
{
    // The checks run in this order and the first one that matches is reported, so an overlong
    // field that also holds "|" gives TooLong.
    if (field.size() > static_cast<size_t>(MaxCfgFieldLength))
        return CfgFieldProblem::TooLong;
    if (field.find('|') != std::string::npos)
        return CfgFieldProblem::HoldsSeparator;
    if (field.find('#') != std::string::npos)
        return CfgFieldProblem::HoldsChecksumMark;
    if (field.find_first_of("\r\n") != std::string::npos)
        return CfgFieldProblem::HoldsLineBreak;
    return CfgFieldProblem::None;
}

const char *cfgFieldProblemText(CfgFieldProblem problem)
{
    switch (problem) {
    case CfgFieldProblem::None:
        return "none";
    case CfgFieldProblem::TooLong:
        return "is longer than 255 bytes";
    case CfgFieldProblem::HoldsSeparator:
        return "holds \"|\"";
    case CfgFieldProblem::HoldsChecksumMark:
        return "holds \"#\"";
    case CfgFieldProblem::HoldsLineBreak:
        return "holds a line break";
    }
    // Reached only for a value outside the enumerators, such as a cast integer.
    return "unknown";
}

QByteArray cfgFileBytes(const std::string &partNumber, const std::vector<ModemSetting> &settings,
                        const ConfigFileKey &key)
{
    QByteArray text;
    appendField(text, bytesOf(partNumber));
    for (const ModemSetting &setting : settings) {
        // The line feed goes before each setting, so with no settings the text is "part|\n#".
        text += '\n';
        appendSetting(text, setting);
    }
    text += "\n#";
    return protectedBytes(text, key);
}

WirelessTextProblem wirelessTextProblem(const std::string &header, const std::string &body)
{
    if (header.find('\n') != std::string::npos)
        return WirelessTextProblem::HeaderHoldsLineBreak;
    if (header.find('#') != std::string::npos)
        return WirelessTextProblem::HeaderHoldsChecksumMark;
    if (body.find('#') != std::string::npos)
        return WirelessTextProblem::BodyHoldsChecksumMark;
    return WirelessTextProblem::None;
}

const char *wirelessTextProblemText(WirelessTextProblem problem)
{
    switch (problem) {
    case WirelessTextProblem::None:
        return "none";
    case WirelessTextProblem::HeaderHoldsLineBreak:
        return "the header holds a line break";
    case WirelessTextProblem::HeaderHoldsChecksumMark:
        return "the header holds \"#\"";
    case WirelessTextProblem::BodyHoldsChecksumMark:
        return "the configuration text holds \"#\", which marks the checksum";
    }
    return "unknown";
}

QByteArray protectedWirelessFileBytes(const std::string &header, const std::string &body, const ConfigFileKey &key)
{
    return protectedBytes(bytesOf(header) + '\n' + bytesOf(body) + '#', key);
}
