// The simulated device as a recording plays it: a wire recording of the
// updater (written with ais-updater --record) is played back as the device's
// side, on one pseudo-terminal for each port the recording names. What the
// updater sends is matched byte by byte against what it sent when recorded,
// never against the clock; the device's bytes go out once the updater's bytes
// before them have come, after the pause the device made then (up to a cap).
// The first byte the updater says that the recording did not is reported.
#pragma once

#include <atomic>
#include <chrono>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

struct ReplayRecord
{
    // Withheld: bytes the updater sent that the recording leaves out (a
    // protected file's contents); any bytes of that count match them.
    enum class Kind { Open, Fail, Close, FromUpdater, FromDevice, Withheld };
    Kind kind = Kind::Open;
    int line = 0; // in the recording's file, from 1
    long long ms = 0;
    int port = 0;
    std::string bytes; // the name for Open and Fail
    size_t withheld = 0; // the count of a Withheld record
};

// Reads a recording; false, with the line and the fault in error, when the
// file cannot be read or is not one.
[[nodiscard]] bool loadRecording(const std::string &path, std::vector<ReplayRecord> &records, std::string &error);
// The same from a stream; name stands for the file in error.
[[nodiscard]] bool readRecording(std::istream &in, const std::string &name, std::vector<ReplayRecord> &records,
                                 std::string &error);

// Whether byte at of a recorded updater record stands for got: the same byte,
// or any hex digit where the recording masked the access value's digits or
// the checksum of its sentence.
[[nodiscard]] bool sameAsRecorded(const std::string &expected, size_t at, char got);

class Replay
{
public:
    enum class Outcome {
        Playing, // the updater has not yet sent everything it sent when recorded
        Finished, // every byte the updater sent when recorded has come, and nothing else
        Mismatch, // the updater said something the recording did not: see report()
    };

    // pauseCapMs bounds each of the device's pauses.
    explicit Replay(std::vector<ReplayRecord> records, int pauseCapMs = 5000);
    ~Replay();
    Replay(const Replay &) = delete;
    Replay &operator=(const Replay &) = delete;

    // One terminal for each port of the recording; false (lastError()) when
    // one cannot be made.
    [[nodiscard]] bool start();
    void stop();
    [[nodiscard]] std::string lastError() const { return m_lastError; }
    // The terminals in the order of the recording's port indexes.
    [[nodiscard]] std::vector<std::string> devicePaths() const { return m_paths; }

    [[nodiscard]] Outcome outcome() const;
    // Where the updater left the recording: the first difference, or the
    // record it has not sent yet; empty once Finished.
    [[nodiscard]] std::string report() const;
    // For the program: 0 finished, 3 a difference, 4 the updater sent less.
    [[nodiscard]] int exitStatus() const;
    // Every byte the updater's terminals have handed over so far: what was
    // written reaches the device side a moment later, so a caller that wants
    // the replay to have seen its bytes waits for this count.
    [[nodiscard]] size_t bytesReceived() const { return m_received; }

private:
    using Clock = std::chrono::steady_clock;

    void run();
    void readTerminals();
    void advance(Clock::time_point now);
    [[nodiscard]] bool playDue(const ReplayRecord &record, Clock::time_point now);
    [[nodiscard]] bool matchUpdater(const ReplayRecord &record, Clock::time_point now);
    void complete(const ReplayRecord &record, Clock::time_point at);
    void mismatch(const std::string &what);
    void flushOutboxes();
    [[nodiscard]] int pollTimeoutMs(Clock::time_point now) const;
    [[nodiscard]] Clock::time_point dueAt(const ReplayRecord &record) const;
    void closeAll();

    std::vector<ReplayRecord> m_records;
    int m_pauseCapMs;
    std::vector<int> m_masters;
    std::vector<int> m_slaves;
    std::vector<std::string> m_paths;
    std::vector<std::string> m_inboxes; // the updater's bytes not yet matched, per port
    std::vector<std::string> m_outboxes; // the device's bytes the terminal has not taken yet
    int m_wake[2] = { -1, -1 };
    std::thread m_thread;
    std::atomic<bool> m_stopping { false };
    std::atomic<size_t> m_received { 0 };
    std::string m_lastError;

    // The device thread's place in the recording.
    size_t m_cursor = 0;
    size_t m_matched = 0; // bytes of the current updater record that have come
    long long m_lastMs = 0; // the recorded time of the last record played
    Clock::time_point m_lastAt; // when it was played
    Clock::time_point m_firstByteAt; // when the first byte of the current updater record came

    mutable std::mutex m_resultMutex;
    Outcome m_outcome = Outcome::Playing;
    std::string m_report;
};

} // namespace sim
