// Everything that crossed the simulated line, in order, with the time since the
// device started. The device thread writes it while a test thread reads and
// waits on it, so every member takes the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

enum class EntryKind {
    RxLine, // a line from the updater, without CR LF
    TxLine, // a line to the updater, without CR LF
    RxBytes, // bytes from the updater that were not a line (summary)
    TxBytes, // bytes to the updater that are not a line (greeting, "C", CAN)
    Event, // what the device did: "boot", "reset", "image received 2048 bytes", ...
};

struct Entry
{
    std::int64_t atMs = 0; // since the transcript was created
    EntryKind kind = EntryKind::Event;
    std::string text;
    int repeat = 1; // identical entries in a row are kept once and counted
};

[[nodiscard]] const char *entryKindName(EntryKind kind);

class Transcript
{
public:
    Transcript();
    ~Transcript();
    Transcript(const Transcript &) = delete;
    Transcript &operator=(const Transcript &) = delete;

    void add(EntryKind kind, const std::string &text);
    void clear();

    [[nodiscard]] std::vector<Entry> entries() const;
    // One line per entry: time in seconds, kind, text, and "(xN)" for repeats.
    [[nodiscard]] std::string text() const;

    // Matching means "contains the text"; repeats count as often as they happened.
    [[nodiscard]] int count(EntryKind kind, const std::string &part) const;
    [[nodiscard]] bool received(const std::string &part) const { return count(EntryKind::RxLine, part) > 0; }
    [[nodiscard]] int countReceived(const std::string &part) const { return count(EntryKind::RxLine, part); }
    [[nodiscard]] bool sent(const std::string &part) const { return count(EntryKind::TxLine, part) > 0; }
    [[nodiscard]] int countSent(const std::string &part) const { return count(EntryKind::TxLine, part); }
    [[nodiscard]] bool hasEvent(const std::string &part) const { return count(EntryKind::Event, part) > 0; }

    // Waits until at least `times` matching entries exist, at most timeoutMs.
    [[nodiscard]] bool waitFor(EntryKind kind, const std::string &part, int timeoutMs, int times = 1) const;
    [[nodiscard]] bool waitForEvent(const std::string &part, int timeoutMs) const
    {
        return waitFor(EntryKind::Event, part, timeoutMs);
    }
    [[nodiscard]] bool waitForReceived(const std::string &part, int timeoutMs) const
    {
        return waitFor(EntryKind::RxLine, part, timeoutMs);
    }
    [[nodiscard]] bool waitForSent(const std::string &part, int timeoutMs) const
    {
        return waitFor(EntryKind::TxLine, part, timeoutMs);
    }

    // Writes every entry, as it comes, to a file ("-" is standard error).
    // Returns false when the file cannot be opened.
    [[nodiscard]] bool writeTo(const std::string &path);

private:
    [[nodiscard]] int countLocked(EntryKind kind, const std::string &part) const;
    [[nodiscard]] static std::string format(const Entry &entry);
    void writeLocked(const std::string &line);
    void writeRepeatLocked();

    const std::chrono::steady_clock::time_point m_start;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Entry> m_entries;
    std::ofstream m_file;
    bool m_toStderr = false;
};

} // namespace sim
