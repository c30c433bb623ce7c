#pragma once

// One run of the soak: the simulated device with the faults drawn for it, and
// the update bundle it is offered. Everything follows from the run's seed, so
// that a run that ends badly can be replayed alone.

#include "sim/options.h"

#include <QByteArray>
#include <QMap>
#include <QString>

struct SoakScenario
{
    sim::Options device;
    QString faults; // the faults in a few words, for the report
    QByteArray modemImage; // under modem_firmware/, always present
    QByteArray modemConfig; // a ".txt" under modem_cfg/; empty: none
    QByteArray wirelessImage; // under wireless_firmware/; empty: none
    QMap<QString, QByteArray> wirelessConfigs; // plain files under wireless_cfg/, by name

    // Relative paths and contents of the bundle's files.
    QMap<QString, QByteArray> bundle() const;
};

[[nodiscard]] SoakScenario drawScenario(unsigned runSeed);
