#pragma once

// Why a device port that is present cannot be opened, in words the user can act
// on: which other programs hold it, and whether the program's udev rule gives
// the logged-in user the port.
//
// A serial port is refused while another program holds it (a terminal, a
// second updater, ModemManager probing a new port); the kernel does not say
// who, but Linux lists every process's open files as links under
// /proc/<pid>/fd. Only the processes this user may look into are seen: a
// holder run by another user stays unnamed, and nothing fails for it.
// Elsewhere nobody is found.
//
// The udev rule ("70-ais-updater.rules", installed with the program) lets the
// user at the desktop open the transceiver's ports without being in the
// serial ports' group, and keeps ModemManager off them. udev applies it when
// the device is plugged in, so a transceiver plugged in before the rule came
// needs plugging in again.

#include <QList>
#include <QString>
#include <QStringList>

struct PortHolder
{
    qint64 pid = 0;
    QString command; // the program's name, "minicom"
};

// The processes other than this one that have the port open, by process id.
[[nodiscard]] QList<PortHolder> portHolders(const QString &portName);

// "minicom (process 4242), screen (process 4250)".
[[nodiscard]] QString describePortHolders(const QList<PortHolder> &holders);

inline const QString kDeviceRuleName = QStringLiteral("70-ais-updater.rules");

// The folders udev reads its rules from, the first one winning where two hold
// a rule of the same name (a file in /etc replaces the packaged one). Tests
// point it elsewhere.
QStringList &deviceRuleFolders();

// Whether udev has the program's rule: the first rule of its name in the
// folders is not empty (an empty one, or a link to /dev/null, masks it).
[[nodiscard]] bool deviceRuleInstalled();
