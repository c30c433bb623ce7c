// A bundle's manifest comes with the bundle: any bytes. Every entry the reader
// keeps must be a line of one of sha256sum's two forms, with a path that stays
// inside UpdateFiles/ and is listed once; every refused line is named by its
// number; and the entries written out again in the text form read back the
// same, with no fault.

#include "files/bundlemanifest.h"

#include "fuzz/oracle.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace {

using fuzzoracle::check;

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The manifest's line number `line` (from 1), its CR dropped, read here on its own.
QByteArray lineAt(const QByteArray &text, int line)
{
    QByteArray found = text.split('\n').value(line - 1);
    if (found.endsWith('\r'))
        found.chop(1);
    return found;
}

// "<64 hex digits>" then " " then " " or "*", then the path as listed.
void checkEntryLine(const QByteArray &text, const ManifestEntry &entry)
{
    const QByteArray line = lineAt(text, entry.line);
    check(line.size() > 66);
    check(std::all_of(line.begin(), line.begin() + 64, isHexDigit));
    check(line.at(64) == ' ' && (line.at(65) == ' ' || line.at(65) == '*'));
    check(QByteArray::fromHex(line.left(64)) == entry.digest);
}

void checkPath(const QString &path)
{
    check(!path.isEmpty() && unlistablePathReason(path).isEmpty());
    check(!path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1Char('\\')));
    check(!path.split(QLatin1Char('/')).contains(QStringLiteral("..")));
    check(path != QLatin1String(ManifestName) && path != QLatin1String(ManifestSignatureName));
    for (const QChar c : path)
        check(c.unicode() >= 0x20 && c.unicode() != 0x7f);
}

void checkReadsBack(const ManifestParse &parse)
{
    QByteArray written;
    for (const ManifestEntry &entry : parse.entries)
        written += entry.digest.toHex() + "  " + entry.path.toUtf8() + '\n';
    const ManifestParse again = parseManifest(written);
    check(again.faults.isEmpty() && again.entries.size() == parse.entries.size());
    for (int i = 0; i < again.entries.size(); ++i)
        check(again.entries.at(i).path == parse.entries.at(i).path
              && again.entries.at(i).digest == parse.entries.at(i).digest);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(std::min<size_t>(size, INT_MAX)));
    const ManifestParse parse = parseManifest(text);
    const int lineCount = text.count('\n') + 1;
    QSet<QString> paths;
    for (const ManifestEntry &entry : parse.entries) {
        check(entry.line >= 1 && entry.line <= lineCount && entry.digest.size() == 32);
        checkEntryLine(text, entry);
        checkPath(entry.path);
        check(!paths.contains(entry.path));
        paths.insert(entry.path);
    }
    for (const ManifestFault &fault : parse.faults) {
        check(fault.line >= 1 && fault.line <= lineCount && !fault.reason.isEmpty());
        check(fault.kind == ManifestFaultKind::MalformedLine || fault.kind == ManifestFaultKind::UnsafePath);
    }
    checkReadsBack(parse);
    return 0;
}
