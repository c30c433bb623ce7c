#include "configkey.h"

#include "modemconfiguration.h"

#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QtDebug>

#include <algorithm>

namespace {

const QString kKeySetting = QStringLiteral("modem/configFileKey");
const QString kPartNumbersSetting = QStringLiteral("modem/partNumbers");

QVariant storedSetting(const QString &name)
{
    const QSettings settings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater"));
    return settings.value(name);
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Blanks may separate bytes but never split one: each group holds whole bytes.
std::optional<ConfigFileKey> keyFromText(const QString &text)
{
    const QStringList groups = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QString digits;
    for (const QString &group : groups) {
        if (group.size() % 2 != 0 || !std::all_of(group.cbegin(), group.cend(), isHexDigit))
            return std::nullopt;
        digits += group;
    }
    ConfigFileKey key {};
    if (digits.size() != static_cast<int>(key.size()) * 2)
        return std::nullopt;
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(digits.midRef(static_cast<int>(i) * 2, 2).toUInt(nullptr, 16));
    return key;
}

std::vector<std::string> factoryPartNumbers()
{
    return { ModemPartNumberA, ModemPartNumberB };
}

// A list setting (INI files turn "a, b" into one) or one text; either way the
// numbers are what lies between commas and blanks.
std::vector<std::string> partNumbersFrom(const QVariant &setting)
{
    const bool isList = setting.userType() == QMetaType::QStringList || setting.userType() == QMetaType::QVariantList;
    const QString joined = isList ? setting.toStringList().join(QLatin1Char(',')) : setting.toString();
    const QStringList numbers = joined.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    std::vector<std::string> result;
    for (const QString &number : numbers)
        result.push_back(number.toStdString());
    return result;
}

std::vector<std::string> sortedUnique(std::vector<std::string> list)
{
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

} // namespace

std::optional<ConfigFileKey> parseConfigFileKey(const QVariant &setting)
{
    switch (setting.userType()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return keyFromText(setting.toString());
    default:
        return std::nullopt;
    }
}

ConfigFileKeySource configFileKeySource()
{
    const QVariant setting = storedSetting(kKeySetting);
    if (!setting.isValid())
        return ConfigFileKeySource::BuiltIn;
    return parseConfigFileKey(setting) ? ConfigFileKeySource::Settings : ConfigFileKeySource::UnreadableSetting;
}

ConfigFileKey configFileKey()
{
    const QVariant setting = storedSetting(kKeySetting);
    if (!setting.isValid())
        return kDefaultConfigFileKey;
    if (const auto key = parseConfigFileKey(setting))
        return *key;
    static bool warned = false;
    if (!warned) {
        warned = true;
        // The value stays out of the trace: a mistyped key is still nearly the key.
        qWarning() << "modem/configFileKey is not eight hex bytes; using the built-in configuration file key";
    }
    return kDefaultConfigFileKey;
}

std::vector<std::string> acceptedModemPartNumbers()
{
    const QVariant setting = storedSetting(kPartNumbersSetting);
    if (!setting.isValid())
        return factoryPartNumbers();
    std::vector<std::string> numbers = partNumbersFrom(setting);
    if (numbers.empty())
        return factoryPartNumbers();
    return numbers;
}

// "Configured" means the key in use is not the built-in one: an unreadable
// setting falls back to the built-in key and so does not count.
bool configFileKeyConfigured()
{
    return configFileKey() != kDefaultConfigFileKey;
}

// The order in which the numbers are listed, and repeats, do not matter.
bool partNumbersConfigured()
{
    return sortedUnique(acceptedModemPartNumbers()) != sortedUnique(factoryPartNumbers());
}
