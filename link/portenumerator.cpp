#include "portenumerator.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QtDebug>

namespace {

const char kPortListVariable[] = "AIS_UPDATER_PORTS";

// A USB vendor identifier is 16 bits, written in hex as the system shows it.
bool parseVendorId(const QString &text, int *vendorId)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 16);
    if (!ok || value < 0 || value > 0xFFFF)
        return false;
    *vendorId = value;
    return true;
}

// The last "=" splits the item, so a path may itself contain "=".
bool parsePortItem(const QString &item, PortInfo *port)
{
    const int split = item.lastIndexOf(QLatin1Char('='));
    if (split < 0)
        return false;
    port->portName = item.left(split).trimmed();
    return !port->portName.isEmpty() && parseVendorId(item.mid(split + 1), &port->vendorID);
}

QString openableName(const QSerialPortInfo &info)
{
#ifdef Q_OS_WIN
    return info.portName();
#else
    return info.systemLocation();
#endif
}

QList<PortInfo> systemPorts()
{
    QList<PortInfo> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos)
        ports.append(PortInfo { openableName(info), info.hasVendorIdentifier() ? int(info.vendorIdentifier()) : 0 });
    return ports;
}

} // namespace

QList<PortInfo> parsePortList(const QString &list)
{
    QList<PortInfo> ports;
    const QStringList items = list.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &item : items) {
        PortInfo port;
        if (parsePortItem(item, &port))
            ports.append(port);
        else
            qDebug() << kPortListVariable << "item skipped:" << item;
    }
    return ports;
}

QList<PortInfo> cPortEnumerator::getPorts()
{
    if (qEnvironmentVariableIsSet(kPortListVariable))
        return parsePortList(qEnvironmentVariable(kPortListVariable));
    return systemPorts();
}

bool isDevicePort(const PortInfo &port)
{
    return port.vendorID == kDeviceVendorIdA || port.vendorID == kDeviceVendorIdB;
}

bool portStillPresent(const QString &portName)
{
#ifdef Q_OS_WIN
    // "COM3" names no file; the system's list knows the port while it is there.
    return !QSerialPortInfo(portName).isNull();
#else
    return QFileInfo::exists(portName);
#endif
}
