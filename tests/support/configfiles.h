#pragma once

// Writes protected configuration files for tests, independently of the
// program's reader: ".cfg" modem configurations and protected wireless
// configuration files, scrambled with the factory key, with a checksum the
// writer works out itself. Nothing here uses production code.
//
//   const QByteArray file = ConfigFiles::cfgFile("KX7730215548",
//       { { "TXPOWER", "0", "48", "128", "1", "5" },       // integer setting
//         { "SHIPNAME", "1", "0", "0", "0", "SEA WOLF" } }); // string setting
//
// A ".cfg" file's plain text is PARTNUMBER|NAME|KIND|PARAM1|PARAM2|FLAG|VALUE|...|#CHECKSUM,
// the checksum being the XOR of every byte through the first "#", in decimal.
// A protected wireless file's is HEADER LF BODY #CHECKSUM.

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

#include <optional>

namespace ConfigFiles {

// The factory scrambling key, written out here rather than taken from the program.
inline QByteArray factoryKey()
{
    return QByteArray::fromHex("5EB107C8932AF46D");
}

// Byte i of the file is byte i of the text XOR key byte i mod 8 (and back).
inline QByteArray scrambled(const QByteArray &plain, const QByteArray &key = factoryKey())
{
    QByteArray bytes = plain;
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ key[i % key.size()]);
    return bytes;
}

// The XOR of every byte of the text up to and including its first "#" (the
// whole text when it has none), as the checksum after the "#" states it.
inline int checksumThroughHash(const QByteArray &plain)
{
    unsigned char sum = 0;
    for (const char c : plain) {
        sum ^= static_cast<unsigned char>(c);
        if (c == '#')
            break;
    }
    return sum;
}

// Protects a plain text ending in "#": appends its checksum in decimal, or
// checksumText in its place, and scrambles it.
inline QByteArray protectedFile(const QByteArray &plainThroughHash,
                                const std::optional<QByteArray> &checksumText = std::nullopt)
{
    const QByteArray checksum = checksumText.value_or(QByteArray::number(checksumThroughHash(plainThroughHash)));
    return scrambled(plainThroughHash + checksum);
}

// The plain text of a ".cfg" file through its "#": every row's fields each
// followed by "|" (a row may have fewer or more than six fields), lineBreak
// after the part number and after every row.
inline QByteArray cfgText(const QByteArray &partNumber, const QList<QByteArrayList> &rows,
                          const QByteArray &lineBreak = QByteArray())
{
    QByteArray text = partNumber + '|' + lineBreak;
    for (const QByteArrayList &row : rows) {
        for (const QByteArray &field : row)
            text += field + '|';
        text += lineBreak;
    }
    return text + '#';
}

// A scrambled ".cfg" file with its correct checksum, or checksumText after the
// "#" instead.
inline QByteArray cfgFile(const QByteArray &partNumber, const QList<QByteArrayList> &rows,
                          const std::optional<QByteArray> &checksumText = std::nullopt,
                          const QByteArray &lineBreak = QByteArray())
{
    return protectedFile(cfgText(partNumber, rows, lineBreak), checksumText);
}

// A scrambled protected wireless configuration file: header, LF, body, "#",
// then the correct checksum or checksumText.
inline QByteArray protectedWirelessFile(const QByteArray &header, const QByteArray &body,
                                        const std::optional<QByteArray> &checksumText = std::nullopt)
{
    return protectedFile(header + '\n' + body + '#', checksumText);
}

} // namespace ConfigFiles
