#pragma once

// One serial port shared by the GUI thread and the XMODEM sender thread.
//
// The interface is the small subset of the classic blocking serial-port API that
// the updater relies on: settings that take effect at the next open (and at once
// when the port is open), polling-mode reads and writes bounded by the time-out,
// and queue counts. Every operation takes the port's lock for the syscalls it
// makes, so two threads may share the object; a blocking wait releases the lock
// between slices of at most 50 ms and runs the idle hook (idle.h) there.
//
// Plain C++ (no Qt) so that the Windows backend can be compile-checked with a
// cross compiler on the Linux CI machine.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

enum BaudRateType { BAUD9600 = 9600, BAUD19200 = 19200, BAUD38400 = 38400, BAUD57600 = 57600, BAUD115200 = 115200 };
enum DataBitsType { DATA_5 = 5, DATA_6 = 6, DATA_7 = 7, DATA_8 = 8 };
enum ParityType { PAR_NONE, PAR_ODD, PAR_EVEN };
enum StopBitsType { STOP_1, STOP_2 };
enum FlowType { FLOW_OFF, FLOW_HARDWARE, FLOW_XONXOFF };

// Open mode flags; the values are those of QIODevice::OpenModeFlag.
enum OpenModeFlag { ReadOnly = 0x1, WriteOnly = 0x2, ReadWrite = ReadOnly | WriteOnly, Unbuffered = 0x20 };

struct PortSettings
{
    BaudRateType baudRate = BAUD115200;
    DataBitsType dataBits = DATA_8;
    ParityType parity = PAR_NONE;
    StopBitsType stopBits = STOP_1;
    FlowType flowControl = FLOW_HARDWARE;
    long timeoutMs = 500;
};

class SerialDevice; // the platform backend: serialdevice_posix.cpp or serialdevice_win32.cpp

class cSerialPort
{
public:
    explicit cSerialPort(const std::string &name = std::string());
    ~cSerialPort(); // closes the port
    cSerialPort(const cSerialPort &) = delete;
    cSerialPort &operator=(const cSerialPort &) = delete;

    void setPortName(const std::string &name); // takes effect at the next open
    std::string portName() const;
    // The name the open device was opened under (empty while none is open): a
    // new name set since then is not the device that answers.
    std::string openedName() const;

    void setBaudRate(BaudRateType rate);
    void setDataBits(DataBitsType bits);
    void setParity(ParityType parity);
    void setStopBits(StopBitsType bits);
    void setFlowControl(FlowType flow);
    void setTimeout(long ms); // bounds every later read and write
    PortSettings settings() const;

    // Opens the named port with the current settings. Returns false when it cannot
    // be opened; lastError() then tells the system's reason.
    bool open(int mode);
    // False once the device has gone away (hang-up, I/O error, removed adapter):
    // every operation notices it, and isOpen() asks the system itself.
    bool isOpen() const;
    void close(); // also lets go of a device that went away
    std::string lastError() const;

    // Reads up to maxSize bytes: returns as soon as at least one byte is there,
    // 0 when nothing arrived within the time-out, -1 on an error (port closed,
    // device gone). A closed port returns -1 at once.
    int64_t read(char *data, int64_t maxSize);

    // Reads one line: at most maxSize - 1 bytes, stopping after LF, and
    // terminates data with NUL. Waits at most the time-out for the whole line
    // (less when the line completes). Returns the number of bytes read, 0 when
    // nothing came, -1 on an error.
    int64_t readLine(char *data, int64_t maxSize);

    // Writes all bytes, waiting at most the time-out for room in the output
    // queue. Returns the number of bytes written (fewer on a time-out), -1 on an error.
    int64_t write(const char *data, int64_t size);
    // The same, waiting at most timeoutMs instead: for a caller whose wait has a
    // deadline of its own, without changing the time-out another thread uses.
    int64_t writeWithin(const char *data, int64_t size, long timeoutMs);

    struct WritePiece
    {
        const char *data;
        int64_t size;
    };
    // Writes the pieces in order, each with a write call of its own, as write()
    // called for each in turn would: a piece waits at most the time-out for room,
    // and the pieces after one that timed out are not tried. For a sender that
    // hands a device many small writes in a row: the lock and the time-out are
    // taken once for the batch, and a piece the system takes at once costs no
    // clock reading and no wait. Returns the bytes written in all (fewer on a
    // time-out), -1 on an error.
    int64_t writePieces(const WritePiece *pieces, size_t count);

    // Received bytes waiting to be read; -1 when closed or the device has gone
    // (once the bytes read ahead before it went are handed out).
    int64_t bytesAvailable();
    int64_t bytesToWrite(); // written bytes not yet sent; 0 when unknown, closed or gone

    // Pushes out pending output (waits, bounded by the time-out, until the
    // output queue is empty; at once when the device has gone). Never discards
    // received bytes.
    void flush();

    // Drops every received byte not yet read: what readLine read ahead and what
    // the system holds. Bytes that arrive afterwards are read as usual. For a
    // caller that must hear only what the device says from now on.
    void discardInput();

    // Waits up to msecs for the output queue to empty. True when it did; false
    // at once when the port is closed or the device has gone.
    bool waitForBytesWritten(int msecs);

private:
    long timeoutNow() const;
    void applyToOpenDevice(); // the caller holds lock

    mutable std::mutex lock;
    mutable std::atomic<int> lockWaiters { 0 }; // threads waiting for lock; a long wait lets them in between slices
    std::string name;
    std::string nameOpened; // the name device was opened under
    PortSettings current;
    std::unique_ptr<SerialDevice> device;
    std::string inbox; // bytes taken from the device ahead of a line end, handed out before any newer byte
    std::string error;
};
