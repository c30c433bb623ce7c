#pragma once

// XMODEM frames built by the tests themselves, with a bit-by-bit CRC that the
// simulator's table-driven one does not share.

#include <QByteArray>

inline quint16 bitwiseCrc(const QByteArray &data)
{
    quint16 crc = 0;
    for (char c : data) {
        crc ^= quint16(quint8(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

// A block as sent: STX for 1024 bytes of data (SOH otherwise), the number and
// its complement, the data as given, CRC high then low byte.
inline QByteArray framedBlock(int number, const QByteArray &data)
{
    const quint16 crc = bitwiseCrc(data);
    QByteArray bytes;
    bytes += char(data.size() == 1024 ? 0x02 : 0x01);
    bytes += char(number & 0xFF);
    bytes += char(255 - (number & 0xFF));
    bytes += data;
    bytes += char(crc >> 8);
    bytes += char(crc & 0xFF);
    return bytes;
}
