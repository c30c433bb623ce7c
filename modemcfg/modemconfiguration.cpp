#include "modemconfiguration.h"

#include "decimal.h"
#include "filesafety.h"
#include "scrambling.h"
#include "smallfile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <optional>

const char ModemPartNumberA[] = "KX7730215548";
const char ModemPartNumberB[] = "KX7730215549";

namespace {

// Longer fields are cut here, and the reading of the file ends with them.
constexpr int kMaxFieldLength = 255;

QString pathOf(const std::string &utf8Path)
{
    return QString::fromUtf8(utf8Path.data(), static_cast<int>(utf8Path.size()));
}

std::string bytesOf(const QByteArray &bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A wireless configuration file may be far larger than a modem's, and whether
// it is protected can only be told from the whole of it: its reading has a
// bound of its own, generous but still a bound.
constexpr qint64 kMaxWirelessConfigSize = 64 * 1024 * 1024;

struct ProtectedContent
{
    ConfigRejection rejection = ConfigRejection::None;
    SmallFileProblem readProblem = SmallFileProblem::None;
    QString readError; // the system's words for an Unreadable read
    QByteArray text; // unscrambled
    int hashIndex = -1; // the first "#", the checksum mark
};

// Reads, unscrambles and checks a protected file: the ".cfg" modem
// configuration and the protected wireless configuration share the form.
ProtectedContent readProtected(const std::string &path, const ConfigFileKey &key, qint64 maxSize = kMaxConfigFileSize)
{
    ProtectedContent content;
    SmallFile file = readSmallFile(pathOf(path), maxSize);
    if (file.problem != SmallFileProblem::None) {
        content.rejection = ConfigRejection::Unreadable;
        content.readProblem = file.problem;
        content.readError = file.error;
        return content;
    }
    content.text = std::move(file.bytes);
    if (content.text.isEmpty()) {
        content.rejection = ConfigRejection::Empty;
        return content;
    }
    scramble(content.text, key);
    content.hashIndex = content.text.indexOf('#');
    if (content.hashIndex < 0) {
        content.rejection = ConfigRejection::NoChecksumMark;
        return content;
    }
    const char *afterHash = content.text.constData() + content.hashIndex + 1;
    const std::optional<int32_t> written = readDecimal(afterHash, content.text.constData() + content.text.size());
    if (!written || *written != xorThrough(content.text, content.hashIndex))
        content.rejection = ConfigRejection::Checksum;
    return content;
}

// Fields end at "|" or at the end of the text. Reading ends for good when a
// field is asked for after the end, or when a field is too long (it keeps its
// first kMaxFieldLength characters); every field asked for after that is empty.
class FieldReader
{
public:
    explicit FieldReader(const QByteArray &text)
        : text(text)
    {
    }

    bool atEnd() const { return stopped || position >= text.size(); }

    QByteArray next()
    {
        if (stopped)
            return QByteArray();
        if (position >= text.size()) {
            stopped = true;
            return QByteArray();
        }
        int end = text.indexOf('|', position);
        if (end < 0)
            end = text.size();
        const int length = end - position;
        if (length > kMaxFieldLength) {
            stopped = true;
            return text.mid(position, kMaxFieldLength);
        }
        const QByteArray field = text.mid(position, length);
        position = end + 1;
        return field;
    }

    int32_t nextInteger() { return atoiOfField(next()); }

    static int32_t atoiOfField(const QByteArray &field)
    {
        return atoiOf(field.constData(), field.constData() + field.size());
    }

private:
    const QByteArray &text;
    int position = 0;
    bool stopped = false;
};

QByteArray withoutLineBreaks(QByteArray text)
{
    text.replace('\r', QByteArray());
    text.replace('\n', QByteArray());
    return text;
}

// The configuration text a protected wireless file carries: the bytes between
// its first LF (the end of the header) and its checksum mark.
QByteArray wirelessBody(const ProtectedContent &content)
{
    const int headerEnd = content.text.indexOf('\n');
    if (headerEnd < 0 || headerEnd > content.hashIndex)
        return QByteArray();
    return content.text.mid(headerEnd + 1, content.hashIndex - headerEnd - 1);
}

// What stands before the body: the header line, or everything before the
// checksum mark when no LF comes first.
QByteArray wirelessHeader(const ProtectedContent &content)
{
    const int headerEnd = content.text.indexOf('\n');
    const bool lineBeforeMark = headerEnd >= 0 && headerEnd < content.hashIndex;
    return content.text.left(lineBeforeMark ? headerEnd : content.hashIndex);
}

QByteArray withCrLf(QByteArray text)
{
    return text.replace('\n', QByteArray("\r\n"));
}

// Whatever stands at path is removed first (a link itself, never what it
// points to), and the file is then created exclusively: a link planted in
// between makes the creation fail instead of redirecting the write.
bool writeNewFile(const std::string &path, const QByteArray &bytes)
{
    const QString name = pathOf(path);
    QFile::remove(name);
    QFile file(name);
    // The configuration in it is in the clear (a network's key, say): it is
    // this user's alone from its first byte on.
    if (!filesafety::createPrivateFile(file))
        return false;
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (written && file.error() == QFileDevice::NoError)
        return true;
    // Half a configuration is worse than none: the module would take it. (The
    // file is removed by its name: one opened from a descriptor has none.)
    QFile::remove(name);
    return false;
}

// A missing file has nothing that could go out scrambled (its sending fails on
// its own); any other file that was not read whole cannot be judged.
bool readWhole(const ProtectedContent &content)
{
    return content.readProblem == SmallFileProblem::None || content.readProblem == SmallFileProblem::Missing;
}

std::string unreadableText(const ProtectedContent &content)
{
    switch (content.readProblem) {
    case SmallFileProblem::NotPlain:
        return "it is not a plain file";
    case SmallFileProblem::TooLarge:
        return "it is larger than " + std::to_string(kMaxWirelessConfigSize) + " bytes";
    case SmallFileProblem::Unreadable:
        return "it cannot be read: " + content.readError.toStdString();
    case SmallFileProblem::None:
    case SmallFileProblem::Missing:
        break;
    }
    return std::string();
}

} // namespace

const char *rejectionText(ConfigRejection rejection)
{
    switch (rejection) {
    case ConfigRejection::None:
        return "none";
    case ConfigRejection::Unreadable:
        return "unreadable";
    case ConfigRejection::Empty:
        return "empty";
    case ConfigRejection::NoChecksumMark:
        return "no checksum";
    case ConfigRejection::Checksum:
        return "checksum";
    }
    return "unknown";
}

ModemConfiguration::ModemConfiguration(const ConfigFileKey &key, std::vector<std::string> acceptedPartNumbers)
    : partNumber(ModemPartNumberA)
    , key(key)
    , acceptedPartNumbers(std::move(acceptedPartNumbers))
{
}

bool ModemConfiguration::load(const std::string &path)
{
    valid = false;
    settings.clear();
    const ProtectedContent content = readProtected(path, key);
    lastRejection = content.rejection;
    if (lastRejection != ConfigRejection::None)
        return false;
    valid = true;

    // Line breaks count in the checksum but never belong to a field.
    const QByteArray text = withoutLineBreaks(content.text);
    FieldReader fields(text);
    const std::string filePartNumber = bytesOf(fields.next());
    const bool accepted = std::find(acceptedPartNumbers.cbegin(), acceptedPartNumbers.cend(), filePartNumber)
        != acceptedPartNumbers.cend();
    partNumber = accepted ? std::string() : filePartNumber;

    while (!fields.atEnd()) {
        const QByteArray name = fields.next();
        if (name.contains('#'))
            break; // the checksum field: the list is over
        ModemSetting setting;
        setting.name = bytesOf(name);
        setting.kind = fields.nextInteger();
        setting.param1 = fields.nextInteger();
        setting.param2 = fields.nextInteger();
        setting.flag = fields.nextInteger() != 0;
        const QByteArray value = fields.next();
        if (setting.kind == 1)
            setting.textValue = bytesOf(value);
        else
            setting.intValue = FieldReader::atoiOfField(value);
        settings.push_back(std::move(setting));
    }
    return true;
}

bool ModemConfiguration::setting(int32_t index, ModemSetting &out) const
{
    if (index < 0 || index >= count())
        return false;
    out = settings[static_cast<size_t>(index)];
    return true;
}

PreparedConfig ModemConfiguration::prepareWirelessConfig(const std::string &inputPath, const std::string &outputPath,
                                                         std::string *whyUnreadable) const
{
    const ProtectedContent content = readProtected(inputPath, key, kMaxWirelessConfigSize);
    if (!readWhole(content)) {
        if (whyUnreadable)
            *whyUnreadable = unreadableText(content);
        return PreparedConfig::Unreadable;
    }
    if (content.rejection != ConfigRejection::None)
        return PreparedConfig::NotProtected;
    // The body is written byte for byte apart from the line ends, which the
    // module wants as CR LF; a CR already there stays, so CR LF becomes CR CR LF.
    if (!writeNewFile(outputPath, withCrLf(wirelessBody(content))))
        return PreparedConfig::WriteFailed;
    return PreparedConfig::Prepared;
}

ProtectedWirelessText ModemConfiguration::readProtectedWirelessConfig(const std::string &inputPath) const
{
    const ProtectedContent content = readProtected(inputPath, key, kMaxWirelessConfigSize);
    ProtectedWirelessText text;
    text.rejection = content.rejection;
    if (content.rejection == ConfigRejection::None) {
        text.header = bytesOf(wirelessHeader(content));
        text.body = bytesOf(wirelessBody(content));
    }
    return text;
}
