// Finding the transceiver among the serial ports: a port is the device's when
// its USB vendor identifier is one of the device's two; nothing else about it is
// looked at. Every place that scans walks the list the same way.

#include "transceiver.h"

#include "portenumerator.h"
#include "tracing.h"

#include <QDebug>

bool Transceiver::scanDevicePorts(const char *logLabel)
{
    if (!pinned.portName.isEmpty())
        return scanPinnedApplicationPort(logLabel);
    // Every port is visited; with several device ports the last one in the
    // enumerator's order is the one left on port.
    bool found = false;
    for (const PortInfo &info : cPortEnumerator::getPorts()) {
        qCDebug(lcRoad).noquote() << QStringLiteral("Transceiver::scanDevicePorts: Found:") << info.portName;
        if (!isDevicePort(info))
            continue;
        found = true;
        takeDevicePort(info.portName, logLabel);
    }
    return found;
}

// The device's port is named on the port and in the log under the scan's label.
void Transceiver::takeDevicePort(const QString &name, const char *logLabel)
{
    serialPort.setPortName(name.toStdString());
    portFound = true;
    sink.logValue(logLabel, name.toUtf8().constData());
}

void Transceiver::pinToPort(const QString &name)
{
    pinned = PortInfo { name, 0, QString() };
    portsBeforeBoot.clear();
}

// The pinned port's listing is kept: its location is how its bootloader is
// known later. The whole list is the one the boot command's new ports are
// told from when the modem is found already in its bootloader.
QList<PortInfo> Transceiver::devicePortsToAsk()
{
    const QList<PortInfo> ports = cPortEnumerator::getPorts();
    if (!pinned.portName.isEmpty())
        portsBeforeBoot = ports;
    QList<PortInfo> asked;
    for (const PortInfo &info : ports) {
        if (!isDevicePort(info) || (!pinned.portName.isEmpty() && info.portName != pinned.portName))
            continue;
        asked.append(info);
        if (!pinned.portName.isEmpty())
            pinned = info;
    }
    return asked;
}

void Transceiver::notePortsBeforeBoot()
{
    if (pinned.portName.isEmpty())
        return;
    portsBeforeBoot = cPortEnumerator::getPorts();
    for (const PortInfo &info : portsBeforeBoot) {
        if (info.portName == pinned.portName && !info.location.isEmpty())
            pinned.location = info.location;
    }
}

// The application's port of a pinned run: the device port on its location, or
// without one the pinned name itself.
bool Transceiver::scanPinnedApplicationPort(const char *logLabel)
{
    QString found;
    for (const PortInfo &info : cPortEnumerator::getPorts()) {
        const bool ours = pinned.location.isEmpty() ? info.portName == pinned.portName
                                                    : info.location == pinned.location;
        if (isDevicePort(info) && ours)
            found = info.portName;
    }
    if (found.isEmpty())
        return false;
    takeDevicePort(found, logLabel);
    return true;
}

// A modem that restarts as another USB device (out of its bootloader after an
// image, whose port had a product identifier of its own) is back under
// another port name: the device port on its location for a pinned run, the
// last device port otherwise, as every scan takes it. It is named and logged
// when that name is not the one the port has; a name that is there again is
// kept.
void Transceiver::followRestartedDevice(const char *logLabel)
{
    const QString current = QString::fromStdString(serialPort.portName());
    if (portStillPresent(current))
        return;
    QString found;
    for (const PortInfo &info : cPortEnumerator::getPorts()) {
        const bool ours = pinned.portName.isEmpty()
            || (pinned.location.isEmpty() ? info.portName == pinned.portName : info.location == pinned.location);
        if (isDevicePort(info) && ours)
            found = info.portName;
    }
    if (!found.isEmpty() && found != current)
        takeDevicePort(found, logLabel);
}

ExchangeResult Transceiver::findBootloaderPort(int32_t &scansLeft)
{
    if (scansLeft > 0) {
        --scansLeft;
        if (pinned.portName.isEmpty()) {
            (void)scanDevicePorts("Bootloader port name");
        } else if (ExchangeResult pinnedLook = bootloaderPortOfPinnedRun(); pinnedLook.lasting) {
            return pinnedLook;
        }
    }
    if (portFound)
        return ExchangeResult::success();
    return ExchangeResult::failure("no bootloader port found");
}

ExchangeResult Transceiver::bootloaderPortOfPinnedRun()
{
    const BootloaderPortChoice choice = chooseBootloaderPort(pinned, portsBeforeBoot, cPortEnumerator::getPorts());
    if (choice.outcome == BootloaderPortChoice::Outcome::Found)
        takeDevicePort(choice.portName, "Bootloader port name");
    if (choice.outcome != BootloaderPortChoice::Outcome::Ambiguous)
        return ExchangeResult::success();
    ExchangeResult ambiguous = ExchangeResult::failure(
        QStringLiteral("the ports %1 all appeared after the boot command to %2, and none has a USB location to tell "
                       "which is this device's")
            .arg(choice.candidates.join(QStringLiteral(", ")), pinned.portName)
            .toStdString());
    ambiguous.lasting = true;
    return ambiguous;
}

ExchangeResult Transceiver::findDeviceComPort(int32_t &scansLeft)
{
    if (!portFound && scansLeft > 0) {
        --scansLeft;
        (void)scanDevicePorts("port name for update");
    }
    if (portFound)
        return ExchangeResult::success();
    return ExchangeResult::failure("no update port found");
}

void Transceiver::useApplicationPort(const QString &name)
{
    serialPort.setParity(PAR_NONE);
    serialPort.setDataBits(DATA_8);
    serialPort.setStopBits(STOP_1);
    serialPort.setFlowControl(FLOW_OFF);
    appPortName = name;
    // An open port is asked whatever name is set, so one left open for
    // another device port would answer for this one; it is closed first.
    // The only device port stays open from scan to scan: each close drops
    // DTR, which resets some devices, and would lose an answer that comes
    // just after the window.
    const std::string opened = serialPort.openedName();
    if (!opened.empty() && opened != appPortName.toStdString())
        closePort();
    serialPort.setPortName(appPortName.toStdString());
}

ExchangeResult Transceiver::openPort()
{
    if (serialPort.isOpen())
        return ExchangeResult::success();
    if (serialPort.open(ReadWrite | Unbuffered))
        return ExchangeResult::success();
    const QString name = QString::fromStdString(serialPort.portName());
    if (!unopenablePortsLogged.contains(name)) {
        unopenablePortsLogged.insert(name);
        sink.logValue("Port open failed", (serialPort.portName() + ": " + serialPort.lastError()).c_str());
    }
    return ExchangeResult::failure("the port " + serialPort.portName()
                                   + " cannot be opened: " + serialPort.lastError());
}

void Transceiver::closePort()
{
    // A device that went away counts as not open, but its handle is still
    // held until it is closed.
    serialPort.close();
}
