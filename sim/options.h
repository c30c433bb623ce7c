// What the simulated transceiver is, how fast it reacts, and how it misbehaves.
// Every field may be changed while the device runs (Transceiver::configure);
// the change counts from the next thing the device does.
#pragma once

#include <string>

namespace sim {

enum class Mode {
    Application, // modem application running: answers sentences, sends heartbeats
    Resetting, // restarting after "reset": says and answers nothing
    Bootloader, // greeting bursts until the updater answers "U"
    ModemTransfer, // bootloader receiving the modem image by XMODEM-1K
    FileTransfer, // wireless module receiving an announced file by XMODEM-1K
    Closed, // the port was closed on purpose (fault); nothing more happens
};

[[nodiscard]] const char *modeName(Mode mode);

// Moments at which the device vanishes from the PC (its terminal is closed, as
// when the cable is pulled). It vanishes once per start().
enum class Vanish {
    Never,
    AfterLines, // the n-th line received in application mode is taken in, not acted on
    OnBoot, // on the boot command, which has already left the modem without application
    InGreeting, // right after the bootloader's first greeting burst
    AfterModemBlocks, // after n blocks of a modem image accepted; 0: on the greeting's answer
    AfterFileBlocks, // after n blocks of a wireless file accepted; 0: on accepting the announcement
    OnReset, // on the reset command
    OnAnnouncement, // on a file announcement, before it is answered
};

[[nodiscard]] const char *vanishName(Vanish moment);

struct Options
{
    std::string appVersion = "140201.01.02.03";
    std::string wirelessVersion = "180300.01.00.00";
    std::string accessValue = "0x6D31A9C4";
    // The modem has no application and starts in its bootloader. Read at start.
    bool noApplication = false;

    int heartbeatMs = 1000; // 0: no heartbeat (then a reset never looks finished)
    int resetSilenceMs = 7000;
    int answerDelayMs = 0; // added before every answer sentence
    int fileAnswerDelayMs = 100; // FTS to FTA
    std::string greetingPattern; // empty: "UUUU", or "UUUUUUUU" without application
    int greetingIntervalMs = 100;
    int greetingBursts = 0; // bursts before the greeting stops; 0: until answered
    int transferStartDelayMs = 200; // FTA to the first "C" of a file transfer
    int transferStartRepeatMs = 3000;
    int transferStartTries = 20; // "C" requests before a transfer is given up
    int blockIdleNakMs = 1000; // silence in the middle of a block before NAK

    bool silent = false; // records what comes in, acts on nothing, sends nothing
    bool refuseFiles = false; // FTA 0
    int nakFirstTries = 0; // NAK the first k good copies of each block...
    int nakOnlyBlock = 0; // ...or only of block n of the file; 0: every block
    int corruptBlock = 0; // the n-th block to arrive has a byte flipped (NAK follows)
    int dropBytesBlock = 0; // the n-th block to arrive loses bytes (time-out, NAK follows)
    int closeAfterBlocks = 0; // close the port after n blocks of a transfer; 0: never
    int cancelAfterBlocks = 0; // answer the block after the n-th with CAN CAN and give up; 0: never
    int eotLost = 0; // the first k EOTs of each transfer never arrive
    // After accepting block n of a transfer's file the receiver is busy for
    // busyMs (erasing flash): its answer comes that late, and what arrives
    // meanwhile waits on the line. 0: never.
    int busyBlock = 0;
    int busyMs = 0;

    // Line faults on what the receiver takes in, drawn per block (or per ACK)
    // from a generator of their own, so that one seed replays the same faults.
    double corruptRate = 0; // an arriving block has one byte after its STX changed
    double dropRate = 0; // an arriving block loses a run of bytes after its STX
    double ackLostRate = 0; // an ACK is not sent
    double ackGarbledRate = 0; // another byte goes out in an ACK's place
    unsigned faultSeed = 1;

    Vanish vanishAt = Vanish::Never;
    int vanishCount = 0; // the n of the moments that count lines or blocks
    // -1: gone for good. Otherwise the device comes back this much later on a
    // new terminal and powers up, keeping what it stored.
    int returnAfterMs = -1;
    // A symbolic link kept pointing at the current terminal, and removed while
    // the device is away: a path that stays the same across a return (a new
    // terminal may get another /dev/pts number). Empty: none.
    std::string linkPath;
    // With a bootloader link, the device has two ports as a USB transceiver
    // that re-enumerates: linkPath leads to its terminal only while the modem
    // application runs, this link only while the bootloader does (the boot
    // command makes one go and the other come). Empty: one port throughout.
    std::string bootLinkPath;
    // With a bootloader link: the device is a new USB device to the PC at each
    // change of port, as a transceiver whose bootloader has a product
    // identifier of its own. The terminal of the port left hangs up (its node
    // goes) and the port taken is a new terminal. The way back to the
    // application after an image is taken this many ms after the image's end,
    // as the real bootloader first stores the image and has its last ACK read;
    // -1: both ports lead to one terminal.
    int reenumerateMs = -1;
    bool resetNeverEnds = false; // after "reset" the modem stays silent until restarted

    bool garbage = false; // junk lines before and after every answer sentence
    unsigned garbageSeed = 1;
    int longLineBytes = 0; // before every answer, this many bytes of noise with no line end; 0: none
    bool binaryNoise = false; // before every answer, a line of random bytes (NUL, high bytes, "$", "*")

    // The serial line behind the USB bridge, in baud (8N1: baud/10 bytes a
    // second each way); 0: bytes cross the terminal at once.
    int lineRate = 0;
    // The wireless module and the files announced to it.
    bool fileStartNever = false; // accept the file, then never ask for it with "C"
    int fileChatterMs = 0; // while no block has come: a line (heartbeat, noise) this often; 0: none
    int refuseThenAcceptMs = 0; // FTA 0 first, then FTA 1 this much later; 0: answer once
    bool wirelessSilent = false; // the wireless module answers no version query (the modem still talks)
    // The first n version answers are hit in transit: the version's last digit
    // changes, the checksum stays the one of the answer as sent.
    int garbledVersionAnswers = 0;
    // Every file announcement is refused but the n-th of the run, which is
    // taken as the other options say; 0: no such script.
    int acceptOnlyAnnouncement = 0;
};

} // namespace sim
