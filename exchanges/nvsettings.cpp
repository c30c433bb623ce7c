// Writing the modem's non-volatile settings and reading them back, one console
// command per sentence. The writes are paced: the modem needs a moment to store a
// value before it takes the next command, even when it answered at once. The
// answers to writes are not looked at; only the read-back tells what stuck.

#include "transceiver.h"

#include "devicewaits.h"
#include "modemconfiguration.h"
#include "nvcommands.h"
#include "waittrace.h"

namespace {

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

} // namespace

ExchangeResult Transceiver::writeModemSetting(const QString &consoleLine)
{
    // What the modem answers to a write tells nothing; the read-back does.
    const ExchangeResult written = modemQuery(utf8(writeCommandText(consoleLine)), false);
    pause(waits.settingWritePace, "setting write pace");
    return written;
}

ExchangeResult Transceiver::applyModemTextConfig(const std::string &path)
{
    const std::optional<QStringList> lines = readSettingsLines(QString::fromStdString(path));
    if (!lines) {
        sink.logValue("Modem configuration file rejected", "unreadable");
        return ExchangeResult::failure("the modem configuration file " + path + " cannot be read");
    }
    if (lines->isEmpty()) {
        sink.logValue("Modem configuration file rejected", "no settings");
        return ExchangeResult::failure("the modem configuration file " + path + " holds no settings");
    }
    ExchangeResult result = ExchangeResult::success();
    for (const QString &line : *lines) {
        (void)writeModemSetting(line);
        ++result.count;
    }
    return result;
}

ExchangeResult Transceiver::applyModemCfgConfig(const ModemConfiguration &config)
{
    ExchangeResult result = ExchangeResult::success();
    for (int32_t index = 0; index < config.count(); ++index) {
        ModemSetting setting;
        if (!config.setting(index, setting))
            break;
        if (const std::optional<QString> line = consoleLineOf(setting)) {
            (void)writeModemSetting(*line);
            ++result.count;
        }
    }
    return result;
}

bool Transceiver::modemSettingReadsBack(const QString &name, bool isText, const QString &textValue, int32_t intValue)
{
    // A give-up or no answer at all leaves the answer empty, which would
    // otherwise equal an empty text value.
    const ExchangeResult read = modemQuery(utf8(readCommandText(name, isText)), isText);
    if (!read.ok)
        return false;
    return isText ? textAnswerMatches(read.answer, textValue) : integerAnswerMatches(read.answer, intValue);
}

ExchangeResult Transceiver::verifyModemTextConfig(const QString &path)
{
    const std::optional<QStringList> lines = readSettingsLines(path);
    if (!lines)
        return ExchangeResult::failure("the modem configuration file " + utf8(path) + " cannot be read back");
    ExchangeResult result = ExchangeResult::success();
    for (const QString &line : *lines) {
        // A line too short to name its value cannot be read back: it counts as
        // not verified.
        const TextSetting setting = splitSettingsLine(line);
        if (setting.complete
            && modemSettingReadsBack(setting.name, setting.isText, setting.textValue, setting.intValue))
            ++result.count;
    }
    return result;
}

ExchangeResult Transceiver::verifyModemCfgConfig(const ModemConfiguration &config)
{
    ExchangeResult result = ExchangeResult::success();
    for (int32_t index = 0; index < config.count(); ++index) {
        ModemSetting setting;
        if (!config.setting(index, setting) || (setting.kind != 0 && setting.kind != 1))
            continue;
        const bool isText = setting.kind == 1;
        if (modemSettingReadsBack(QString::fromStdString(setting.name), isText,
                                  QString::fromStdString(setting.textValue), setting.intValue))
            ++result.count;
    }
    return result;
}
