#pragma once

// What the device says back, line by line. The application port carries more
// than answers: standard AIS sentences, the bootloader's "U" greeting, lines cut
// in the middle. These pure functions decide what one received line means, so
// the waiting loops of the dialog stay thin.

#include <QString>

#include <string>

enum class ModemLineKind {
    Other,              // no valid sentence, not "PQVM", or a code nobody waits for
    BootloaderGreeting, // eight "U": no application runs, the bootloader is active
    Answer,             // code 255: the modem's answer, text in field 5
    GiveUp,             // code 256: the modem ends the exchange without an answer
};

struct ModemLine
{
    ModemLineKind kind = ModemLineKind::Other;
    std::string text; // the answer text of code 255 (at most 79 characters)
};

[[nodiscard]] ModemLine classifyModemLine(const char *line, int length);

[[nodiscard]] bool isBootloaderGreeting(const char *line, int length);

// True when the line begins with prefix and splits at "[,|*]" into at least six
// parts; value then receives part 5. A matching line that is too short counts
// as not matching.
[[nodiscard]] bool wirelessVersionFromLine(const QString &line, const QString &prefix, QString &value);

// A decimal integer from the start of text: leading blanks skipped, digits
// followed by anything else give the digits' number, anything else gives 0.
// Values beyond the int range are clamped.
[[nodiscard]] int leadingInteger(const std::string &text);
