#pragma once

// What the fuzz targets share to judge the program's readers: the check that
// stops the run at the first wrong answer, and the C library's way of reading
// a leading integer, written out here independently of the program's code.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

namespace fuzzoracle {

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

inline bool isCSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Blanks, a sign, digits, as a formatted scan reads them: nothing without a
// digit. The magnitude is held at 2^40, beyond every int, so that a caller can
// tell a value outside the int range without overflow.
inline std::optional<long long> leadingInteger(const std::string &text)
{
    size_t i = 0;
    while (i < text.size() && isCSpace(text[i]))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return std::nullopt;
    long long magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min<long long>(magnitude * 10 + (text[i] - '0'), 1LL << 40);
    return negative ? -magnitude : magnitude;
}

} // namespace fuzzoracle
