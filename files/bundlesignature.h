#pragma once

// Ed25519 keys and the detached signature of a bundle's manifest, by libsodium.
//
// The three files are text: any number of comment lines starting with "#",
// then exactly one line of standard base64 (with its "=" padding); empty lines
// are passed over and a CR before the LF is dropped.
//   PREFIX.pub (public key): the 32 bytes of the Ed25519 public key.
//   PREFIX.key (secret key): 64 bytes, the 32-byte seed then the public key,
//     as libsodium keeps a secret key; owner-only, never shipped.
//   MANIFEST.sha256.sig: 72 bytes, the signing key's 8-byte fingerprint then
//     the 64-byte Ed25519 signature of the manifest's bytes exactly as they
//     lie in the file.
// A key's fingerprint is the first 8 bytes of the SHA-256 of its 32 public
// bytes, written as 16 lower-case hex digits. The fingerprint in a signature
// only tells which key to try: it is trusted for nothing, as the signature
// must still verify under that trusted key's own bytes.

#include <QByteArray>
#include <QList>
#include <QString>

constexpr int kPublicKeyBytes = 32;
constexpr int kSecretKeyBytes = 64;
constexpr int kSignatureBytes = 64;
constexpr int kFingerprintBytes = 8;

// Key and signature files are a few lines; anything larger is refused unread.
constexpr qint64 kMaxKeyFileSize = 64 * 1024;

// 16 hex digits; empty when publicKey is not 32 bytes.
[[nodiscard]] QString keyFingerprint(const QByteArray &publicKey);

struct KeyReading
{
    QByteArray bytes; // the key; empty when problem is set
    QString problem; // for people: "holds 2 lines of base64, not 1"
};

// The text of a .pub file (or its base64 line alone, as a setting holds it).
[[nodiscard]] KeyReading parsePublicKey(const QByteArray &text);

// The text of a .key file; its public half must be the seed's.
[[nodiscard]] KeyReading parseSecretKey(const QByteArray &text);

// Whether the text is in the .key form (one line of base64 holding 64 bytes
// among comment lines), whether or not its halves agree: a supplier's secret
// key copied into a bundle by mistake gives the signing away either way.
[[nodiscard]] bool readsAsSecretKey(const QByteArray &text);

// A .pub file from the disk: only a plain file, at most kMaxKeyFileSize.
[[nodiscard]] KeyReading readPublicKeyFile(const QString &path);

// A key file's or a signature's text, read as readPublicKeyFile does.
struct SmallText
{
    bool present = false;
    QByteArray bytes;
    QString problem; // "is not a plain file", "cannot be read: ...", "is larger than 64 KiB"
};
[[nodiscard]] SmallText readKeyOrSignatureFile(const QString &path);

struct KeyPair
{
    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes; empty when no key could be made
};

[[nodiscard]] KeyPair generateKeyPair();

[[nodiscard]] QByteArray publicKeyFileText(const QByteArray &publicKey);
[[nodiscard]] QByteArray secretKeyFileText(const QByteArray &secretKey);

// The .sig file's text for the manifest's bytes; empty when secretKey is not
// a 64-byte secret key.
[[nodiscard]] QByteArray signatureFileText(const QByteArray &manifest, const QByteArray &secretKey);

// Overwrites the bytes of a secret that is no longer needed.
void wipeSecret(QByteArray &secret);

enum class SignatureVerdict {
    NotChecked, // no manifest to check it against
    Unsigned, // no signature file
    Unreadable, // the file is there but cannot be read
    Malformed, // not a signature this format holds
    UntrustedKey, // made by a key that is not among the trusted ones
    DoesNotVerify, // said to be by a trusted key, yet does not verify: manifest or signature changed
    Trusted, // verifies under a trusted key
};

struct SignatureCheck
{
    SignatureVerdict verdict = SignatureVerdict::NotChecked;
    QString fingerprint; // the key it names (UntrustedKey, DoesNotVerify) or that signed (Trusted)
    QString reason; // for people, without the file's name
    int trustedKeyIndex = -1; // which of the trusted keys it verifies under (Trusted)
};

// Pure: the manifest's bytes, the signature file's text, and the trusted
// public keys (32 bytes each; others are passed over).
[[nodiscard]] SignatureCheck verifyManifestSignature(const QByteArray &manifest, const QByteArray &signatureText,
                                                     const QList<QByteArray> &trustedKeys);

// A broken signature is always a fault, like a wrong digest; a missing one, or
// one by a key not trusted here, only when a signature is required.
[[nodiscard]] bool isSignatureFault(SignatureVerdict verdict, bool requireSignature);

// "unsigned", "malformed", "untrustedKey", "doesNotVerify", "trusted", ...
[[nodiscard]] QString signatureVerdictName(SignatureVerdict verdict);
