// The wireless module's answer to a file announcement arrives as a line from
// the device, and a file's device-side name comes from the bundle: any bytes.
// The answer is checked against a reading of its rule written out here; a name
// that passes as announceable must make an announcement that reads back as
// exactly that size and name, and that is never taken for an answer.

#include "link/nmea.h"
#include "transfer/fileannouncement.h"

#include "fuzz/oracle.h"
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fuzzoracle::check;
using fuzzoracle::isCSpace;

// Blanks, a sign, digits up to a NUL or another byte; 0 without a digit.
bool readsAsZero(const std::string &field)
{
    size_t i = 0;
    while (i < field.size() && isCSpace(field[i]))
        ++i;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        ++i;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        if (field[i] != '0')
            return false;
    }
    return true;
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts { std::string() };
    for (const char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

FileAnswer expectedAnswer(const std::string &line)
{
    const std::vector<std::string> fields = split(line.substr(0, line.find_first_of("*\r\n")), ',');
    if (fields.size() < 2 || fields[0] != "$PQVM" || fields[1] != "FTA")
        return FileAnswer::None;
    if (fields.size() < 3)
        return FileAnswer::Refused;
    return readsAsZero(fields[2].substr(0, fields[2].find('\0'))) ? FileAnswer::Refused : FileAnswer::Accepted;
}

bool expectedAnnounceable(const std::string &name)
{
    return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || std::strchr(",*$!", c) != nullptr;
    });
}

void checkAnnouncement(int64_t size, const std::string &name)
{
    const std::string announcement = fileAnnouncementSentence(size, name);
    const std::string sentence = "$PQVM,FTS," + std::to_string(size) + "," + name;
    check(announcement.compare(0, 2 + sentence.size(), "\r\n" + sentence) == 0);
    check(announcement.size() == sentence.size() + 7); // "\r\n" before, "*HH\r\n" after
    check(fileAnswerOf(announcement.substr(2)) == FileAnswer::None);
    // Short enough for the module's reader, it is one sentence with its fields.
    NmeaSentence parsed;
    if (!parsed.parse(announcement.data(), static_cast<int>(announcement.size()))) {
        check(sentence.size() + 3 > NmeaSentence::kMaxSentenceLength);
        return;
    }
    check(std::string(parsed.text, static_cast<size_t>(parsed.length)) == announcement.substr(2));
    char field[NmeaSentence::kMaxSentenceLength + 1] = {};
    check(parsed.fieldText(4, field, sizeof field) && name == field);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    check(fileAnswerOf(bytes) == expectedAnswer(bytes));

    // The same bytes as a device-side name, announced with a size taken from
    // the first eight bytes.
    check(isAnnounceableName(bytes) == expectedAnnounceable(bytes));
    int64_t announcedSize = 0;
    std::memcpy(&announcedSize, bytes.data(), std::min<size_t>(size, sizeof announcedSize));
    if (isAnnounceableName(bytes))
        checkAnnouncement(announcedSize, bytes);
    return 0;
}
