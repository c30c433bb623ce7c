// Finding the transceiver among the serial ports: a port is the device's when
// its USB vendor identifier is one of the device's two; nothing else about it is
// looked at. Every place that scans walks the list the same way.

#include "app/marvane.h"

#include "portenumerator.h"

#include <QDebug>

void Marvane::scanDevicePorts(const char *logLabel)
{
    // Every port is visited; with several device ports the last one in the
    // enumerator's order is the one left on port.
    for (const PortInfo &info : cPortEnumerator::getPorts()) {
        qDebug().noquote() << QStringLiteral("Marvane::scanDevicePorts: Found:") << info.portName;
        if (!isDevicePort(info))
            continue;
        port.setPortName(info.portName.toStdString());
        bootPortFound = true;
        logValue(logLabel, info.portName.toUtf8().constData());
    }
}

void Marvane::findDeviceComPort()
{
    if (budgets.bootScansLeft <= 0)
        return;
    --budgets.bootScansLeft;
    scanDevicePorts("port name for update");
}

bool Marvane::openPort()
{
    if (port.isOpen())
        return true;
    if (port.open(ReadWrite | Unbuffered))
        return true;
    const QString name = QString::fromStdString(port.portName());
    failureReason = "the port " + port.portName() + " cannot be opened: " + port.lastError();
    if (!unopenablePortsLogged.contains(name)) {
        unopenablePortsLogged.insert(name);
        logValue("Port open failed", (port.portName() + ": " + port.lastError()).c_str());
    }
    return false;
}
