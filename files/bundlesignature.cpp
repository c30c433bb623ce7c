/*
 * Reads, writes and checks the Ed25519 key files and the manifest's detached signature with
 * libsodium. Every text form goes through decodedDataLine, which keeps the single line that is not
 * a comment and decodes it as strict base64; ofSize then enforces the byte count each form needs
 * (32, 64 or 72). sodiumReady starts the library once and guards each libsodium call, so a library
 * that did not start gives empty results or a problem text instead of a call into it. Secret bytes
 * held in temporaries are cleared with wipeSecret once they are no longer needed, and
 * verifyManifestSignature picks the trusted keys to try by the fingerprint stored ahead of the
 * signature.
 */
#include "bundlesignature.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

static_assert(crypto_sign_PUBLICKEYBYTES == kPublicKeyBytes, "an Ed25519 public key is 32 bytes");
static_assert(crypto_sign_SECRETKEYBYTES == kSecretKeyBytes, "libsodium keeps the seed and the public key");
static_assert(crypto_sign_BYTES == kSignatureBytes, "an Ed25519 signature is 64 bytes");

namespace {

// The first half of a 64-byte secret key; mid(kSeedBytes) of a secret key is therefore its public
// half.
constexpr int kSeedBytes = crypto_sign_SEEDBYTES;

// sodium_init() may be called any number of times, from any thread; it fails
// only when the system gives no source of randomness.
bool sodiumReady()
{
    // A function-local static is set up once, even across threads, so a failed start is remembered
    // and never retried.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// libsodium takes unsigned char pointers; the non-const overload writes into arrays sized
// beforehand.
const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

unsigned char *bytesOf(QByteArray &bytes)
{
    return reinterpret_cast<unsigned char *>(bytes.data());
}

// The one base64 line among comment and empty lines, decoded, whatever its
// length.
KeyReading decodedDataLine(const QByteArray &text)
{
    QList<QByteArray> data;
    // Comment and empty lines are dropped, and a CR before the LF is chopped: "# c\r\nQUJD\r\n"
    // leaves the single data line "QUJD". A line of blanks is not empty and counts as data.
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() && !line.startsWith('#'))
            data.append(line);
    }
    // Both zero and two or more data lines are refused, and the message gives the count.
    if (data.size() != 1)
        return { {}, QStringLiteral("holds %1 lines that are not comments, not one line of base64").arg(data.size()) };
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(data.first(), QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding must give back the line exactly, so any line that is not the standard padded
    // base64 of the bytes it decodes to is refused, even where the decoder itself let it pass.
    if (!decoded || decoded.decoded.toBase64() != data.first())
        return { {}, QStringLiteral("its line is not base64") };
    return { decoded.decoded, QString() };
}

// An earlier problem passes through unchanged. Otherwise only the size is checked: a 64-byte
// reading where 72 are wanted gives "holds 64 bytes, not 72", which names the count and never the
// bytes.
KeyReading ofSize(KeyReading reading, int size)
{
    if (!reading.problem.isEmpty() || reading.bytes.size() == size)
        return reading;
    return { {}, QStringLiteral("holds %1 bytes, not %2").arg(reading.bytes.size()).arg(size) };
}

// ... which must give exactly `size` bytes.
KeyReading decodeDataLine(const QByteArray &text, int size)
{
    return ofSize(decodedDataLine(text), size);
}

// One "# " comment line, then the base64 line, each ended by LF. A newline inside the comment
// would make a second data line that decodedDataLine refuses.
QByteArray fileText(const QByteArray &comment, const QByteArray &bytes)
{
    return "# " + comment + '\n' + bytes.toBase64() + '\n';
}

QByteArray fingerprintBytes(const QByteArray &publicKey)
{
    return QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).left(kFingerprintBytes);
}

// Short-circuits when the library did not start. Callers pass a 32-byte key and a 64-byte
// signature: the signature is cut from a reading already checked at 72 bytes.
bool verifies(const QByteArray &manifest, const QByteArray &signature, const QByteArray &publicKey)
{
    return sodiumReady()
        && crypto_sign_verify_detached(bytesOf(signature), bytesOf(manifest), quint64(manifest.size()),
                                       bytesOf(publicKey))
        == 0;
}

} // namespace

QString keyFingerprint(const QByteArray &publicKey)
{
    if (publicKey.size() != kPublicKeyBytes)
        return QString();
    return QString::fromLatin1(fingerprintBytes(publicKey).toHex());
}

KeyReading parsePublicKey(const QByteArray &text)
{
    KeyReading reading = decodedDataLine(text);
    // The size is left open at first so that a 64-byte reading, a .key file offered as a .pub,
    // gets its own message and its bytes wiped. Every other size goes to ofSize for the 32-byte
    // check.
    if (!reading.problem.isEmpty() || reading.bytes.size() != kSecretKeyBytes)
        return ofSize(reading, kPublicKeyBytes);
    // Never the key's bytes in a message, only what it is.
    wipeSecret(reading.bytes);
    return { {}, QStringLiteral("is a secret key, not a public key: trust the .pub file") };
}

KeyReading parseSecretKey(const QByteArray &text)
{
    KeyReading reading = decodeDataLine(text, kSecretKeyBytes);
    if (!reading.problem.isEmpty())
        return reading;
    // The seed makes the key; a public half that differs is a damaged file.
    if (!sodiumReady()) {
        wipeSecret(reading.bytes);
        return { {}, QStringLiteral("cannot be used: the cryptographic library did not start") };
    }
    // The key pair is made again from the seed, and the public key made that way must equal the
    // stored second half. The copies of the seed and of the new secret are wiped whatever the
    // outcome.
    QByteArray seed = reading.bytes.left(kSeedBytes);
    QByteArray fromSeed(kPublicKeyBytes, '\0');
    QByteArray secret(kSecretKeyBytes, '\0');
    const bool made = crypto_sign_seed_keypair(bytesOf(fromSeed), bytesOf(secret), bytesOf(seed)) == 0;
    wipeSecret(seed);
    wipeSecret(secret);
    if (!made || fromSeed != reading.bytes.mid(kSeedBytes)) {
        wipeSecret(reading.bytes);
        return { {}, QStringLiteral("is damaged: its public half is not its seed's") };
    }
    // On success the caller owns the secret bytes and is the one to wipe them.
    return reading;
}

bool readsAsSecretKey(const QByteArray &text)
{
    // Only form and size matter here, with no libsodium call, so a key with mismatched halves
    // still counts.
    KeyReading reading = decodeDataLine(text, kSecretKeyBytes);
    const bool secret = reading.problem.isEmpty();
    wipeSecret(reading.bytes);
    return secret;
}

SmallText readKeyOrSignatureFile(const QString &path)
{
    const QFileInfo info(path);
    SmallText text;
    // exists() follows links and is false for a dangling one. isSymLink keeps such a link present,
    // so it is reported as "is not a plain file" rather than as absent.
    text.present = info.exists() || info.isSymLink();
    if (!text.present)
        return text;
    if (!info.isFile()) {
        text.problem = QStringLiteral("is not a plain file");
        return text;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        text.problem = QStringLiteral("cannot be read: ") + file.errorString();
        return text;
    }
    // At most one byte past the limit is read: a 65537-byte file returns 65537 bytes and is
    // refused without reading the rest.
    text.bytes = file.read(kMaxKeyFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        text.problem = QStringLiteral("cannot be read: ") + file.errorString();
    else if (text.bytes.size() > kMaxKeyFileSize)
        text.problem = QStringLiteral("is larger than 64 KiB");
    return text;
}

KeyReading readPublicKeyFile(const QString &path)
{
    const SmallText text = readKeyOrSignatureFile(path);
    if (!text.present)
        return { {}, QStringLiteral("does not exist") };
    if (!text.problem.isEmpty())
        return { {}, text.problem };
    return parsePublicKey(text.bytes);
}

KeyPair generateKeyPair()
{
    KeyPair pair;
    if (!sodiumReady())
        return pair;
    pair.publicKey = QByteArray(kPublicKeyBytes, '\0');
    pair.secretKey = QByteArray(kSecretKeyBytes, '\0');
    // Callers tell success by a non-empty secretKey.
    if (crypto_sign_keypair(bytesOf(pair.publicKey), bytesOf(pair.secretKey)) != 0)
        pair.secretKey.clear();
    return pair;
}

QByteArray publicKeyFileText(const QByteArray &publicKey)
{
    return fileText("ais-bundle public key " + keyFingerprint(publicKey).toLatin1(), publicKey);
}

QByteArray secretKeyFileText(const QByteArray &secretKey)
{
    // The comment names the public key's fingerprint only; the secret bytes appear only on the
    // base64 line.
    const QByteArray publicKey = secretKey.mid(kSeedBytes);
    return fileText("ais-bundle secret key of the public key " + keyFingerprint(publicKey).toLatin1()
                        + ": keep it private, never ship it",
                    secretKey);
}

QByteArray signatureFileText(const QByteArray &manifest, const QByteArray &secretKey)
{
    if (secretKey.size() != kSecretKeyBytes || !sodiumReady())
        return QByteArray();
    QByteArray signature(kSignatureBytes, '\0');
    // The signature's length is not asked for (nullptr): Ed25519 signatures are always
    // kSignatureBytes.
    if (crypto_sign_detached(bytesOf(signature), nullptr, bytesOf(manifest), quint64(manifest.size()),
                             bytesOf(secretKey))
        != 0)
        return QByteArray();
    const QByteArray publicKey = secretKey.mid(kSeedBytes);
    // The data line is the 8-byte fingerprint then the 64-byte signature, the 72 bytes
    // verifyManifestSignature decodes.
    return fileText("ais-bundle signature of MANIFEST.sha256 by the key " + keyFingerprint(publicKey).toLatin1(),
                    fingerprintBytes(publicKey) + signature);
}

void wipeSecret(QByteArray &secret)
{
    if (!secret.isEmpty())
        sodium_memzero(secret.data(), size_t(secret.size()));
    secret.clear();
}

SignatureCheck verifyManifestSignature(const QByteArray &manifest, const QByteArray &signatureText,
                                       const QList<QByteArray> &trustedKeys)
{
    const KeyReading reading = decodeDataLine(signatureText, kFingerprintBytes + kSignatureBytes);
    if (!reading.problem.isEmpty())
        return { SignatureVerdict::Malformed, QString(), QStringLiteral("is not a signature: ") + reading.problem };
    const QByteArray named = reading.bytes.left(kFingerprintBytes);
    const QByteArray signature = reading.bytes.mid(kFingerprintBytes);
    const QString fingerprint = QString::fromLatin1(named.toHex());
    bool keyTrusted = false;
    // Keys of the wrong size are passed over. Several trusted keys may share the 8-byte
    // fingerprint, so a failed verification goes on to the next match instead of returning.
    for (int at = 0; at < trustedKeys.size(); ++at) {
        const QByteArray &key = trustedKeys.at(at);
        if (key.size() != kPublicKeyBytes || fingerprintBytes(key) != named)
            continue;
        // A fingerprint match with no verification gives DoesNotVerify instead of UntrustedKey.
        keyTrusted = true;
        if (verifies(manifest, signature, key))
            return { SignatureVerdict::Trusted, fingerprint, QStringLiteral("by the trusted key %1").arg(fingerprint),
                     at };
    }
    if (!keyTrusted)
        return { SignatureVerdict::UntrustedKey, fingerprint,
                 QStringLiteral("is by the key %1, which is not trusted here").arg(fingerprint) };
    return { SignatureVerdict::DoesNotVerify, fingerprint,
             QStringLiteral("does not verify with the trusted key %1: the manifest or the signature was changed "
                            "after signing")
                 .arg(fingerprint) };
}

bool isSignatureFault(SignatureVerdict verdict, bool requireSignature)
{
    switch (verdict) {
    case SignatureVerdict::NotChecked:
    case SignatureVerdict::Trusted:
        return false;
    case SignatureVerdict::Unsigned:
    case SignatureVerdict::UntrustedKey:
        return requireSignature;
    case SignatureVerdict::Unreadable:
    case SignatureVerdict::Malformed:
    case SignatureVerdict::DoesNotVerify:
        return true;
    }
    // Reached only with a value outside the enumerators, which counts as a fault.
    return true;
}

QString signatureVerdictName(SignatureVerdict verdict)
{
    switch (verdict) {
    case SignatureVerdict::NotChecked:
        return QStringLiteral("notChecked");
    case SignatureVerdict::Unsigned:
        return QStringLiteral("unsigned");
    case SignatureVerdict::Unreadable:
        return QStringLiteral("unreadable");
    case SignatureVerdict::Malformed:
        return QStringLiteral("malformed");
    case SignatureVerdict::UntrustedKey:
        return QStringLiteral("untrustedKey");
    case SignatureVerdict::DoesNotVerify:
        return QStringLiteral("doesNotVerify");
    case SignatureVerdict::Trusted:
        return QStringLiteral("trusted");
    }
    return QString();
}
