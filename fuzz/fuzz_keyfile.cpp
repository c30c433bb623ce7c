// A key file comes from a supplier, a dealer's settings or, by mistake, the
// secret half pasted where the public one belongs: any text. A public key read
// is 32 bytes and reads back from the file keygen would write for it; a secret
// key read is 64 bytes whose halves agree; a trusted-keys text gives one key
// or one reason per line of base64, and no reason ever holds a key's text.

#include "files/bundlesignature.h"
#include "files/trustedkeys.h"

#include "fuzz/oracle.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace {

using fuzzoracle::check;

// The lines a key file's reader takes for data, read here on its own: neither
// empty nor a "#" comment once a CR before the LF is dropped.
QList<QByteArray> dataLines(const QByteArray &text)
{
    QList<QByteArray> lines;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() && !line.startsWith('#'))
            lines.append(line);
    }
    return lines;
}

// Base64 of a key's length or more: a public or a secret key's text. 32
// bytes take 44 characters of base64.
bool looksLikeAKey(const QByteArray &line)
{
    if (line.size() < 44)
        return false;
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(line, QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() >= kPublicKeyBytes;
}

void checkPublicKey(const QByteArray &text, const QList<QByteArray> &lines)
{
    const KeyReading key = parsePublicKey(text);
    check(key.problem.isEmpty() != key.bytes.isEmpty());
    if (!key.problem.isEmpty())
        return;
    check(key.bytes.size() == kPublicKeyBytes && lines.size() == 1);
    check(QByteArray::fromBase64(lines.first()) == key.bytes);
    check(!readsAsSecretKey(text));
    check(parsePublicKey(publicKeyFileText(key.bytes)).bytes == key.bytes);
    check(keyFingerprint(key.bytes).size() == 16);
}

void checkSecretKey(const QByteArray &text, const QList<QByteArray> &lines)
{
    KeyReading key = parseSecretKey(text);
    check(key.problem.isEmpty() != key.bytes.isEmpty());
    if (key.problem.isEmpty()) {
        check(key.bytes.size() == kSecretKeyBytes && lines.size() == 1 && readsAsSecretKey(text));
        check(parseSecretKey(secretKeyFileText(key.bytes)).bytes == key.bytes);
    }
    wipeSecret(key.bytes);
}

void checkTrustedKeys(const QByteArray &text, const QList<QByteArray> &lines)
{
    const TrustedKeys trusted = parseTrustedKeysText(text, QStringLiteral("keys.pub"));
    check(trusted.keys.size() == trusted.sources.size());
    check(trusted.keys.size() + trusted.ignored.size() == lines.size());
    for (const QByteArray &key : trusted.keys)
        check(key.size() == kPublicKeyBytes);
    QList<QByteArray> keyLines;
    for (const QByteArray &line : lines) {
        if (looksLikeAKey(line))
            keyLines.append(line);
    }
    for (const QString &reason : trusted.ignored) {
        check(reason.startsWith(QStringLiteral("keys.pub line ")));
        for (const QByteArray &line : keyLines)
            check(!reason.toUtf8().contains(line));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(std::min<size_t>(size, INT_MAX)));
    const QList<QByteArray> lines = dataLines(text);
    checkPublicKey(text, lines);
    checkSecretKey(text, lines);
    checkTrustedKeys(text, lines);
    return 0;
}
