#pragma once

// The modem's console commands for its non-volatile settings, composed from a
// ".txt" settings line or a ".cfg" setting, and the rules by which a value read
// back counts as the one written. Pure functions: the dialog sends and reads.

#include "modemconfiguration.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

// A ".txt" line is a settings line when it holds "nvseti" or "nvsets"
// (case-sensitive) anywhere.
[[nodiscard]] bool isSettingsLine(const QString &line);

// A settings line read back into its name and value, split at every "," and
// every double quote.
struct TextSetting
{
    bool complete = false; // false: too few pieces to name a value (never verified)
    bool isText = false; // "nvsets"
    QString name;
    QString textValue; // string setting
    int32_t intValue = 0; // integer setting: hex when it holds "x" or "X", else decimal; 0 when unreadable
};
[[nodiscard]] TextSetting splitSettingsLine(const QString &line);

// The settings lines of a ".txt" file, read as text in the locale's encoding,
// in file order. Nothing when the file cannot be opened or its reading fails.
[[nodiscard]] std::optional<QStringList> readSettingsLines(const QString &path);

// What in a ".txt" file the updater would pass over or send wrongly without a
// word. A command word in another case or cut short ("NVSETI", "nvset") makes
// no settings line, so the line is dropped; an integer setting whose value is
// not a number reaches the modem as it is and reads back as 0.
enum class TextConfigProblem {
    CommandWordNotSent,
    IntegerValueNotANumber,
};

struct TextConfigFault
{
    int line = 0; // from 1, as an editor counts them
    TextConfigProblem problem = TextConfigProblem::CommandWordNotSent;
    QString text; // the line, without its line end
};

// The file's bytes, decoded and split into lines as the updater reads them.
[[nodiscard]] QList<TextConfigFault> textConfigFaults(const QByteArray &bytes);

// Every "," becomes "^2c", so that a console line travels as one field.
void escapeCommas(QString &text);

// The console command line of a ".cfg" setting: nvsets "NAME","TEXT",N1,F,N2 or
// nvseti "NAME",V,N1,F,N2. Nothing for a setting of another kind.
[[nodiscard]] std::optional<QString> consoleLineOf(const ModemSetting &setting);

// How many of a ".cfg" file's settings are written to the modem (those of the
// string and integer kinds). A file that writes none is rejected: a validation
// of nothing would call the configuration updated.
[[nodiscard]] int32_t writableSettingCount(const ModemConfiguration &config);

// What is handed to the modem for a write: the console line with its commas
// escaped, then ",0".
[[nodiscard]] QString writeCommandText(QString consoleLine);

// nvgets "NAME" or nvgeti "NAME".
[[nodiscard]] QString readCommandText(const QString &name, bool isText);

// An integer read back matches when it reads as a decimal number the way
// std::stoi does (leading blanks, sign, digits, anything after) and equals the
// value; an empty answer, one that does not start with a number, or one beyond
// 32 bits never matches.
[[nodiscard]] bool integerAnswerMatches(const std::string &answer, int32_t value);

// A text read back matches when it equals the value without regard to case
// (both taken as UTF-8).
[[nodiscard]] bool textAnswerMatches(const std::string &answer, const QString &value);
