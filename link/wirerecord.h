#pragma once

// The wire recording: every byte that crosses a serial port in either
// direction, with its time and port, and every open, failed open and close,
// written to a text file a supplier can read and the simulator can replay
// (ais-transceiver-sim --replay). The format is documented in wirerecord.cpp
// and in the README.
//
// The access value is masked before anything is written: the updater's bytes
// are held until their line ends (or another event comes), so that a command
// sent one byte at a time is masked as a whole sentence.
//
// A file that cannot be written never holds the update up: the first failure
// is logged (a warning) and the recording ends.

#include <QString>

#include <cstdint>
#include <string>

namespace wirerecord {

// The name the settings store holds the recording's file under ("record/file"
// in the "ais-updater" settings): a customer turns recording on without a
// command line. A relative path is taken in the temporary directory, beside
// the operator log.
inline constexpr char kFileSetting[] = "record/file";

// The file the settings name, as an absolute path; empty when none is set.
[[nodiscard]] QString fileFromSettings();

// Starts recording every port of the process into path (replaced when it
// exists). False, with the reason in error, when the file cannot be made.
[[nodiscard]] bool start(const QString &path, const QString &programVersion, QString *error = nullptr);

// Writes what is still held, closes the file and removes the hook. Safe to
// call when no recording runs.
void stop();

[[nodiscard]] bool isRecording();

// One record's bytes as the file shows them: printable ASCII and space as
// they are, backslash as "\\", CR and LF as "\r" and "\n", any other byte as
// "\xhh". Exposed for the tests' own reader.
[[nodiscard]] std::string escapeBytes(const std::string &bytes);

// RAII for main(): stops the recording when it leaves scope.
class Session
{
public:
    Session() = default;
    ~Session() { stop(); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
};

} // namespace wirerecord
