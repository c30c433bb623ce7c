#include "fileannouncement.h"

#include "answers.h"
#include "nmea.h"

#include <vector>

namespace {

bool changesSentence(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F || byte == ',' || byte == '*' || byte == '$' || byte == '!';
}

// The fields before the checksum: a checked line may carry "*HH" and CR LF
// behind its last field, which belong to no field.
std::vector<std::string> fieldsBeforeChecksum(const std::string &sentence)
{
    const std::string body = sentence.substr(0, sentence.find_first_of("*\r\n"));
    std::vector<std::string> fields;
    std::string::size_type from = 0;
    for (;;) {
        const std::string::size_type comma = body.find(',', from);
        fields.push_back(body.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return fields;
        from = comma + 1;
    }
}

} // namespace

std::string fileAnnouncementSentence(int64_t size, const std::string &deviceName)
{
    const std::string body = "PQVM,FTS," + std::to_string(size) + "," + deviceName;
    return "\r\n" + nmeaSentence(body) + "\r\n";
}

bool isAnnounceableName(const std::string &deviceName)
{
    if (deviceName.empty())
        return false;
    for (const char c : deviceName) {
        if (changesSentence(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

FileAnswer fileAnswerOf(const std::string &sentence)
{
    const std::vector<std::string> fields = fieldsBeforeChecksum(sentence);
    if (fields.size() < 2 || fields[0] != "$PQVM" || fields[1] != "FTA")
        return FileAnswer::None;
    // leadingInteger reads what a formatted scan would and clamps what does not
    // fit, so a huge number stays non-zero and is never undefined.
    const int value = fields.size() >= 3 ? leadingInteger(fields[2]) : 0;
    return value == 0 ? FileAnswer::Refused : FileAnswer::Accepted;
}
