#pragma once

// The wireless module takes a file only after it has been announced: the PC
// names the file's size and the name the module is to store it under in an
// "FTS" sentence, the module answers "FTA" with 0 (refused) or another number
// (accepted), and only then asks for the bytes by XMODEM-1K. These are the pure
// parts of that exchange; the waiting and the hand-over to the sender belong to
// the dialog.

#include <cstdint>
#include <string>

// CR LF, "$PQVM,FTS,<size>,<deviceName>*HH", CR LF, as sent in one write. The
// leading line end ends whatever half line the module may still hold. The name
// goes out byte for byte; check it with isAnnounceableName first.
[[nodiscard]] std::string fileAnnouncementSentence(int64_t size, const std::string &deviceName);

// False for an empty name and for a name with a byte that would change the
// sentence's meaning on the module's side: a field separator ","; "*", which
// starts the checksum; "$" or "!", which start a new sentence; any control byte
// (CR and LF included) and DEL. Bytes from 0x80 up pass, so UTF-8 names do.
[[nodiscard]] bool isAnnounceableName(const std::string &deviceName);

enum class FileAnswer {
    None, // not the module's answer to an announcement: keep listening
    Refused,
    Accepted,
};

// What one received line says about the announcement. The line has already
// passed the checksum check and may still end in "*HH" and CR LF; it is split
// as it stands, so bytes ahead of the "$" make it no answer. Only a line
// whose first field is exactly "$PQVM" and second exactly "FTA" is an answer;
// its third field starts with a decimal number (blanks and a sign allowed, any
// size), 0 refuses and any other value accepts. A third field that does not
// start with a number, or no third field at all ("$PQVM,FTA*HH"), counts as 0:
// the module named the announcement but did not take the file.
[[nodiscard]] FileAnswer fileAnswerOf(const std::string &sentence);
