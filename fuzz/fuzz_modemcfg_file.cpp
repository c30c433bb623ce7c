// Modem and wireless configuration files come from the supplier's bundle: any
// bytes, any length. Each input is read twice: as the file itself, and as the
// plain text of a file that this target scrambles and checksums, so that the
// field reading behind a correct checksum is reached too. Beyond not crashing,
// the settings must keep the field rules, the commands composed from them must
// be one field, a prepared file must be the body with CR LF line ends, and the
// header and body read back must be the ones it came from. Split at its first
// NUL into a header and a body, the input is also protected the way ais-bundle
// does it, and must read back as exactly that header and body.

#include "modemcfg/configwriter.h"
#include "modemcfg/modemconfiguration.h"
#include "modemcfg/nvcommands.h"

#include "fuzz/oracle.h"
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

using fuzzoracle::check;

// Every input creates and removes files: a memory file system, where there is
// one, keeps that from being the whole cost of a run.
QString workDirTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    return base + QStringLiteral("/fuzz_modemcfg_file-XXXXXX");
}

const QTemporaryDir &workDir()
{
    static const QTemporaryDir dir(workDirTemplate());
    check(dir.isValid());
    return dir;
}

std::string pathOf(const char *name)
{
    return workDir().filePath(QString::fromLatin1(name)).toStdString();
}

// The paths every input uses, made once.
const std::string &asIsPath()
{
    static const std::string path = pathOf("as-is.cfg");
    return path;
}

const std::string &repairedPath()
{
    static const std::string path = pathOf("repaired.cfg");
    return path;
}

const std::string &roundTripPath()
{
    static const std::string path = pathOf("round-trip.cfg");
    return path;
}

const std::string &preparedPath()
{
    static const std::string path = pathOf("wcdf.tmp");
    return path;
}

// The target's own files are written and read with the system's calls: the
// program's readers are what is measured, not the target's.
void writeFile(const std::string &path, const QByteArray &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0);
    check(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size());
    ::close(fd);
}

// The whole file, or nothing when there is none.
std::optional<QByteArray> readFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<int>(n));
    ::close(fd);
    return bytes;
}

QByteArray scrambled(QByteArray bytes)
{
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ kDefaultConfigFileKey[static_cast<size_t>(i) % 8]);
    return bytes;
}

// The plain text up to its first "#" (one is added when it has none), the
// correct checksum, a separator, and the rest of the text.
QByteArray protectedFromPlain(const QByteArray &plain)
{
    int hash = plain.indexOf('#');
    QByteArray text = hash < 0 ? plain + '#' : plain;
    if (hash < 0)
        hash = text.size() - 1;
    uint8_t sum = 0;
    for (int i = 0; i <= hash; ++i)
        sum ^= static_cast<uint8_t>(text[i]);
    return scrambled(text.left(hash + 1) + QByteArray::number(sum) + '|' + text.mid(hash + 1));
}

void checkCommand(const ModemSetting &setting)
{
    const std::optional<QString> line = consoleLineOf(setting);
    check(line.has_value() == (setting.kind == 0 || setting.kind == 1));
    if (!line)
        return;
    const QString text = writeCommandText(*line);
    check(text.endsWith(QStringLiteral(",0")));
    check(text.count(QLatin1Char(',')) == 1);
}

void checkSettings(const ModemConfiguration &config)
{
    for (const ModemSetting &setting : config.settings) {
        check(setting.name.size() <= 255 && setting.textValue.size() <= 255);
        check(setting.name.find_first_of("#\r\n") == std::string::npos);
        check(setting.textValue.find_first_of("\r\n") == std::string::npos);
        check(setting.kind == 1 || setting.textValue.empty());
        checkCommand(setting);
    }
}

void checkLoad(const std::string &path, bool mustLoad)
{
    ModemConfiguration config(kDefaultConfigFileKey, { "KX7730215548", "KX7730215549" });
    const bool loaded = config.load(path);
    check(loaded == config.valid);
    check(loaded == (config.rejection() == ConfigRejection::None));
    check(!mustLoad || loaded);
    if (!loaded)
        check(config.settings.empty());
    checkSettings(config);
}

// The prepared file's bytes, or nothing when none was written.
std::optional<QByteArray> checkPrepared(const std::string &path, bool mustPrepare)
{
    const std::string &output = preparedPath();
    ::unlink(output.c_str());
    const ModemConfiguration config(kDefaultConfigFileKey, {});
    const PreparedConfig result = config.prepareWirelessConfig(path, output);
    check(result != PreparedConfig::WriteFailed);
    check(!mustPrepare || result == PreparedConfig::Prepared);
    const std::optional<QByteArray> written = readFile(output);
    check(written.has_value() == (result == PreparedConfig::Prepared));
    if (!written)
        return std::nullopt;
    const QByteArray &prepared = *written;
    check(!prepared.contains('#'));
    for (int i = 0; i < prepared.size(); ++i) {
        if (prepared[i] == '\n')
            check(i > 0 && prepared[i - 1] == '\r');
    }
    return prepared;
}

// The header and body read back are what the prepared file was made from.
void checkProtectedText(const std::string &path, const std::optional<QByteArray> &prepared)
{
    const ProtectedWirelessText text = ModemConfiguration(kDefaultConfigFileKey, {}).readProtectedWirelessConfig(path);
    check((text.rejection == ConfigRejection::None) == prepared.has_value());
    if (!prepared) {
        check(text.header.empty() && text.body.empty());
        return;
    }
    check(text.header.find_first_of("\n#") == std::string::npos);
    check(text.body.find('#') == std::string::npos);
    check(QByteArray::fromStdString(text.body).replace('\n', "\r\n") == *prepared);
}

void checkWirelessRoundTrip(const QByteArray &input)
{
    const int cut = input.indexOf('\0');
    if (cut < 0)
        return;
    const std::string header = input.left(cut).toStdString();
    const std::string body = input.mid(cut + 1).toStdString();
    if (wirelessTextProblem(header, body) != WirelessTextProblem::None)
        return;
    const std::string &path = roundTripPath();
    writeFile(path, protectedWirelessFileBytes(header, body, kDefaultConfigFileKey));
    const ProtectedWirelessText text = ModemConfiguration(kDefaultConfigFileKey, {}).readProtectedWirelessConfig(path);
    check(text.rejection == ConfigRejection::None && text.header == header && text.body == body);
}

} // namespace

// Each input makes a few hundred small allocations of Qt's (paths, file
// devices, byte arrays); with the sanitizer's usual 256 MB quarantine every
// one of them lands on fresh pages, and the page faults were a third of an
// input's time. 4 MB still holds the freed memory of many inputs, so a use
// after free is caught as surely. ASAN_OPTIONS, when set, wins.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=4";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(std::min<size_t>(size, INT_MAX)));
    const std::string &asIs = asIsPath();
    writeFile(asIs, input);
    checkLoad(asIs, false);
    checkProtectedText(asIs, checkPrepared(asIs, false));

    const std::string &repaired = repairedPath();
    writeFile(repaired, protectedFromPlain(input));
    checkLoad(repaired, true);
    checkProtectedText(repaired, checkPrepared(repaired, true));
    checkWirelessRoundTrip(input);

    // The same bytes as a ".txt" configuration: only settings lines come back.
    if (const std::optional<QStringList> lines = readSettingsLines(QString::fromStdString(asIs))) {
        for (const QString &line : *lines)
            check(isSettingsLine(line));
    }
    return 0;
}
