// Lines from the device reach NmeaSentence::parse as they arrive: any bytes, any
// length. Beyond not crashing, an accepted sentence must be well formed, every
// field copy must stay inside its destination, and parsing the accepted text
// again must give the same sentence.

#include "link/nmea.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkWellFormed(const NmeaSentence &sentence)
{
    check(sentence.length >= 6 && sentence.length <= NmeaSentence::kMaxSentenceLength + 2);
    check(sentence.text[0] == '$' || sentence.text[0] == '!');
    check(sentence.text[sentence.length - 5] == '*');
    check(sentence.text[sentence.length - 2] == '\r' && sentence.text[sentence.length - 1] == '\n');
    check(sentence.text[sentence.length] == '\0');
}

// Destinations are allocated with their exact size, so that the sanitizer sees
// a write one byte past the end.
void readEveryField(const NmeaSentence &sentence)
{
    const int sizes[] = { 0, 1, 2, 25, NmeaSentence::kMaxSentenceLength + 3 };
    for (int index = -1; index <= sentence.length + 1; ++index) {
        for (int size : sizes) {
            std::unique_ptr<char[]> out(new char[static_cast<size_t>(size)]);
            if (sentence.fieldText(index, out.get(), size))
                check(std::strlen(out.get()) < static_cast<size_t>(size));
        }
        int value = 0;
        (void)sentence.fieldInt(index, &value);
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
