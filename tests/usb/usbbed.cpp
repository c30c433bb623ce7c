/*
 * Builds an emulated USB bus in a umockdev testbed and plugs in fake USB serial devices and hubs,
 * each as the chain of sysfs devices the kernel would create. plugIn runs plugParts, which adds
 * the parts through add() and sets their driver links. It then routes the tty node's ioctls to the
 * shared handler, links the node to a terminal, and sends "add" uevents from parent to child.
 * partsByLocation stores each chain terminal first, so unplug removes children before parents.
 * Every public method holds the one mutex, and runUnderPreload restarts the process with the
 * preload library in LD_PRELOAD.
 */
#include "usbbed.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <umockdev.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace {

// The library name that runUnderPreload puts into LD_PRELOAD and preloadLibrary returns.
const char kPreload[] = "libumockdev-preload.so.0";

// Every emulated device sits behind one host controller, as on a PC.
const QString kController = QStringLiteral("pci0000:00/0000:00:14.0");

// The sysfs folder of the USB device on a location: "1-1.2" is
// ".../usb1/1-1/1-1.2", each hub on the way a folder of its own.
QString deviceFolder(const QString &location)
{
    // Splits the location at the first dash and the port path at its dots. For "1-1.2", bus is "1"
    // and ports are ["1","2"]; the loop builds hubs "1-1" and then "1-1.2", giving kController +
    // "/usb1/1-1/1-1.2".
    const QString bus = location.section(QLatin1Char('-'), 0, 0);
    const QStringList ports = location.section(QLatin1Char('-'), 1).split(QLatin1Char('.'));
    QString path = kController + QStringLiteral("/usb") + bus;
    QString hub = bus + QLatin1Char('-');
    for (int i = 0; i < ports.size(); ++i) {
        hub += (i ? QStringLiteral(".") : QString()) + ports[i];
        path += QLatin1Char('/') + hub;
    }
    return path;
}

bool isAdapterPort(const QString &tty)
{
    // Only ttyUSB names count as adapter ports; any other name, such as ttyACM40, gets the
    // modem-class parts.
    return tty.startsWith(QStringLiteral("ttyUSB"));
}

QByteArray hex4(quint16 value)
{
    // Pads to four lowercase hex digits, so 0x0a01 becomes "0a01" and 1 becomes "0001", the form
    // idVendor and idProduct take in sysfs.
    return QByteArray::number(value, 16).rightJustified(4, '0');
}

// A NULL-ended list of C strings, kept alive with its bytes.
class CStrings
{
public:
    CStrings(std::initializer_list<QByteArray> items)
        : bytes(items)
    {
    }
    void append(const QByteArray &name, const QByteArray &value) { bytes << name << value; }
    // The pointers point into the buffers of bytes, so they stay valid only while this object
    // lives and bytes is unchanged; each call rebuilds the array.
    char **get()
    {
        pointers.clear();
        for (QByteArray &item : bytes)
            pointers.push_back(item.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }

private:
    QList<QByteArray> bytes;
    std::vector<char *> pointers;
};

// Every ioctl on a terminal's node goes to the pseudo-terminal behind it, as
// the kernel's driver would answer it.
gboolean passIoctlOn(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer)
{
    int error = 0;
    GError *failure = nullptr;
    // Runs the ioctl on the file descriptor behind the node; error receives its errno, and failure
    // is set only when it could not run.
    const int result = umockdev_ioctl_client_execute(client, &error, &failure);
    if (failure) {
        std::fprintf(stderr, "usbbed: ioctl not passed on: %s\n", failure->message);
        g_error_free(failure);
    }
    // Hands the result and errno back to the caller; returning TRUE marks the ioctl as handled.
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

} // namespace

struct UsbBed::Private
{
    // Declared mutable so that the const methods root, pluggedIn and nodePath can lock it.
    mutable std::mutex lock;
    UMockdevTestbed *bed = nullptr;
    UMockdevIoctlBase *passOn = nullptr;
    // Paths already attached to passOn; a path is recorded even when attaching fails, so it is
    // never tried twice.
    QSet<QString> ioctlNodes;
    QMap<QString, QStringList> partsByLocation; // sysfs paths, the terminal first
    QMap<QString, QString> nodeByLocation; // a node link plugIn made
    // Each added USB device or hub takes the next devnum, counting up from 5; numbers are never
    // reused.
    int nextDeviceNumber = 5;

    QString add(const char *subsystem, const QString &name, const QString &parent, CStrings attributes,
                CStrings properties)
    {
        // An empty parent passes null, so the device sits at the top of the tree under its own
        // folder path.
        gchar *path = umockdev_testbed_add_devicev(bed, subsystem, name.toUtf8().constData(),
                                                   parent.isEmpty() ? nullptr : parent.toUtf8().constData(),
                                                   attributes.get(), properties.get());
        const QString added = QString::fromUtf8(path);
        g_free(path);
        return added;
    }
    void link(const QString &device, const char *name, const QByteArray &target)
    {
        umockdev_testbed_set_attribute_link(bed, device.toUtf8().constData(), name, target.constData());
    }
    void passIoctlsOn(const QString &devicePath)
    {
        if (ioctlNodes.contains(devicePath))
            return;
        ioctlNodes.insert(devicePath);
        GError *failure = nullptr;
        if (!umockdev_testbed_attach_ioctl(bed, devicePath.toUtf8().constData(), passOn, &failure)) {
            std::fprintf(stderr, "usbbed: ioctls of %s not passed on: %s\n", qPrintable(devicePath), failure->message);
            g_error_free(failure);
        }
    }
    QString nodePath(const QString &tty) const
    {
        gchar *root = umockdev_testbed_get_root_dir(bed);
        const QString path = QString::fromUtf8(root) + QStringLiteral("/dev/") + tty;
        g_free(root);
        return path;
    }
    QStringList plugParts(const UsbSerialDevice &device);
};

// The USB device, its interface, for an adapter the USB serial port, and the
// terminal, in the order the kernel adds them.
QStringList UsbBed::Private::plugParts(const UsbSerialDevice &device)
{
    const QByteArray vendor = hex4(device.vendorId);
    const QByteArray product = hex4(device.productId);
    // Uses unpadded hex, unlike hex4: vendor 0x1234 with product 0x0a01 gives "1234/a01/100".
    const QByteArray productLine
        = QByteArray::number(device.vendorId, 16) + '/' + QByteArray::number(device.productId, 16) + "/100";
    // Also the serial suffix: the device numbered 5 gets serial "BENCH5".
    const QByteArray deviceNumber = QByteArray::number(nextDeviceNumber++);
    const bool adapter = isAdapterPort(device.tty);
    QStringList parts;
    parts << add("usb", deviceFolder(device.location), QString(),
                 { "idVendor", vendor, "idProduct", product, "bcdDevice", "0100", "bDeviceClass", "00", "busnum",
                   device.location.section(QLatin1Char('-'), 0, 0).toUtf8(), "devnum", deviceNumber, "serial",
                   "BENCH" + deviceNumber },
                 { "DEVTYPE", "usb_device", "PRODUCT", productLine, "TYPE", "0/0/0" });
    // An adapter's interface is class ff (vendor specific); a modem-class device gets 02/02/01.
    const QByteArray interfaceClass = adapter ? "ff" : "02";
    parts << add("usb", device.location + QStringLiteral(":1.0"), parts.last(),
                 { "bInterfaceNumber", "00", "bInterfaceClass", interfaceClass, "bInterfaceSubClass",
                   adapter ? "00" : "02", "bInterfaceProtocol", adapter ? "00" : "01" },
                 { "DEVTYPE", "usb_interface", "PRODUCT", productLine, "INTERFACE", adapter ? "255/0/0" : "2/2/1" });
    link(parts.last(), "driver",
         adapter ? "../../../../../../../bus/usb/drivers/usbserial_generic"
                 : "../../../../../../../bus/usb/drivers/cdc_acm");
    if (adapter) {
        parts << add("usb-serial", device.tty, parts.last(), { "port_number", "0" }, {});
        link(parts.last(), "driver", "../../../../../../../../bus/usb-serial/drivers/generic");
    }
    const QByteArray major = adapter ? "188" : "166";
    // Takes the characters after the six-letter prefix as the minor, so "ttyACM40" and "ttyUSB40"
    // both give "40"; the major is 188 for ttyUSB and 166 for ttyACM.
    const QByteArray minor = device.tty.mid(6).toUtf8();
    CStrings properties { "DEVNAME", "/dev/" + device.tty.toUtf8(), "MAJOR", major, "MINOR", minor };
    // Without udevProperties the terminal carries only DEVNAME, MAJOR and MINOR.
    if (device.udevProperties) {
        for (const auto &[name, value] : { std::pair<QByteArray, QByteArray> { "ID_BUS", "usb" },
                                           { "ID_VENDOR_ID", vendor },
                                           { "ID_MODEL_ID", product },
                                           { "ID_USB_INTERFACE_NUM", "00" } })
            properties.append(name, value);
    }
    parts << add("tty", QStringLiteral("tty/") + device.tty, parts.last(), { "dev", major + ':' + minor }, properties);
    // The terminal's "device" link points two folders up, at the part it was added under.
    link(parts.last(), "device", "../..");
    return parts;
}

UsbBed::UsbBed()
    : d(new Private)
{
    d->bed = umockdev_testbed_new();
    // Where the nodes go, before any device made them: a simulated device
    // links its node there itself.
    QDir().mkpath(d->nodePath(QString()));
    d->passOn = umockdev_ioctl_base_new();
    // Every node attached through passIoctlsOn shares this one handler.
    g_signal_connect(d->passOn, "handle-ioctl", G_CALLBACK(passIoctlOn), nullptr);
}

UsbBed::~UsbBed()
{
    g_object_unref(d->bed);
    g_object_unref(d->passOn);
}

QString UsbBed::root() const
{
    const std::lock_guard<std::mutex> guard(d->lock);
    gchar *root = umockdev_testbed_get_root_dir(d->bed);
    const QString path = QString::fromUtf8(root);
    g_free(root);
    return path;
}

QString UsbBed::plugIn(const UsbSerialDevice &device, const QString &terminal)
{
    const std::lock_guard<std::mutex> guard(d->lock);
    const QStringList parts = d->plugParts(device);
    // Attached before the "add" uevents go out, so the node already passes on ioctls when
    // listeners hear of it.
    d->passIoctlsOn(QStringLiteral("/dev/") + device.tty);
    if (!terminal.isEmpty()) {
        const QString node = d->nodePath(device.tty);
        // The link fails when a node already exists there, for example one the simulator made;
        // such a node is not recorded, so unplug leaves it alone.
        if (QFile::link(terminal, node))
            d->nodeByLocation.insert(device.location, node);
    }
    // Parts go out in the order plugParts added them, parent before child.
    for (const QString &part : parts)
        umockdev_testbed_uevent(d->bed, part.toUtf8().constData(), "add");
    // Reversed so that unplug removes the terminal first and the USB device last, and so that the
    // terminal's path is first.
    QStringList terminalFirst(parts.crbegin(), parts.crend());
    d->partsByLocation.insert(device.location, terminalFirst);
    return terminalFirst.first();
}

void UsbBed::plugInHub(const QString &location, quint16 vendorId)
{
    const std::lock_guard<std::mutex> guard(d->lock);
    const QString hub = d->add("usb", deviceFolder(location), QString(),
                               { "idVendor", hex4(vendorId), "idProduct", "0001", "bDeviceClass", "09", "busnum",
                                 location.section(QLatin1Char('-'), 0, 0).toUtf8(), "devnum",
                                 QByteArray::number(d->nextDeviceNumber++) },
                               { "DEVTYPE", "usb_device", "TYPE", "9/0/1" });
    umockdev_testbed_uevent(d->bed, hub.toUtf8().constData(), "add");
    d->partsByLocation.insert(location, { hub });
}

void UsbBed::unplug(const QString &location)
{
    const std::lock_guard<std::mutex> guard(d->lock);
    // Removes the entry whether or not a node was recorded; an empty result means plugIn made no
    // link.
    const QString node = d->nodeByLocation.take(location);
    if (!node.isEmpty())
        QFile::remove(node);
    // An unknown location yields an empty list, so nothing happens.
    for (const QString &part : d->partsByLocation.take(location)) {
        umockdev_testbed_uevent(d->bed, part.toUtf8().constData(), "remove");
        umockdev_testbed_remove_device(d->bed, part.toUtf8().constData());
    }
}

void UsbBed::passIoctlsOn(const QString &devicePath)
{
    const std::lock_guard<std::mutex> guard(d->lock);
    d->passIoctlsOn(devicePath);
}

bool UsbBed::pluggedIn(const QString &location) const
{
    const std::lock_guard<std::mutex> guard(d->lock);
    return d->partsByLocation.contains(location);
}

QString UsbBed::nodePath(const QString &tty) const
{
    const std::lock_guard<std::mutex> guard(d->lock);
    return d->nodePath(tty);
}

bool runUnderPreload(char **argv)
{
    const QByteArray preloaded = qgetenv("LD_PRELOAD");
    // Already preloaded: returns without restarting.
    if (preloaded.contains("libumockdev-preload"))
        return true;
    // Puts the preload first and keeps any libraries that were already listed after a colon.
    const QByteArray preload = preloaded.isEmpty() ? QByteArray(kPreload) : kPreload + QByteArray(":") + preloaded;
    ::setenv("LD_PRELOAD", preload.constData(), 1);
    ::unsetenv("UMOCKDEV_DIR");
    ::execv("/proc/self/exe", argv);
    // Reached only when execv failed, since it returns only then.
    std::perror("usbbed: cannot start again under umockdev's preload");
    return false;
}

QByteArray preloadLibrary()
{
    return QByteArray(kPreload);
}
