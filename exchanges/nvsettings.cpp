// Writing the modem's non-volatile settings and reading them back, one console
// command per sentence. The writes are paced: the modem needs a moment to store a
// value before it takes the next command, even when it answered at once. The
// answers to writes are not looked at; only the read-back tells what stuck.

#include "transceiver.h"

#include "devicewaits.h"
#include "idle.h"
#include "modemconfiguration.h"
#include "nvcommands.h"
#include "waittrace.h"

namespace {

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

} // namespace

void Transceiver::writeModemSetting(const QString &consoleLine, int32_t &written)
{
    (void)modemQueryInt(utf8(writeCommandText(consoleLine)));
    ++written;
    const waittrace::Span pace(waittrace::Kind::Pause, "setting write pace");
    idle::sleepMs(deviceWaits().settingWritePace);
}

bool Transceiver::applyModemTextConfig(const std::string &path, int32_t &written)
{
    const std::optional<QStringList> lines = readSettingsLines(QString::fromStdString(path));
    if (!lines) {
        sink.logValue("Modem configuration file rejected", "unreadable");
        return false;
    }
    if (lines->isEmpty()) {
        sink.logValue("Modem configuration file rejected", "no settings");
        return false;
    }
    for (const QString &line : *lines)
        writeModemSetting(line, written);
    return true;
}

void Transceiver::applyModemCfgConfig(const ModemConfiguration &config, int32_t &written)
{
    for (int32_t index = 0; index < config.count(); ++index) {
        ModemSetting setting;
        if (!config.setting(index, setting))
            break;
        if (const std::optional<QString> line = consoleLineOf(setting))
            writeModemSetting(*line, written);
    }
}

bool Transceiver::modemSettingReadsBack(const QString &name, bool isText, const QString &textValue, int32_t intValue)
{
    // A give-up or no answer at all leaves the answer empty, which would
    // otherwise equal an empty text value.
    std::string answer;
    if (!modemQuery(utf8(readCommandText(name, isText)), answer, isText))
        return false;
    return isText ? textAnswerMatches(answer, textValue) : integerAnswerMatches(answer, intValue);
}

int32_t Transceiver::verifyModemTextConfig(const QString &path)
{
    const std::optional<QStringList> lines = readSettingsLines(path);
    if (!lines)
        return 0;
    int32_t matches = 0;
    for (const QString &line : *lines) {
        // A line too short to name its value cannot be read back: it counts as
        // not verified.
        const TextSetting setting = splitSettingsLine(line);
        if (setting.complete
            && modemSettingReadsBack(setting.name, setting.isText, setting.textValue, setting.intValue))
            ++matches;
    }
    return matches;
}

int32_t Transceiver::verifyModemCfgConfig(const ModemConfiguration &config)
{
    int32_t matches = 0;
    for (int32_t index = 0; index < config.count(); ++index) {
        ModemSetting setting;
        if (!config.setting(index, setting) || (setting.kind != 0 && setting.kind != 1))
            continue;
        const bool isText = setting.kind == 1;
        if (modemSettingReadsBack(QString::fromStdString(setting.name), isText,
                                  QString::fromStdString(setting.textValue), setting.intValue))
            ++matches;
    }
    return matches;
}
