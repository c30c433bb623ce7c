// Lines from the device reach NmeaSentence::parse as they arrive: any bytes, any
// length. Beyond not crashing, an accepted sentence must be well formed, every
// field copy must stay inside its destination and give the field as a split of
// the sentence written out here gives it, every integer field must read as
// that split's text does, and parsing the accepted text again must give the
// same sentence.

#include "link/nmea.h"

#include "fuzz/oracle.h"
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using fuzzoracle::check;

void checkWellFormed(const NmeaSentence &sentence)
{
    check(sentence.length >= 6 && sentence.length <= NmeaSentence::kMaxSentenceLength + 2);
    check(sentence.text[0] == '$' || sentence.text[0] == '!');
    check(sentence.text[sentence.length - 5] == '*');
    check(sentence.text[sentence.length - 2] == '\r' && sentence.text[sentence.length - 1] == '\n');
    check(sentence.text[sentence.length] == '\0');
}

// The fields of an accepted sentence from after its "$" up to its "*", split
// at every ","; field 0 is the "$" itself. Nothing for a rejected one.
std::vector<std::string> fieldsOf(const NmeaSentence &sentence)
{
    if (!sentence.valid)
        return {};
    const std::string text(sentence.text, static_cast<size_t>(sentence.length));
    std::vector<std::string> fields { std::string(), std::string() };
    for (size_t i = 1; i < text.size() && text[i] != '*'; ++i) {
        if (text[i] == ',')
            fields.emplace_back();
        else
            fields.back() += text[i];
    }
    return fields;
}

// A field's text as copied: it ends at a CR or NUL inside it; an empty field,
// or one that is not there, gives nothing.
std::optional<std::string> expectedFieldText(const std::vector<std::string> &fields, int index)
{
    if (index <= 0 || static_cast<size_t>(index) >= fields.size() || fields[static_cast<size_t>(index)].empty())
        return std::nullopt;
    const std::string &field = fields[static_cast<size_t>(index)];
    return field.substr(0, field.find_first_of(std::string("\r\0", 2)));
}

// Blanks, a sign and digits from the first 24 characters, inside the int range.
std::optional<int> expectedFieldInt(const std::vector<std::string> &fields, int index)
{
    const std::optional<std::string> field = expectedFieldText(fields, index);
    if (!field)
        return std::nullopt;
    const std::optional<long long> value = fuzzoracle::leadingInteger(field->substr(0, 24));
    if (!value || *value < INT_MIN || *value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(*value);
}

// Destinations are allocated with their exact size, so that the sanitizer sees
// a write one byte past the end.
void readEveryField(const NmeaSentence &sentence)
{
    const std::vector<std::string> fields = fieldsOf(sentence);
    const int sizes[] = { 0, 1, 2, 25, NmeaSentence::kMaxSentenceLength + 3 };
    for (int index = -1; index <= sentence.length + 1; ++index) {
        const std::optional<std::string> expected = expectedFieldText(fields, index);
        for (int size : sizes) {
            std::unique_ptr<char[]> out(new char[static_cast<size_t>(size)]);
            const bool copied = sentence.fieldText(index, out.get(), size);
            check(copied == (expected.has_value() && size >= 1));
            if (copied)
                check(out.get() == expected->substr(0, static_cast<size_t>(size - 1)));
        }
        int value = 0;
        const std::optional<int> expectedValue = expectedFieldInt(fields, index);
        check(sentence.fieldInt(index, &value) == expectedValue.has_value());
        check(!expectedValue || value == *expectedValue);
    }
}

void checkReparse(const NmeaSentence &sentence)
{
    NmeaSentence again;
    check(again.parse(sentence.text, sentence.length));
    check(again.length == sentence.length);
    check(std::memcmp(again.text, sentence.text, static_cast<size_t>(sentence.length)) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int length = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    NmeaSentence sentence;
    if (!sentence.parse(reinterpret_cast<const char *>(data), length)) {
        readEveryField(sentence);
        return 0;
    }
    checkWellFormed(sentence);
    readEveryField(sentence);
    checkReparse(sentence);
    return 0;
}
