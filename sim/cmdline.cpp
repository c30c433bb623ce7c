/*
 * Turns the program's arguments into a CommandLine through one table of options, in which each
 * entry has a name, an optional argument word, a help line and an apply function. The parser finds
 * the entry for each word, gets its value from "=value" or from the next argument, and lets apply
 * store it in out.options or in out's own fields and judge it. Once every word is applied,
 * conflictOf checks the rules that join options. usage() builds the help text from the same table,
 * so the table's order is the order of the help text.
 */
#include "cmdline.h"

#include <climits>
#include <cstdlib>
#include <functional>

namespace sim {

namespace {

using Apply = std::function<bool(CommandLine &, const std::string &)>;

// One row of the option table; name is written without its leading "--".
struct OptionEntry
{
    const char *name;
    // For a switch the parser refuses "=value" and hands apply an empty string.
    const char *argument; // nullptr: a switch
    const char *help;
    Apply apply;
};

// Accepts only plain decimal digits, so a sign, a space or a hex form is refused.
bool toCount(const std::string &text, int &out)
{
    // At most nine digits, so the largest value, 999999999, stays below INT_MAX and atoi cannot
    // overflow.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return false;
    out = std::atoi(text.c_str());
    return true;
}

// A probability written as a plain decimal from 0 to 1: "0.05", "1", ".5".
bool toRate(const std::string &text, double &out)
{
    // Digits with at most one point; find and rfind differ only when there are two. A lone "." is
    // refused, while "1." and "00.5" pass.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos || text.find('.') != text.rfind('.')
        || text == ".")
        return false;
    // Since only digits and one point are left, strtod reads the whole text; the range check then
    // refuses values such as "1.5" or "2".
    const double value = std::strtod(text.c_str(), nullptr);
    if (value < 0 || value > 1)
        return false;
    out = value;
    return true;
}

// The table's helpers (rate, count, text, flag) turn a pointer to an Options field into an apply
// function that writes that field of the given line.
Apply rate(double Options::*field)
{
    return [field](CommandLine &line, const std::string &value) { return toRate(value, line.options.*field); };
}

// "MOMENT" or "MOMENT:N", the moments by their names in vanishName().
bool toVanish(const std::string &text, Options &options)
{
    // The moments that --vanish knows; a name is matched by comparing it with vanishName of each
    // moment.
    static const Vanish moments[] = { Vanish::Never,      Vanish::AfterLines,       Vanish::OnBoot,
                                      Vanish::InGreeting, Vanish::AfterModemBlocks, Vanish::AfterFileBlocks,
                                      Vanish::OnReset,    Vanish::OnAnnouncement };
    // With no colon, npos makes substr keep the whole text as the name and number stays 0.
    const std::size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    int number = 0;
    // A bad count after the colon is refused before any name is looked up: "lines:x" fails, while
    // "lines:" fails because toCount refuses an empty string.
    if (colon != std::string::npos && !toCount(text.substr(colon + 1), number))
        return false;
    for (Vanish moment : moments) {
        if (name != vanishName(moment))
            continue;
        // Only the moments that count lines or blocks take ":N"; "reset:3" is refused, while
        // "lines" without a count stores 0.
        const bool counts
            = moment == Vanish::AfterLines || moment == Vanish::AfterModemBlocks || moment == Vanish::AfterFileBlocks;
        if (!counts && colon != std::string::npos)
            return false;
        options.vanishAt = moment;
        // The count is stored even for moments that take none, where it is always 0.
        options.vanishCount = number;
        return true;
    }
    return false;
}

Apply count(int Options::*field)
{
    return [field](CommandLine &line, const std::string &value) { return toCount(value, line.options.*field); };
}

// An empty value is stored and then refused, so the parser reports a bad value.
Apply text(std::string Options::*field)
{
    return [field](CommandLine &line, const std::string &value) {
        line.options.*field = value;
        return !value.empty();
    };
}

// The value is ignored, since the parser hands a switch an empty string.
Apply flag(bool Options::*field)
{
    return [field](CommandLine &line, const std::string &) {
        line.options.*field = true;
        return true;
    };
}

// Built once on first use and shared by findOption and usage.
const std::vector<OptionEntry> &optionTable()
{
    // A reader that fails leaves the line unchanged or partly written; the parser stops at the
    // first failure anyway.
    static const std::vector<OptionEntry> table = {
        { "app-version", "V", "modem application version answered to \"appver\" (140201.01.02.03)",
          text(&Options::appVersion) },
        { "wireless-version", "V", "wireless module version (180300.01.00.00)", text(&Options::wirelessVersion) },
        { "access", "VALUE", "access value expected in modem commands (0x6D31A9C4)", text(&Options::accessValue) },
        { "no-application", nullptr, "start in the bootloader, as a modem without application",
          flag(&Options::noApplication) },
        { "heartbeat", "MS", "interval of the unsolicited sentence, 0 for none (1000)", count(&Options::heartbeatMs) },
        { "reset-silence", "MS", "silence after \"reset\" (7000)", count(&Options::resetSilenceMs) },
        { "answer-delay", "MS", "delay before every answer sentence (0)", count(&Options::answerDelayMs) },
        { "file-answer-delay", "MS", "delay from FTS to FTA (100)", count(&Options::fileAnswerDelayMs) },
        { "greeting", "TEXT", "bootloader greeting burst (UUUU, or UUUUUUUU without application)",
          text(&Options::greetingPattern) },
        { "greeting-interval", "MS", "time between greeting bursts (100)", count(&Options::greetingIntervalMs) },
        { "greeting-bursts", "N", "stop the greeting after N bursts, 0 for never (0)",
          count(&Options::greetingBursts) },
        { "start-delay", "MS", "from FTA to the first \"C\" of a file transfer (200)",
          count(&Options::transferStartDelayMs) },
        { "start-repeat", "MS", "time between \"C\" requests (3000)", count(&Options::transferStartRepeatMs) },
        { "start-tries", "N", "\"C\" requests before a transfer is given up (20)",
          count(&Options::transferStartTries) },
        { "block-timeout", "MS", "silence inside a block before NAK (1000)", count(&Options::blockIdleNakMs) },
        { "silent", nullptr, "record what comes in, answer nothing at all", flag(&Options::silent) },
        { "refuse-files", nullptr, "answer every file announcement with FTA 0", flag(&Options::refuseFiles) },
        { "nak-first", "K", "NAK the first K good copies of each block", count(&Options::nakFirstTries) },
        { "nak-block", "N", "apply --nak-first to block N of the file only", count(&Options::nakOnlyBlock) },
        { "corrupt-block", "N", "flip a byte of the N-th block to arrive", count(&Options::corruptBlock) },
        { "drop-block", "N", "lose bytes of the N-th block to arrive", count(&Options::dropBytesBlock) },
        { "close-after", "N", "close the port after N blocks of a transfer", count(&Options::closeAfterBlocks) },
        { "cancel-after", "N", "answer the block after the N-th with CAN CAN and give up (0: never)",
          count(&Options::cancelAfterBlocks) },
        { "eot-lost", "K", "the first K EOTs of each transfer never arrive", count(&Options::eotLost) },
        { "busy-block", "N", "after accepting block N of the file, stay busy for --busy-ms (0: never)",
          count(&Options::busyBlock) },
        { "busy-ms", "MS", "how long the busy spell of --busy-block lasts (0)", count(&Options::busyMs) },
        { "corrupt-rate", "P", "an arriving block has a byte changed with probability P (0)",
          rate(&Options::corruptRate) },
        { "drop-rate", "P", "an arriving block loses 16 bytes with probability P (0)", rate(&Options::dropRate) },
        { "ack-lost-rate", "P", "an ACK is not sent with probability P (0)", rate(&Options::ackLostRate) },
        { "ack-garbled-rate", "P", "another byte goes out in an ACK's place with probability P (0)",
          rate(&Options::ackGarbledRate) },
        { "fault-seed", "N", "seed of the line faults drawn by the rates (1)",
          [](CommandLine &line, const std::string &value) {
              // The seed passes through toCount, so it ranges from 0 to 999999999; on bad text 0
              // is stored and false stops the parse.
              int seed = 0;
              const bool ok = toCount(value, seed);
              line.options.faultSeed = static_cast<unsigned>(seed);
              return ok;
          } },
        { "vanish", "MOMENT[:N]", "close the terminal once, at MOMENT (below)",
          [](CommandLine &line, const std::string &value) { return toVanish(value, line.options); } },
        { "return-after", "MS", "after vanishing, come back on a new terminal MS later (default: never)",
          count(&Options::returnAfterMs) },
        { "reset-never-ends", nullptr, "after \"reset\" the modem stays silent until the program ends",
          flag(&Options::resetNeverEnds) },
        { "garbage", nullptr, "send junk lines around every answer", flag(&Options::garbage) },
        { "long-lines", "BYTES", "BYTES of noise with no line end before every answer (0)",
          count(&Options::longLineBytes) },
        { "binary-noise", nullptr, "a line of random bytes before every answer", flag(&Options::binaryNoise) },
        { "line-rate", "BAUD", "pace both directions at BAUD, 8N1 (the device: 115200); 0 for none (0)",
          count(&Options::lineRate) },
        { "file-start-never", nullptr, "accept announced files, then never ask for them with \"C\"",
          flag(&Options::fileStartNever) },
        { "file-chatter", "MS", "a heartbeat or noise line every MS while an accepted file waits (0)",
          count(&Options::fileChatterMs) },
        { "refuse-then-accept", "MS", "answer FTA 0 to a file, then FTA 1 MS later (0: answer once)",
          count(&Options::refuseThenAcceptMs) },
        { "wireless-silent", nullptr, "the wireless module answers no version query", flag(&Options::wirelessSilent) },
        { "garbled-version-answers", "N", "the first N version answers arrive with a bad checksum (0)",
          count(&Options::garbledVersionAnswers) },
        { "accept-only-announcement", "N", "refuse every file announcement but the N-th (0: off)",
          count(&Options::acceptOnlyAnnouncement) },
        { "garbage-seed", "N", "seed of the junk generator (1)",
          [](CommandLine &line, const std::string &value) {
              int seed = 0;
              const bool ok = toCount(value, seed);
              line.options.garbageSeed = static_cast<unsigned>(seed);
              return ok;
          } },
        { "transcript", "PATH", "write the transcript as it grows (- for standard error)",
          [](CommandLine &line, const std::string &value) {
              // Stored outside options; conflictOf later refuses it together with --replay or
              // --device.
              line.transcriptPath = value;
              return !value.empty();
          } },
        { "replay", "FILE", "play the wire recording FILE as the device (the other options do not apply)",
          [](CommandLine &line, const std::string &value) {
              line.replayPath = value;
              return !value.empty();
          } },
        { "replay-pause-cap", "MS", "the longest of the device's pauses a replay keeps (5000)",
          [](CommandLine &line, const std::string &value) { return toCount(value, line.replayPauseCapMs); } },
        { "link", "PATH", "keep a symbolic link PATH to the device path, also across a return",
          text(&Options::linkPath) },
        { "boot-link", "PATH", "with --link: the bootloader's own port, PATH leading there only while it runs",
          text(&Options::bootLinkPath) },
        { "reenumerate", "MS",
          "with --boot-link: each change of port is a new terminal, the old one hung up; "
          "the application's comes back MS after an image (default: one terminal)",
          count(&Options::reenumerateMs) },
        { "device", "VERSION[@LOC]", "one more device of a rack, with its application version and USB location",
          [](CommandLine &line, const std::string &value) {
              // Each --device adds one entry, in order. "VERSION@LOC" passes, while a value that
              // starts or ends with "@" (an empty version or location) is refused after being
              // stored.
              line.devices.push_back(value);
              return !value.empty() && value.front() != '@' && value.back() != '@';
          } },
        { "port-folder", "DIR", "with --device: where the devices' port links are made (a new folder in /tmp)",
          [](CommandLine &line, const std::string &value) {
              line.portFolder = value;
              return !value.empty();
          } },
        { "openers", "FILE", "with --device: append \"DEVICE PID COMMAND\" for every process seen opening a device",
          [](CommandLine &line, const std::string &value) {
              line.openersPath = value;
              return !value.empty();
          } },
    };
    return table;
}

// A linear search by exact name; the first entry with that name wins, so names must stay unique.
const OptionEntry *findOption(const std::string &name)
{
    for (const OptionEntry &entry : optionTable()) {
        if (name == entry.name)
            return &entry;
    }
    return nullptr;
}

// Options that would be passed over without a word: a file or folder the
// user asked for would never be made.
std::string conflictOf(const CommandLine &line)
{
    // Run after all words are applied, so the order of options on the command line does not
    // matter; the first rule broken is the one reported.
    const bool rack = !line.devices.empty();
    if (!line.transcriptPath.empty() && !line.replayPath.empty())
        return "--transcript does not apply to --replay, which keeps no transcript";
    if (!line.transcriptPath.empty() && rack)
        return "--transcript does not apply to a rack (--device): its devices keep no transcript file";
    if (rack && (!line.options.linkPath.empty() || !line.options.bootLinkPath.empty()))
        return "--link and --boot-link do not apply to a rack (--device): its ports are in --port-folder";
    if (!rack && !line.portFolder.empty())
        return "--port-folder needs --device";
    if (!rack && !line.openersPath.empty())
        return "--openers needs --device";
    return std::string();
}

} // namespace

// Accepts "--name value" and "--name=value".
ParseResult parseCommandLine(int argc, const char *const *argv, CommandLine &out, std::string &error)
{
    // Index 0 is the program's name; each option that takes a value may consume the next argument
    // as well.
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // --help wins at once, even after other words or before a bad one, with no conflict check.
        if (word == "--help" || word == "-h")
            return ParseResult::Help;
        // Any word not starting with "--" (a lone value, or "-x") is an error; "-h" is handled
        // above.
        if (word.compare(0, 2, "--") != 0) {
            error = "unexpected argument: " + word;
            return ParseResult::Error;
        }
        std::string value;
        const std::size_t equals = word.find('=');
        // The name runs from after "--" to the "=" or the end: "--heartbeat=500" has its "=" at 11
        // and gives "heartbeat". A bare "--" gives an empty name, which is unknown.
        const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionEntry *entry = findOption(name);
        if (!entry) {
            error = "unknown option: --" + name;
            return ParseResult::Error;
        }
        // With no "=", the next argument is taken as the value whatever it looks like, so
        // "--transcript --silent" takes "--silent" as the path.
        if (entry->argument && equals != std::string::npos)
            value = word.substr(equals + 1);
        else if (entry->argument && i + 1 < argc)
            value = argv[++i];
        // Refused: an option that needs a value getting none ("--heartbeat=" or a last word with
        // no value), a switch given "=", and any value its apply rejects.
        if ((entry->argument && value.empty()) || (!entry->argument && equals != std::string::npos)
            || !entry->apply(out, value)) {
            error = "bad value for --" + name;
            return ParseResult::Error;
        }
    }
    // Reached only when every word was applied; an empty error means Run.
    error = conflictOf(out);
    return error.empty() ? ParseResult::Run : ParseResult::Error;
}

std::string usageLine(const std::string &program)
{
    return "Usage: " + program + " [OPTION]...\n";
}

std::string usage(const std::string &program)
{
    // The usage line comes first, then the description and one line per table entry.
    std::string text = usageLine(program)
        + "Plays a simulated AIS transceiver on a new pseudo-terminal. The first line of\n"
          "standard output is the device path to open; runs until SIGINT or SIGTERM.\n\n";
    for (const OptionEntry &entry : optionTable()) {
        // Example: "  --heartbeat MS" has 16 characters.
        std::string left = std::string("  --") + entry.name + (entry.argument ? std::string(" ") + entry.argument : "");
        // Padded to 28 columns and always to at least one space past the text: "  --heartbeat MS"
        // becomes 28 characters, while "  --accept-only-announcement N" (30) becomes 31.
        left.resize(std::max<std::size_t>(left.size() + 1, 28), ' ');
        text += left + entry.help + "\n";
    }
    // --help is written here by hand, since it is no table entry; the moment names listed below
    // are the names toVanish matches.
    text += "  --help                    this text\n"
            "\nMoments of --vanish:\n"
            "  lines:N          the N-th line received while the modem application runs\n"
            "  boot             the boot command (the modem then starts in its bootloader)\n"
            "  greeting         the bootloader's first greeting\n"
            "  modem-blocks:N   N blocks of a modem image received; 0: the greeting answered\n"
            "  file-blocks:N    N blocks of a wireless file received; 0: the file accepted\n"
            "  reset            the reset command\n"
            "  announcement     a file announcement, before it is answered\n"
            "Rates are probabilities from 0 to 1, drawn per block or per ACK. A modem image\n"
            "cut off after the boot command leaves the modem in its bootloader until a\n"
            "complete image arrives, across restarts.\n"
            "\nWith --device (given once per device), the program plays a rack of devices,\n"
            "each with the other options, its own application version (and so its own\n"
            "image family), its application port DIR/devN-app and bootloader port\n"
            "DIR/devN-boot (only the running side's link is there) and its USB location.\n"
            "Standard output has a line per device, then AIS_UPDATER_PORTS=<list>. Every\n"
            "process seen holding a device's terminal (looked for in /proc every 100 ms,\n"
            "so a shorter open can be missed) is recorded in its transcript and --openers.\n"
            "\nWith --replay, the first lines of standard output are the terminals of the\n"
            "recording's ports, in the order of their indexes. The exit status is 0 when\n"
            "the updater sent all it sent when recorded, 3 when it said something else\n"
            "(the first such byte is reported on standard error), 4 when it sent less.\n";
    return text;
}

} // namespace sim
