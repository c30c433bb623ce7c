#include "windowsports.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// "USB\VID_0483&PID_5740\..." is a USB device; with "&MI_nn" after the
// product it is one interface of a composite device.
bool isUsbDevice(const QString &instanceId)
{
    static const QRegularExpression device(QStringLiteral("^USB\\\\VID_[0-9A-F]{4}&PID_[0-9A-F]{4}\\\\"),
                                           QRegularExpression::CaseInsensitiveOption);
    return device.match(instanceId).hasMatch();
}

// The first path that runs over USB: a USB device's own path ends on its hub
// port, "USB(n)". Another may run through the firmware's tables alone ("ACPI(...)").
QString fromLocationPaths(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (path.contains(QLatin1String("#USB("), Qt::CaseInsensitive))
            return path.trimmed();
    }
    return QString();
}

// Windows makes the last part of a device's instance id from its hub and port
// when the device has no serial number of its own ("6&2A3F1B2C&0&3"); a serial
// number has no "&".
QString fromMadeUpInstance(const QString &instanceId)
{
    const QString instance = instanceId.section(QLatin1Char('\\'), 2);
    return instance.contains(QLatin1Char('&')) ? instance : QString();
}

// "Port_#0003.Hub_#0001" gives 3.
int hubPortOf(const QString &locationInformation)
{
    static const QRegularExpression port(QStringLiteral("Port_#0*(\\d+)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = port.match(locationInformation);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QString fromHubAndPort(const DeviceNodeIds *hub, const DeviceNodeIds &device)
{
    const int hubPort = hubPortOf(device.locationInformation);
    if (!hub || hub->instanceId.isEmpty() || hubPort <= 0)
        return QString();
    return hub->instanceId + QLatin1Char('#') + QString::number(hubPort);
}

} // namespace

int vendorIdOfDeviceNodes(const QList<DeviceNodeIds> &portAndParents)
{
    static const QRegularExpression vendor(QStringLiteral("VID_([0-9A-F]{4})"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (const DeviceNodeIds &node : portAndParents) {
        const QRegularExpressionMatch match = vendor.match(node.instanceId);
        if (match.hasMatch())
            return match.captured(1).toInt(nullptr, 16);
    }
    return 0;
}

QString usbLocationOfDeviceNodes(const QList<DeviceNodeIds> &portAndParents)
{
    for (int index = 0; index < portAndParents.size(); ++index) {
        const DeviceNodeIds &node = portAndParents.at(index);
        if (!isUsbDevice(node.instanceId) || node.instanceId.contains(QLatin1String("&MI_"), Qt::CaseInsensitive))
            continue;
        QString location = fromLocationPaths(node.locationPaths);
        if (location.isEmpty())
            location = fromMadeUpInstance(node.instanceId);
        if (location.isEmpty())
            location
                = fromHubAndPort(index + 1 < portAndParents.size() ? &portAndParents.at(index + 1) : nullptr, node);
        return location;
    }
    return QString();
}

bool windowsPortPresent(const QString &portName)
{
    const QString devicePrefix = QStringLiteral("\\\\.\\");
    const QString name = portName.startsWith(devicePrefix) ? portName.mid(devicePrefix.size()) : portName;
    const QList<PortInfo> ports = windowsSerialPorts();
    return std::any_of(ports.cbegin(), ports.cend(),
                       [&name](const PortInfo &port) { return port.portName.compare(name, Qt::CaseInsensitive) == 0; });
}

#ifndef Q_OS_WIN
QList<PortInfo> windowsSerialPorts()
{
    return {};
}
#endif
