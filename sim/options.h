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
    bool garbage = false; // junk lines before and after every answer sentence
    unsigned garbageSeed = 1;

    // The serial line behind the USB bridge, in baud (8N1: baud/10 bytes a
    // second each way); 0: bytes cross the terminal at once.
    int lineRate = 0;
    // The wireless module and the files announced to it.
    bool fileStartNever = false; // accept the file, then never ask for it with "C"
    int fileChatterMs = 0; // while no block has come: a line (heartbeat, noise) this often; 0: none
    int refuseThenAcceptMs = 0; // FTA 0 first, then FTA 1 this much later; 0: answer once
    bool wirelessSilent = false; // the wireless module answers no version query (the modem still talks)
};

} // namespace sim
