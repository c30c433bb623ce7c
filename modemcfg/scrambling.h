#pragma once

// The scrambling and the checksum that ".cfg" modem configuration files and
// protected wireless configuration files share; used by their reader and their
// writers alike, so that the two can never drift apart.

#include "configkey.h"

#include <QByteArray>

#include <cstdint>

// Scrambling and unscrambling are the same XOR: byte i with key byte i mod 8.
inline void scramble(QByteArray &bytes, const ConfigFileKey &key)
{
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(static_cast<uint8_t>(bytes[i]) ^ key[static_cast<size_t>(i) % key.size()]);
}

// The checksum covers every byte up to and including the first "#".
inline uint8_t xorThrough(const QByteArray &content, int hashIndex)
{
    uint8_t sum = 0;
    for (int i = 0; i <= hashIndex; ++i)
        sum ^= static_cast<uint8_t>(content[i]);
    return sum;
}
