/*
 * Gathers trusted public keys from a key file and from the settings, and names each key that does
 * not parse instead of failing the whole set. Both sources go through addKey, which keeps keys and
 * sources index-aligned, one entry each per accepted key.
 */
#include "trustedkeys.h"

#include "bundlesignature.h"
#include "filesafety.h"

#include <QSettings>
#include <QVariant>

namespace {

QVariant setting(const char *name)
{
    // A fresh QSettings on each call, so each value is read from the store at the time it is asked
    // for.
    const QSettings settings(QStringLiteral("ais-updater"), QStringLiteral("ais-updater"));
    return settings.value(QLatin1String(name));
}

// A key, or why it is left out; the key's text never goes into the reason, as
// a secret key pasted by mistake would then reach the log.
void addKey(TrustedKeys &trusted, const QByteArray &text, const QString &where)
{
    const KeyReading key = parsePublicKey(text);
    if (key.problem.isEmpty()) {
        // Appended together so that sources[i] always names where keys[i] came from.
        trusted.keys.append(key.bytes);
        trusted.sources.append(where);
    } else {
        trusted.ignored.append(where + QLatin1Char(' ') + key.problem);
    }
}

} // namespace

TrustedKeys parseTrustedKeysText(const QByteArray &text, const QString &source)
{
    TrustedKeys trusted;
    const QList<QByteArray> lines = text.split('\n');
    for (int at = 0; at < lines.size(); ++at) {
        QByteArray line = lines.at(at);
        // Accepts both "\n" and "\r\n" line ends.
        if (line.endsWith('\r'))
            line.chop(1);
        // Lines are not trimmed: only a '#' in the very first byte makes a comment, so " #x" is
        // tried as a key and reported.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        addKey(trusted, line, QStringLiteral("%1 line %2").arg(source).arg(at + 1));
    }
    return trusted;
}

TrustedKeys trustedKeysFromFile(const QString &path)
{
    // Checked before any read, so the text of an exposed file is never parsed.
    const QString exposed = filesafety::whyOthersCouldChange(path);
    if (!exposed.isEmpty())
        return { {}, {}, { path + QStringLiteral(" is not trusted: ") + exposed } };
    const SmallText text = readKeyOrSignatureFile(path);
    if (!text.present)
        return {};
    if (!text.problem.isEmpty())
        return { {}, {}, { path + QLatin1Char(' ') + text.problem } };
    return parseTrustedKeysText(text.bytes, path);
}

TrustedKeys trustedKeysFromSettings()
{
    TrustedKeys trusted;
    const QStringList entries = setting(TrustedKeysSetting).toStringList();
    for (int at = 0; at < entries.size(); ++at) {
        const QString entry = entries.at(at).trimmed();
        if (!entry.isEmpty())
            addKey(trusted, entry.toUtf8(),
                   QStringLiteral("%1 entry %2").arg(QLatin1String(TrustedKeysSetting)).arg(at + 1));
    }
    return trusted;
}

bool signatureRequiredBySettings()
{
    return setting(RequireSignatureSetting).toBool();
}

QStringList changedTrustSettings()
{
    QStringList changed;
    // Counts as changed once the list holds anything, even when none of its entries reads as a
    // key.
    if (!setting(TrustedKeysSetting).toStringList().isEmpty())
        changed << QLatin1String(TrustedKeysSetting);
    if (signatureRequiredBySettings())
        changed << QLatin1String(RequireSignatureSetting);
    return changed;
}
