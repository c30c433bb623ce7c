// A bundle's signature file comes with the bundle: any text. Whatever it
// holds, the verdict is one a signature file can have; it is Trusted only
// under a trusted key whose fingerprint it names and which signed exactly
// these manifest bytes; and a fingerprint is named only when the file is in
// the .sig form at all.
//
// The trusted key is the first Ed25519 test vector published with the
// algorithm; its signature of the empty message, in the .sig form, is among
// the seeds, so the fuzzer starts from a signature that verifies.

#include "files/bundlesignature.h"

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

const QByteArray &vectorKey()
{
    static const QByteArray key
        = QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    return key;
}

// Two manifests: the empty one the vector signs, and one a bundle could hold.
const QList<QByteArray> &manifests()
{
    static const QList<QByteArray> both { QByteArray(),
                                          "6105d6cc76af400325e94d588ce511be5bfdbb73b437dc51eca43917d7a43e3d  "
                                          "modem_firmware/140201_01_02_03.img\n" };
    return both;
}

bool isLowerHex(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

void checkVerdict(const SignatureCheck &result, const QList<QByteArray> &trusted)
{
    check(!result.reason.isEmpty());
    switch (result.verdict) {
    case SignatureVerdict::Malformed:
        check(result.fingerprint.isEmpty() && result.trustedKeyIndex == -1);
        return;
    case SignatureVerdict::UntrustedKey:
    case SignatureVerdict::DoesNotVerify:
        check(result.fingerprint.size() == 16 && isLowerHex(result.fingerprint) && result.trustedKeyIndex == -1);
        return;
    case SignatureVerdict::Trusted:
        check(result.trustedKeyIndex >= 0 && result.trustedKeyIndex < trusted.size());
        check(keyFingerprint(trusted.at(result.trustedKeyIndex)) == result.fingerprint);
        return;
    default:
        check(false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(std::min<size_t>(size, INT_MAX)));
    const QList<QByteArray> trusted { QByteArray("short"), vectorKey() };
    for (const QByteArray &manifest : manifests()) {
        const SignatureCheck result = verifyManifestSignature(manifest, text, trusted);
        checkVerdict(result, trusted);
        // Only the empty manifest was ever signed by the vector's key.
        if (result.verdict == SignatureVerdict::Trusted)
            check(manifest.isEmpty());
        check(verifyManifestSignature(manifest, text, {}).verdict != SignatureVerdict::Trusted);
    }
    return 0;
}
