// The setup API's view of the ports: every present device of the ports class
// or with the serial port interface (a driver registers either or both) that
// has a "PortName", with its node's parents up to the root.

#include "windowsports.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <vector>

namespace {

// A USB serial port sits at most a few nodes below its USB device (an
// interface, a vendor's bus); the walk stops well above that.
constexpr int kMaxNodesUp = 8;

const GUID kPortsClass = { 0x4d36e978, 0xe325, 0x11ce, { 0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18 } };
const GUID kComPortInterface = { 0x86e0d1e0, 0x8089, 0x11d0, { 0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73 } };

QString portNameOf(HDEVINFO set, SP_DEVINFO_DATA &device)
{
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE)
        return QString();
    wchar_t name[64] = {};
    DWORD size = sizeof(name) - sizeof(wchar_t);
    DWORD type = 0;
    const bool read
        = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(name), &size) == ERROR_SUCCESS
        && type == REG_SZ;
    RegCloseKey(key);
    return read ? QString::fromWCharArray(name) : QString();
}

QString instanceIdOf(DEVINST node)
{
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    return CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS ? QString::fromWCharArray(id) : QString();
}

// A string or a list of strings (REG_MULTI_SZ), as the property holds it.
QStringList stringsOf(DEVINST node, ULONG property)
{
    ULONG size = 0;
    ULONG type = 0;
    if (CM_Get_DevNode_Registry_PropertyW(node, property, &type, nullptr, &size, 0) != CR_BUFFER_SMALL || size == 0)
        return {};
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    if (CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &size, 0) != CR_SUCCESS)
        return {};
    QStringList strings;
    for (const wchar_t *at = buffer.data(); *at; at += wcslen(at) + 1)
        strings << QString::fromWCharArray(at);
    return strings;
}

bool containsPort(const QList<PortInfo> &ports, const QString &name)
{
    for (const PortInfo &port : ports) {
        if (port.portName.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QList<DeviceNodeIds> nodesUpFrom(DEVINST node)
{
    QList<DeviceNodeIds> nodes;
    for (int depth = 0; depth < kMaxNodesUp; ++depth) {
        nodes.append({ instanceIdOf(node), stringsOf(node, CM_DRP_LOCATION_PATHS),
                       stringsOf(node, CM_DRP_LOCATION_INFORMATION).value(0) });
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS)
            break;
        node = parent;
    }
    return nodes;
}

// The ports among the present devices of one class or interface, those not
// listed already.
void addPorts(const GUID &kind, DWORD flags, QList<PortInfo> &ports)
{
    const HDEVINFO set = SetupDiGetClassDevsW(&kind, nullptr, nullptr, flags | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device {};
    device.cbSize = sizeof(device);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const QString name = portNameOf(set, device);
        // The ports class holds printer ports too.
        if (name.isEmpty() || name.startsWith(QLatin1String("LPT"), Qt::CaseInsensitive) || containsPort(ports, name))
            continue;
        const QList<DeviceNodeIds> nodes = nodesUpFrom(device.DevInst);
        ports.append(PortInfo { name, vendorIdOfDeviceNodes(nodes), usbLocationOfDeviceNodes(nodes) });
    }
    SetupDiDestroyDeviceInfoList(set);
}

} // namespace

QList<PortInfo> windowsSerialPorts()
{
    QList<PortInfo> ports;
    addPorts(kPortsClass, 0, ports);
    addPorts(kComPortInterface, DIGCF_DEVICEINTERFACE, ports);
    return ports;
}
