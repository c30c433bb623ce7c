#pragma once

// Sentences as the device frames them, built here rather than by the code under
// test, so that a framing fault of the updater cannot hide itself.

#include <QByteArray>

namespace linktest {

// start + body + "*" + checksum + CR LF, the checksum being the XOR of the body.
inline QByteArray sentence(const QByteArray &body, char start = '$')
{
    unsigned char sum = 0;
    for (const char c : body)
        sum ^= static_cast<unsigned char>(c);
    return start + body + '*' + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0') + "\r\n";
}

inline QByteArray withoutLineEnd(const QByteArray &line)
{
    return line.endsWith("\r\n") ? line.left(line.size() - 2) : line;
}

} // namespace linktest
