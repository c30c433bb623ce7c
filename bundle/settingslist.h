#pragma once

// The readable list of a ".cfg" modem configuration's settings: what make-cfg
// reads and show-cfg prints. One setting a line, its six fields separated by
// "|" as in the file itself:
//
//   NAME|KIND|PARAM1|PARAM2|FLAG|VALUE
//   TXPOWER|0|48|128|1|5
//   SHIPNAME|1|16|64|0|SEA WOLF
//
// KIND 1 is a string setting whose VALUE is the text to the end of the line,
// blanks included; KIND 0 an integer setting; other kinds are carried but never
// sent. PARAM1, PARAM2 and an integer VALUE are whole numbers that fit 32 bits,
// FLAG is 0 or 1. Blank lines and lines starting with "#" are remarks. A line
// may end in CR LF. No field may hold "|" or "#", and none may be longer than
// 255 bytes: the file could not carry it. A UTF-8 byte order mark may start the
// list, never a name.

#include "modemconfiguration.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

struct SettingsListProblem
{
    int line = 0; // from 1
    QString reason;
};

struct SettingsListReading
{
    std::vector<ModemSetting> settings; // meaningful only without errors
    QList<SettingsListProblem> errors;
    QList<SettingsListProblem> warnings;
};

[[nodiscard]] SettingsListReading readSettingsList(const QByteArray &text);

// One setting as a line of the list, without its line end.
[[nodiscard]] QByteArray settingsListLine(const ModemSetting &setting);

// The settings as the list, each line ending in LF.
[[nodiscard]] QByteArray settingsListText(const std::vector<ModemSetting> &settings);

// The remark that names the fields, for the top of a printed list.
[[nodiscard]] QByteArray settingsListFieldsRemark();
