/*
 * Reads and writes the "|" list of modem settings. readSettingsList drops one leading byte order
 * mark, splits the text on LF, trims a final CR and skips remarks. It hands each other line to
 * readLine, which checks the line in order and keeps only the first error. Errors and warnings
 * carry the line number, and only lines without an error become settings. settingsListLine writes
 * the fields in the order readLine expects them.
 */
#include "settingslist.h"

#include "configwriter.h"

#include <limits>

namespace {

// The split must give exactly six pieces, so a VALUE that holds "|" yields seven and the line is
// rejected.
constexpr int kFieldCount = 6;
const QByteArray kUtf8ByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

// A warning is set only when error is empty, and setting is kept only then.
struct LineReading
{
    ModemSetting setting;
    QString error; // the first thing wrong with the line
    QString warning;
};

bool isRemarkOrBlank(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith('#');
}

// An optional "-" and digits, nothing else: what show-cfg prints, so that a
// list reads back the same.
bool readWholeNumber(const QByteArray &field, int32_t &value)
{
    // "-" alone has size 1, equal to firstDigit, so it is rejected like an empty field.
    const int firstDigit = field.startsWith('-') ? 1 : 0;
    if (field.size() == firstDigit)
        return false;
    for (int i = firstDigit; i < field.size(); ++i) {
        // Checking the digits first rejects forms such as "+5" or " 5" before toLongLong sees
        // them.
        if (field.at(i) < '0' || field.at(i) > '9')
            return false;
    }
    bool ok = false;
    const qlonglong wide = field.toLongLong(&ok);
    // "2147483648" parses as a qlonglong but exceeds the int32 maximum, so it fails here.
    if (!ok || wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(wide);
    return true;
}

QString numberError(const char *what, const QByteArray &field)
{
    return QStringLiteral("%1 \"%2\" is not a whole number that fits 32 bits")
        .arg(QLatin1String(what), QString::fromUtf8(field));
}

QString textError(const char *what, const std::string &text)
{
    if (text.empty())
        return QStringLiteral("the %1 is empty").arg(QLatin1String(what));
    return QStringLiteral("the %1 %2")
        .arg(QLatin1String(what), QLatin1String(cfgFieldProblemText(cfgFieldProblem(text))));
}

QString readNumbers(const QByteArrayList &fields, ModemSetting &setting)
{
    if (!readWholeNumber(fields.at(1), setting.kind))
        return numberError("the kind", fields.at(1));
    if (!readWholeNumber(fields.at(2), setting.param1))
        return numberError("PARAM1", fields.at(2));
    if (!readWholeNumber(fields.at(3), setting.param2))
        return numberError("PARAM2", fields.at(3));
    // Only the exact fields "0" and "1" pass, so "01" or " 1" are errors.
    if (fields.at(4) != "0" && fields.at(4) != "1")
        return QStringLiteral("the flag \"%1\" is neither 0 nor 1").arg(QString::fromUtf8(fields.at(4)));
    setting.flag = fields.at(4) == "1";
    return QString();
}

QString readValue(const QByteArray &field, ModemSetting &setting)
{
    // Every kind but 1 takes an integer value, including kinds that are only carried.
    if (setting.kind != 1)
        return readWholeNumber(field, setting.intValue) ? QString() : numberError("the value", field);
    setting.textValue = field.toStdString();
    if (cfgFieldProblem(setting.textValue) != CfgFieldProblem::None)
        return textError("value", setting.textValue);
    return QString();
}

LineReading readLine(const QByteArray &line)
{
    LineReading reading;
    // readSettingsList has already chopped a single trailing CR, so any CR found here lies inside
    // the line.
    if (line.contains('\r')) {
        reading.error = QStringLiteral("holds a carriage return inside");
        return reading;
    }
    const QByteArrayList fields = line.split('|');
    if (fields.size() != kFieldCount) {
        reading.error = QStringLiteral("has %1 fields where a setting has 6, NAME|KIND|PARAM1|PARAM2|FLAG|VALUE "
                                       "(no field may hold \"|\")")
                            .arg(fields.size());
        return reading;
    }
    ModemSetting &setting = reading.setting;
    setting.name = fields.at(0).toStdString();
    if (setting.name.empty() || cfgFieldProblem(setting.name) != CfgFieldProblem::None)
        reading.error = textError("name", setting.name);
    // Two lists saved with a byte order mark and joined: the second one's mark
    // would start a name, unseen in an editor, and the modem knows no such name.
    // Only the list's very first bytes are taken for a mark.
    if (reading.error.isEmpty() && fields.at(0).startsWith(kUtf8ByteOrderMark))
        reading.error = QStringLiteral("the name begins with a byte order mark (U+FEFF)");
    // Each step runs only while no error is set, so the reason given is the first failure in the
    // order name, numbers, value.
    if (reading.error.isEmpty())
        reading.error = readNumbers(fields, setting);
    if (reading.error.isEmpty())
        reading.error = readValue(fields.at(5), setting);
    if (reading.error.isEmpty() && setting.kind != 0 && setting.kind != 1)
        reading.warning
            = QStringLiteral("kind %1 is carried in the file but never sent to the modem").arg(setting.kind);
    return reading;
}

} // namespace

SettingsListReading readSettingsList(const QByteArray &text)
{
    SettingsListReading reading;
    // Only the text's first three bytes are taken as a mark, so a mark later in the text reaches
    // readLine as part of a name.
    const QByteArray body = text.startsWith(kUtf8ByteOrderMark) ? text.mid(kUtf8ByteOrderMark.size()) : text;
    const QByteArrayList lines = body.split('\n');
    for (int index = 0; index < lines.size(); ++index) {
        QByteArray line = lines.at(index);
        if (line.endsWith('\r'))
            line.chop(1);
        if (isRemarkOrBlank(line))
            continue;
        const LineReading read = readLine(line);
        // index counts remark and blank lines too, so the number is the line's position in the
        // text.
        const int number = index + 1;
        if (!read.error.isEmpty())
            reading.errors.append({ number, read.error });
        else
            reading.settings.push_back(read.setting);
        if (!read.warning.isEmpty())
            reading.warnings.append({ number, read.warning });
    }
    return reading;
}

QByteArray settingsListLine(const ModemSetting &setting)
{
    // This mirrors readValue: kind 1 writes textValue, and every other kind writes intValue.
    const QByteArray value
        = setting.kind == 1 ? QByteArray::fromStdString(setting.textValue) : QByteArray::number(setting.intValue);
    return QByteArray::fromStdString(setting.name) + '|' + QByteArray::number(setting.kind) + '|'
        + QByteArray::number(setting.param1) + '|' + QByteArray::number(setting.param2) + '|'
        + (setting.flag ? "1" : "0") + '|' + value;
}

QByteArray settingsListText(const std::vector<ModemSetting> &settings)
{
    QByteArray text;
    for (const ModemSetting &setting : settings)
        text += settingsListLine(setting) + '\n';
    return text;
}

QByteArray settingsListFieldsRemark()
{
    return QByteArrayLiteral("# NAME|KIND|PARAM1|PARAM2|FLAG|VALUE");
}
