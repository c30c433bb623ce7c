#include "accesskey.h"

#include "nmea.h"

#include <QSettings>
#include <QtDebug>

namespace {

std::optional<uint32_t> accessValueFromText(QString text)
{
    text = text.trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.remove(0, 2);
    // toUInt would also take a sign or blanks after "0x"; only hex digits are a key.
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    for (QChar c : qAsConst(text)) {
        if (!QStringLiteral("0123456789abcdefABCDEF").contains(c))
            return std::nullopt;
    }
    return text.toUInt(nullptr, 16);
}

std::optional<uint32_t> accessValueFromNumber(const QVariant &setting)
{
    // A 32-bit registry value arrives as a signed int: its bits are the key.
    if (setting.userType() == QMetaType::Int)
        return static_cast<uint32_t>(setting.toInt());
    bool ok = false;
    const qlonglong value = setting.toLongLong(&ok);
    if (!ok || value < 0 || value > 0xFFFFFFFFLL)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

} // namespace

std::optional<uint32_t> parseModemAccessValue(const QVariant &setting)
{
    switch (setting.userType()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return accessValueFromText(setting.toString());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return accessValueFromNumber(setting);
    default:
        return std::nullopt;
    }
}

namespace {

QVariant accessValueSetting()
{
    const QSettings settings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater"));
    return settings.value(QStringLiteral("modem/accessValue"));
}

} // namespace

AccessValueSource modemAccessValueSource()
{
    const QVariant setting = accessValueSetting();
    if (!setting.isValid())
        return AccessValueSource::BuiltIn;
    return parseModemAccessValue(setting) ? AccessValueSource::Settings : AccessValueSource::UnreadableSetting;
}

uint32_t modemAccessValue()
{
    const QVariant setting = accessValueSetting();
    if (!setting.isValid())
        return kDefaultModemAccessValue;
    if (const auto value = parseModemAccessValue(setting))
        return *value;
    static bool warned = false;
    if (!warned) {
        warned = true;
        // The value itself stays out of the trace: a mistyped key is still nearly a key.
        qWarning() << "modem/accessValue is not a 32-bit hex value; using the built-in access value";
    }
    return kDefaultModemAccessValue;
}
