// Several simulated transceivers in one process, as on a service bench: each
// has its own terminal, an application port and a bootloader port (links in
// one folder, only the running side's present), its own modem application
// version (and so its own image family) and its own USB location. The port
// list they make is AIS_UPDATER_PORTS' value with locations. The rack also
// watches who opens each device's terminal (openers.h), so that a test can
// check that every device was opened only by the run meant for it.
#pragma once

#include "transceiver.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sim {

struct RackSlot
{
    std::string appVersion;
    std::string location; // empty: the port list gives none
};

// "VERSION" or "VERSION@LOCATION"; false for an empty version or location.
[[nodiscard]] bool parseRackSlot(const std::string &text, RackSlot &slot);

class Rack
{
public:
    // Every device gets the common options, its slot's version, and links
    // "devN-app" and "devN-boot" (N from 1) in portFolder.
    Rack(const Options &common, const std::vector<RackSlot> &slots, const std::string &portFolder);
    [[nodiscard]] bool start(std::string &error);
    void stop();

    [[nodiscard]] std::size_t size() const { return m_devices.size(); }
    [[nodiscard]] Transceiver &device(std::size_t index) { return *m_devices[index]; }
    [[nodiscard]] std::string applicationPort(std::size_t index) const;
    [[nodiscard]] std::string bootloaderPort(std::size_t index) const;
    // "APP=3A7D@LOC;BOOT=3A7D@LOC;..." in device order, the application port first.
    [[nodiscard]] std::string portList() const;

    // Looks once at who holds each device's terminal. A process seen for the
    // first time on a device is an event in that device's transcript and is
    // returned as "N PID COMMAND" (N the device's number from 1).
    std::vector<std::string> watchOpeners();
    // Every process seen holding the device's terminal so far.
    [[nodiscard]] std::set<int> openers(std::size_t index) const { return m_openers[index]; }

private:
    std::vector<RackSlot> m_slots;
    std::string m_folder;
    std::vector<std::unique_ptr<Transceiver>> m_devices;
    std::vector<std::set<int>> m_openers;
};

} // namespace sim
