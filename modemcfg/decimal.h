#pragma once

// Decimal integers as the C library's atoi and strtol read them, without their
// undefined behaviour or exceptions: configuration files and modem answers are
// outside text and may hold any number of digits.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

struct DecimalRead
{
    bool found = false; // at least one digit after the white space and the sign
    bool inRange = false; // the number fits 32 bits signed
    int32_t value = 0; // clamped to the 32-bit range when it does not fit
};

// White space is the C locale's (blank, tab, LF, vertical tab, form feed, CR),
// then an optional sign, then digits up to the first other character.
inline DecimalRead scanDecimal(const char *begin, const char *end)
{
    const char *p = begin;
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Counted past the 32-bit limit only as far as needed to know it is past.
    constexpr int64_t kBeyond = int64_t { std::numeric_limits<int32_t>::max() } + 2;
    DecimalRead read;
    int64_t magnitude = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        read.found = true;
        magnitude = std::min(magnitude * 10 + (*p - '0'), kBeyond);
    }
    const int64_t signedValue = negative ? -magnitude : magnitude;
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    read.inRange = signedValue >= kMin && signedValue <= kMax;
    read.value = static_cast<int32_t>(std::clamp(signedValue, kMin, kMax));
    return read;
}

// Nothing when no digit can be read; a number beyond 32 bits is clamped.
inline std::optional<int32_t> readDecimal(const char *begin, const char *end)
{
    const DecimalRead read = scanDecimal(begin, end);
    if (!read.found)
        return std::nullopt;
    return read.value;
}

// atoi: 0 when no digit can be read.
inline int32_t atoiOf(const char *begin, const char *end)
{
    return readDecimal(begin, end).value_or(0);
}
