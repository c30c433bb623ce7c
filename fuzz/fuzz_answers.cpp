// Lines from the device reach the answer readers as they arrive: any bytes,
// any length. Each reader is checked against a reading of its rule written out
// here, independently of the program's own code: the bootloader's greeting,
// the kind of a modem line and its answer text, the wireless module's version
// field, and the leading integer of an answer.

#include "link/answers.h"
#include "link/nmea.h"

#include "fuzz/oracle.h"
#include <QString>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using fuzzoracle::check;

int expectedLeadingInteger(const std::string &text)
{
    const std::optional<long long> value = fuzzoracle::leadingInteger(text.substr(0, text.find('\0')));
    return value ? static_cast<int>(std::clamp<long long>(*value, INT_MIN, INT_MAX)) : 0;
}

bool expectedGreeting(const char *data, int size)
{
    return size >= 8 && std::all_of(data, data + 8, [](char c) { return c == 'U'; });
}

// The fields of an accepted sentence: its text from after "$" up to "*", split
// at every ",". A field's text ends at a CR or NUL inside it, as a copy does.
std::vector<std::string> fieldsOf(const NmeaSentence &sentence)
{
    const std::string text(sentence.text, static_cast<size_t>(sentence.length));
    const std::string body = text.substr(1, text.find('*') - 1);
    std::vector<std::string> fields { std::string() }; // field 0 is the "$" itself
    std::string field;
    for (const char c : body + ',') {
        if (c != ',') {
            field += c;
            continue;
        }
        fields.push_back(field.substr(0, field.find_first_of(std::string("\r\0", 2))));
        field.clear();
    }
    return fields;
}

ModemLine expectedModemLine(const char *data, int size)
{
    ModemLine line;
    if (expectedGreeting(data, size)) {
        line.kind = ModemLineKind::BootloaderGreeting;
        return line;
    }
    NmeaSentence sentence;
    if (!sentence.parse(data, size))
        return line;
    const std::vector<std::string> fields = fieldsOf(sentence);
    // A code field is read from its first 24 characters, as a formatted scan of
    // a 25-byte copy would.
    const std::optional<long long> code
        = fields.size() < 3 ? std::nullopt : fuzzoracle::leadingInteger(fields[2].substr(0, 24));
    if (!code || fields[1].compare(0, 4, "PQVM") != 0 || *code < INT_MIN || *code > INT_MAX)
        return line;
    if (*code == 256) {
        line.kind = ModemLineKind::GiveUp;
    } else if (*code == 255) {
        line.kind = ModemLineKind::Answer;
        if (fields.size() > 5)
            line.text = fields[5].substr(0, 79);
    }
    return line;
}

void checkModemLine(const char *data, int size)
{
    const ModemLine line = classifyModemLine(data, size);
    const ModemLine expected = expectedModemLine(data, size);
    check(line.kind == expected.kind);
    check(line.text == expected.text);
    check(isBootloaderGreeting(data, size) == expectedGreeting(data, size));
}

// The line split at every ",", "|" and "*", empty parts kept.
void checkWirelessVersion(const QString &line, const QString &prefix)
{
    QString value = QStringLiteral("untouched");
    const bool found = wirelessVersionFromLine(line, prefix, value);
    QStringList parts { QString() };
    for (const QChar c : line) {
        if (c == QLatin1Char(',') || c == QLatin1Char('|') || c == QLatin1Char('*'))
            parts.append(QString());
        else
            parts.last().append(c);
    }
    const bool expected = line.startsWith(prefix) && parts.size() > 5;
    check(found == expected);
    check(value == (expected ? parts.at(5) : QStringLiteral("untouched")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int length = static_cast<int>(std::min<size_t>(size, INT_MAX));
    const char *bytes = reinterpret_cast<const char *>(data);
    checkModemLine(bytes, length);

    const std::string text(bytes, size);
    check(leadingInteger(text) == expectedLeadingInteger(text));

    // The module's answer as the dialog reads it (Latin-1), against the real
    // prefix, and against a prefix taken from the input up to its first LF.
    const QString line = QString::fromLatin1(bytes, length);
    checkWirelessVersion(line, QLatin1String(kWirelessVersionPrefix));
    const int cut = line.indexOf(QLatin1Char('\n'));
    if (cut >= 0)
        checkWirelessVersion(line.mid(cut + 1), line.left(cut));
    return 0;
}
