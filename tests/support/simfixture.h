#pragma once

// A simulated transceiver on a pseudo-terminal, listed to the updater as the
// only serial port, and a scratch working directory that holds the update files
// and receives the operator log. Tests build the road, or the transceiver
// object alone, on top of it.

#include "link/devicewaits.h"
#include "sim/transceiver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

class SimFixture
{
public:
    ~SimFixture()
    {
        if (device)
            stop();
    }

    // Starts the device and points the updater's port list and temporary
    // directory at it. vendor is the USB vendor identifier the port shows.
    // The working directory holds an UpdateFiles folder from the start, as a
    // supplier's bundle does: the updater chooses its folder when it is made,
    // and a case may lay its files out there afterwards.
    bool start(const sim::Options &options = fastOptions(), const QString &vendor = QStringLiteral("0483"))
    {
        if (!workDir.isValid() || !QDir(workDir.path()).mkpath(QStringLiteral("UpdateFiles")))
            return false;
        device = std::make_unique<sim::Transceiver>(options);
        if (!device->start())
            return false;
        qputenv("AIS_UPDATER_PORTS", QString(path() + QLatin1Char('=') + vendor).toUtf8());
        if (!tmpDirSaved) {
            tmpDirSaved = true;
            tmpDirBefore
                = qEnvironmentVariableIsSet("TMPDIR") ? std::optional<QByteArray>(qgetenv("TMPDIR")) : std::nullopt;
        }
        qputenv("TMPDIR", QFile::encodeName(workDir.path()));
        return QDir::setCurrent(workDir.path());
    }

    // The temporary directory goes back to what it was, so that the next
    // case's working directory is not made inside this one's, which is removed.
    void stop()
    {
        if (tmpDirSaved) {
            if (tmpDirBefore)
                qputenv("TMPDIR", *tmpDirBefore);
            else
                qunsetenv("TMPDIR");
            tmpDirSaved = false;
        }
        QDir::setCurrent(QDir::tempPath());
        device.reset();
    }

    // Device knobs that keep tests short while staying like the real device.
    static sim::Options fastOptions()
    {
        sim::Options options;
        options.resetSilenceMs = 300;
        return options;
    }

    // The exchanges' fixed waits as most tests run them: long enough for the
    // simulated device, which answers at once and restarts in resetSilenceMs
    // (within the reset's pause, as the real one does; on a loaded machine the
    // watch after the pause still has seconds to spare); short enough that a
    // reset or a silent device costs seconds, not half a minute. The one test
    // per wait that keeps the real value takes DeviceWaits() instead.
    static DeviceWaits shortWaits()
    {
        using namespace std::chrono_literals;
        DeviceWaits waits;
        waits.resetSettle = 500ms;
        waits.resetWatch = 2500ms;
        waits.queryWindow = 1000ms;
        waits.responseWindow = 1500ms;
        waits.sentenceWindow = 1500ms;
        return waits;
    }

    QString path() const { return QString::fromStdString(device->devicePath()); }

    // Writes a file under the working directory (directories are made).
    bool writeFile(const QString &relativePath, const QByteArray &contents)
    {
        const QString full = workDir.filePath(relativePath);
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
    }

    // A modem image the simulated bootloader recognises: its header names the
    // version the modem reports once it runs the image.
    static QByteArray modemImage(const QByteArray &version, int size)
    {
        QByteArray image = "AISIMG " + version + "\n";
        while (image.size() < size)
            image.append(char(image.size() * 7 % 251));
        return image.left(size);
    }

    // A modem image whose last byte is no padding byte: the device keeps its
    // copy without the padding of the last block, so this one compares whole.
    static QByteArray unpaddedImage(const QByteArray &version, int size)
    {
        QByteArray image = modemImage(version, size);
        if (image.endsWith('\x1A'))
            image.back() = 'E';
        return image;
    }

    QByteArray logFile() const
    {
        QFile file(workDir.filePath(QStringLiteral("marvanelog.txt")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir workDir;
    bool tmpDirSaved = false;
    std::optional<QByteArray> tmpDirBefore;
    std::unique_ptr<sim::Transceiver> device;
};
