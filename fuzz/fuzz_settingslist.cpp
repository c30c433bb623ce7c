// A supplier writes the readable settings list by hand, and ais-bundle's
// make-cfg turns it into a ".cfg" file: any text. Every setting the list
// reader lets through must keep the field rules, and a list read without errors
// must come back the same twice: printed as a list and read again, and written
// as a ".cfg" file and loaded the way the updater loads it.

#include "bundle/settingslist.h"
#include "modemcfg/configwriter.h"
#include "modemcfg/modemconfiguration.h"

#include "fuzz/oracle.h"
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using fuzzoracle::check;

const char kPartNumber[] = "KX7730215548";

// Every input writes a file: a memory file system, where there is one, keeps
// that from being the whole cost of a run.
const QTemporaryDir &workDir()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    static const QTemporaryDir dir(base + QStringLiteral("/fuzz_settingslist-XXXXXX"));
    check(dir.isValid());
    return dir;
}

// What a ".cfg" field may hold: at most 255 bytes, no "|", "#", CR or LF.
bool fitsAField(const std::string &text)
{
    return text.size() <= 255 && text.find_first_of("|#\r\n") == std::string::npos;
}

bool same(const ModemSetting &a, const ModemSetting &b)
{
    return a.name == b.name && a.kind == b.kind && a.param1 == b.param1 && a.param2 == b.param2 && a.flag == b.flag
        && a.intValue == b.intValue && a.textValue == b.textValue;
}

bool same(const std::vector<ModemSetting> &a, const std::vector<ModemSetting> &b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](const auto &x, const auto &y) { return same(x, y); });
}

void checkProblemLines(const QList<SettingsListProblem> &problems, int lineCount)
{
    for (const SettingsListProblem &problem : problems)
        check(problem.line >= 1 && problem.line <= lineCount && !problem.reason.isEmpty());
}

void checkLoadsBack(const std::vector<ModemSetting> &settings)
{
    const QString path = workDir().filePath(QStringLiteral("list.cfg"));
    const QByteArray bytes = cfgFileBytes(kPartNumber, settings, kDefaultConfigFileKey);
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
    file.close();
    ModemConfiguration config(kDefaultConfigFileKey, { kPartNumber });
    check(config.load(path.toStdString()));
    check(config.partNumberAccepted());
    check(same(config.settings, settings));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(std::min<size_t>(size, INT_MAX)));
    const SettingsListReading reading = readSettingsList(text);
    const int lineCount = text.count('\n') + 1;
    checkProblemLines(reading.errors, lineCount);
    checkProblemLines(reading.warnings, lineCount);
    if (!reading.errors.isEmpty())
        return 0;

    for (const ModemSetting &setting : reading.settings) {
        check(!setting.name.empty() && fitsAField(setting.name));
        check(setting.kind == 1 ? fitsAField(setting.textValue) : setting.textValue.empty());
    }
    const SettingsListReading again = readSettingsList(settingsListText(reading.settings));
    check(again.errors.isEmpty() && same(again.settings, reading.settings));
    checkLoadsBack(reading.settings);
    return 0;
}
