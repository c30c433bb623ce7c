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
// The clear text of a protected file (the prepared wireless configuration,
// which may hold a network's key) stays out of the recording unless asked
// for: what the XMODEM sender writes for it is recorded as a count of bytes.
//
// The file may be named in the shared temporary directory: it is opened as the
// operator log is, never through a link, owner-only from its creation, and only
// when it is a plain file of this user's.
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

// The setting that asks for the contents of protected files in the recording
// too ("record/protectedContents" = true); they are left out without it.
inline constexpr char kProtectedContentsSetting[] = "record/protectedContents";

enum class ProtectedContents { LeftOut, Recorded };

// The file the settings name, as an absolute path; empty when none is set.
[[nodiscard]] QString fileFromSettings();
[[nodiscard]] ProtectedContents protectedContentsFromSettings();

// Starts recording every port of the process into path. A plain file of this
// user's there is replaced; anything else there (a link, another user's
// file, a FIFO) is left as it is, and nothing is recorded. False, with the
// reason in error, when the file cannot be made.
[[nodiscard]] bool start(const QString &path, const QString &programVersion, QString *error = nullptr,
                         ProtectedContents contents = ProtectedContents::LeftOut);

// Writes what is still held, closes the file and removes the hook. Safe to
// call when no recording runs.
void stop();

[[nodiscard]] bool isRecording();

// What the calling thread sends from now on is a protected file's contents
// (true) or not (false): the XMODEM sender's thread says so as it starts and
// ends. Bytes of such a thread are recorded as their count alone, unless the
// recording was started with ProtectedContents::Recorded.
void setThreadSendsProtectedContents(bool isProtected);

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
