/*
 * Builds several Transceivers from shared options and per-slot versions, names each one's
 * application and bootloader links in one folder, and joins them into a port list. Device i, slot
 * i, m_openers[i] and the "dev(i+1)" links all share one index, fixed at construction.
 * watchOpeners asks processesHolding about every device's current terminal and records each
 * process it sees for the first time, per device.
 */
#include "rack.h"

#include "openers.h"

namespace sim {

namespace {

// Both of the device's vendor identifiers are the transceiver's; the first is used.
const char kRackVendor[] = "3A7D";

} // namespace

// Everything after the first '@' is the location, including any further '@'. "V@" and "@L" fail,
// and "V" gives an empty location.
bool parseRackSlot(const std::string &text, RackSlot &slot)
{
    const std::size_t at = text.find('@');
    slot.appVersion = text.substr(0, at);
    slot.location = at == std::string::npos ? std::string() : text.substr(at + 1);
    return !slot.appVersion.empty() && (at == std::string::npos || !slot.location.empty());
}

// m_openers gets one set per slot up front, so watchOpeners can index it by device.
Rack::Rack(const Options &common, const std::vector<RackSlot> &slots, const std::string &portFolder)
    : m_slots(slots)
    , m_folder(portFolder)
    , m_openers(slots.size())
{
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Options options = common;
        options.appVersion = slots[i].appVersion;
        options.linkPath = applicationPort(i);
        options.bootLinkPath = bootloaderPort(i);
        m_devices.push_back(std::make_unique<Transceiver>(options));
    }
}

// Starting stops at the first device that fails. Every device is then stopped, including those
// already started, and the error names the device by its number from 1.
bool Rack::start(std::string &error)
{
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        if (!m_devices[i]->start()) {
            error = "device " + std::to_string(i + 1) + ": " + m_devices[i]->lastError();
            stop();
            return false;
        }
    }
    return true;
}

void Rack::stop()
{
    for (const std::unique_ptr<Transceiver> &device : m_devices)
        device->stop();
}

std::string Rack::applicationPort(std::size_t index) const
{
    return m_folder + "/dev" + std::to_string(index + 1) + "-app";
}

std::string Rack::bootloaderPort(std::size_t index) const
{
    return m_folder + "/dev" + std::to_string(index + 1) + "-boot";
}

std::string Rack::portList() const
{
    std::string list;
    // Each slot adds two entries. With folder F and no locations, two slots give
    // "F/dev1-app=3A7D;F/dev1-boot=3A7D;F/dev2-app=3A7D;F/dev2-boot=3A7D".
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        const std::string where = m_slots[i].location.empty() ? std::string() : "@" + m_slots[i].location;
        for (const std::string &port : { applicationPort(i), bootloaderPort(i) })
            list += (list.empty() ? "" : ";") + port + "=" + kRackVendor + where;
    }
    return list;
}

std::vector<std::string> Rack::watchOpeners()
{
    std::vector<std::string> terminals;
    // terminals[i] is device i's path, so the map that comes back is looked up by the same index
    // below.
    for (const std::unique_ptr<Transceiver> &device : m_devices)
        terminals.push_back(device->devicePath());
    const std::map<std::string, std::set<int>> held = processesHolding(terminals);
    std::vector<std::string> news;
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        const auto found = held.find(terminals[i]);
        if (found == held.end())
            continue;
        for (int pid : found->second) {
            // insert reports false for a process already seen on this device, so each process is
            // announced once for the rack's whole life. Its command name is read at that first
            // sighting and is empty if the process has already ended.
            if (!m_openers[i].insert(pid).second)
                continue;
            const std::string who = std::to_string(pid) + " " + commandOf(pid);
            m_devices[i]->transcript().add(EntryKind::Event, "terminal opened by process " + who);
            news.push_back(std::to_string(i + 1) + " " + who);
        }
    }
    return news;
}

} // namespace sim
