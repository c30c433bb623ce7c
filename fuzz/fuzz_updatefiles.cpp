// File names come from the bundle and version strings from the device: any
// text. The version of a file name, the needs-update rule and the modem family
// are checked against readings of their rules written out here, and the rule
// must never offer an update both ways between two readable versions.

#include "files/updatefiles.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Characters from..from+count-1 of the name, as far as the name goes.
QString charsAt(const QString &name, int from, int count)
{
    QString chars;
    for (int i = from; i < from + count && i < name.size(); ++i)
        chars += name.at(i);
    return chars;
}

// "FFFFxx_aa_bb_cc.ext" gives "FFFFxx.aa.bb.cc": positions 0-5, 7-8, 10-11 and
// 13-14, each as far as the name goes, separated by dots.
QString expectedVersion(const QString &name)
{
    const QChar dot = QLatin1Char('.');
    return charsAt(name, 0, 6) + dot + charsAt(name, 7, 2) + dot + charsAt(name, 10, 2) + dot + charsAt(name, 13, 2);
}

bool endsWithCfg(const QString &name)
{
    if (name.size() < 4)
        return false;
    QString tail = name.right(4);
    for (QChar &c : tail) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return tail == QLatin1String(".cfg");
}

bool twoAsciiDigitsAt(const QString &text, int at, int &value)
{
    if (text.size() < at + 2)
        return false;
    const ushort high = text.at(at).unicode();
    const ushort low = text.at(at + 1).unicode();
    if (high < '0' || high > '9' || low < '0' || low > '9')
        return false;
    value = (high - '0') * 10 + (low - '0');
    return true;
}

// The device's three fields must be two digits each, or it gets the file;
// 99.99.99 always gets it; otherwise it gets a file whose version string sorts
// after its own, code unit by code unit.
bool expectedNeedsUpdate(const QString &device, const QString &file)
{
    int fields[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (!twoAsciiDigitsAt(device, 7 + 3 * i, fields[i]))
            return true;
    }
    if (fields[0] == 99 && fields[1] == 99 && fields[2] == 99)
        return true;
    return std::lexicographical_compare(device.utf16(), device.utf16() + device.size(), file.utf16(),
                                        file.utf16() + file.size());
}

bool readable(const QString &device)
{
    int field = 0;
    return twoAsciiDigitsAt(device, 7, field) && twoAsciiDigitsAt(device, 10, field)
        && twoAsciiDigitsAt(device, 13, field);
}

void checkFamily(const QString &answer)
{
    const ModemFamily family = modemFamilyOf(answer);
    const bool a = answer.startsWith(QLatin1String("1402"));
    const bool b = !a && answer.startsWith(QLatin1String("1502"));
    const bool noApp = answer == QLatin1String("NOAPP");
    check(family.identified == (a || b || noApp));
    check(family.noApplication == noApp);
    check(family.description.isEmpty() == !family.identified);
    if (a)
        check(family.kind == UpdateKind::ModemFirmware1402);
    if (b)
        check(family.kind == UpdateKind::ModemFirmware1502);
    if (noApp)
        check(family.kind == UpdateKind::ModemFirmwareNoApp);
}

void checkPair(const QString &device, const QString &file)
{
    check(versionOfFileName(file) == expectedVersion(file));
    check(needsUpdate(device, file) == expectedNeedsUpdate(device, file));
    // Two readable versions short of 99.99.99: never an update both ways, and
    // none between equal ones.
    if (readable(device) && readable(file) && !needsUpdate(device, device) && !needsUpdate(file, file))
        check(!(needsUpdate(device, file) && needsUpdate(file, device)));
    checkFamily(device);
    check(isCfgFormat(file) == endsWithCfg(file));
    check(isNetworkConfig(file) == (file == QLatin1String("net.cfg")));
}

} // namespace

// The input is the device's answer, an LF, and a file name; each is read both
// as UTF-8 and as Latin-1, as the dialog meets both.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(std::min<size_t>(size, INT_MAX)));
    const int cut = bytes.indexOf('\n');
    const QByteArray device = cut < 0 ? bytes : bytes.left(cut);
    const QByteArray file = cut < 0 ? bytes : bytes.mid(cut + 1);
    checkPair(QString::fromUtf8(device), QString::fromUtf8(file));
    checkPair(QString::fromLatin1(device), QString::fromLatin1(file));
    return 0;
}
