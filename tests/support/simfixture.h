#pragma once

// A simulated transceiver on a pseudo-terminal, listed to the updater as the
// only serial port, and a scratch working directory that holds the update files
// and receives the operator log. Tests build the real dialog on top of it.

#include "sim/transceiver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class SimFixture
{
public:
    // Starts the device and points the updater's port list and temporary
    // directory at it. vendor is the USB vendor identifier the port shows.
    bool start(const sim::Options &options = fastOptions(), const QString &vendor = QStringLiteral("0483"))
    {
        if (!workDir.isValid())
            return false;
        device = std::make_unique<sim::Transceiver>(options);
        if (!device->start())
            return false;
        qputenv("AIS_UPDATER_PORTS", QString(path() + QLatin1Char('=') + vendor).toUtf8());
        qputenv("TMPDIR", QFile::encodeName(workDir.path()));
        return QDir::setCurrent(workDir.path());
    }

    void stop()
    {
        QDir::setCurrent(QDir::tempPath());
        device.reset();
    }

    // Device knobs that keep tests short while staying like the real device.
    static sim::Options fastOptions()
    {
        sim::Options options;
        options.resetSilenceMs = 1000;
        return options;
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

    QByteArray logFile() const
    {
        QFile file(workDir.filePath(QStringLiteral("marvanelog.txt")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir workDir;
    std::unique_ptr<sim::Transceiver> device;
};
