#pragma once

// Which public keys the updater trusts to have signed a bundle, and whether it
// takes only signed bundles. A dealer sets them in the updater's settings
// (bundle/trustedKeys, a list of one-line base64 keys; bundle/requireSignature,
// off by default); a supplier may instead ship the keys in a file beside the
// program. A key that does not read is named for the log and left out, so that
// one mistyped entry does not cost the others. A key file that someone other
// than this user or root could have written or put there is left out whole.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Beside the program: the text of one or more .pub files one after another.
inline constexpr char TrustedKeysFileName[] = "trusted-keys.pub";

inline constexpr char TrustedKeysSetting[] = "bundle/trustedKeys";
inline constexpr char RequireSignatureSetting[] = "bundle/requireSignature";

struct TrustedKeys
{
    QList<QByteArray> keys; // 32 bytes each
    // Where each key came from, for the log: "bundle/trustedKeys entry 2",
    // "/opt/ais/trusted-keys.pub line 5"; one per key, in the same order.
    QStringList sources;
    QStringList ignored; // for the log, one entry per key left out: "<where> <why>"
};

// Every line of base64 in the text is a key: "#" comment lines and empty lines
// are passed over, so that .pub files joined together read. source names the
// text in the reasons ("/opt/ais/trusted-keys.pub").
[[nodiscard]] TrustedKeys parseTrustedKeysText(const QByteArray &text, const QString &source);

// A file that is not there gives no key and nothing ignored; one that others
// than this user and root could have changed (whyOthersCouldChange) gives no
// key, and is named among the ignored.
[[nodiscard]] TrustedKeys trustedKeysFromFile(const QString &path);

// bundle/trustedKeys; a single key may stand there without a list around it.
[[nodiscard]] TrustedKeys trustedKeysFromSettings();

// bundle/requireSignature; off when not set.
[[nodiscard]] bool signatureRequiredBySettings();

// The bundle settings set away from their factory values, by name, for the
// log's list of changed settings.
[[nodiscard]] QStringList changedTrustSettings();
