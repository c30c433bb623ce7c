/*
 * Records every line and device event with its milliseconds since construction, folding identical
 * consecutive entries into one counted entry. add() appends or bumps the last entry's repeat under
 * the mutex, writes a newly appended entry at once to the chosen file or standard error, then
 * wakes every waiter. count() and waitFor() scan the same vector under that lock, adding each
 * entry's repeat, so a folded run counts as often as it happened. The total of a run reaches the
 * file only when the run ends or the transcript is destroyed.
 */
#include "transcript.h"

#include <cstdio>
#include <iostream>

namespace sim {

const char *entryKindName(EntryKind kind)
{
    switch (kind) {
    case EntryKind::RxLine:
        return "rx line";
    case EntryKind::TxLine:
        return "tx line";
    case EntryKind::RxBytes:
        return "rx bytes";
    case EntryKind::TxBytes:
        return "tx bytes";
    case EntryKind::Event:
        return "event";
    }
    return "?";
}

Transcript::Transcript()
    : m_start(std::chrono::steady_clock::now())
{
}

void Transcript::add(EntryKind kind, const std::string &text)
{
    // The stamp is taken before the lock, so time spent waiting for a reader does not delay it.
    const auto elapsed = std::chrono::steady_clock::now() - m_start;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the last entry is compared: A, A, B, A gives three entries with repeats 2, 1 and 1.
        if (!m_entries.empty() && m_entries.back().kind == kind && m_entries.back().text == text) {
            ++m_entries.back().repeat;
        } else {
            // The ending run's total goes out before the new entry's line, keeping the file in
            // order.
            writeRepeatLocked();
            m_entries.push_back(
                { std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), kind, text, 1 });
            writeLocked(format(m_entries.back()));
        }
    }
    // Notified after the lock is released; each waiter re-checks its own count.
    m_changed.notify_all();
}

void Transcript::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_start is not reset, so later stamps still count from construction.
    m_entries.clear();
}

std::vector<Entry> Transcript::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

std::string Transcript::text() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (const Entry &entry : m_entries)
        all += format(entry) + '\n';
    return all;
}

int Transcript::count(EntryKind kind, const std::string &part) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return countLocked(kind, part);
}

bool Transcript::waitFor(EntryKind kind, const std::string &part, int timeoutMs, int times) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The predicate is checked first, so enough matches already present return true at once; a
    // timeout of 0 checks only once.
    return m_changed.wait_until(lock, deadline, [&] { return countLocked(kind, part) >= times; });
}

bool Transcript::writeTo(const std::string &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Once standard error is chosen, writeLocked prefers it over any file opened by a later call.
    if (path == "-") {
        m_toStderr = true;
        return true;
    }
    m_file.open(path, std::ios::out | std::ios::trunc);
    return m_file.is_open();
}

int Transcript::countLocked(EntryKind kind, const std::string &part) const
{
    int found = 0;
    for (const Entry &entry : m_entries) {
        // An empty part matches every entry of the kind.
        if (entry.kind == kind && entry.text.find(part) != std::string::npos)
            found += entry.repeat;
    }
    return found;
}

std::string Transcript::format(const Entry &entry)
{
    char stamp[32];
    // An entry at 1234 ms of kind RxLine becomes "     1.234 rx line " followed by its text.
    std::snprintf(stamp, sizeof stamp, "%10.3f %-8s ", static_cast<double>(entry.atMs) / 1000.0,
                  entryKindName(entry.kind));
    std::string line = stamp + entry.text;
    if (entry.repeat > 1)
        line += " (x" + std::to_string(entry.repeat) + ")";
    return line;
}

Transcript::~Transcript()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    writeRepeatLocked();
}

void Transcript::writeLocked(const std::string &line)
{
    if (m_toStderr)
        std::cerr << line << std::endl;
    else if (m_file.is_open())
        m_file << line << std::endl;
}

// A file is read while it grows, so it gets the first entry of a run at once
// and the number of repeats when the run ends (greeting bursts, heartbeats).
void Transcript::writeRepeatLocked()
{
    // A run of one writes no summary.
    if (!m_entries.empty() && m_entries.back().repeat > 1)
        writeLocked("           (repeated " + std::to_string(m_entries.back().repeat) + " times in all)");
}

} // namespace sim
