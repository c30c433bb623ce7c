// Win32 serial backend. The handle is synchronous; every ReadFile and WriteFile is
// bounded by COMMTIMEOUTS set for that call, so nothing here can hang. A removed
// USB device makes every call on its handle fail (ReadFile, WriteFile, and
// ClearCommError behind the queue counts), which marks the device broken; a
// refused setting or purge is told apart from a removed device by asking
// ClearCommError, which only fails when the device is gone.
// FlushFileBuffers is never used: it waits without a bound for the line to drain.

#include "serialdevice.h"

#include <windows.h>

#include <string>

struct SerialDevice::Handle
{
    HANDLE port = INVALID_HANDLE_VALUE;
    COMMTIMEOUTS timeouts {};
    bool timeoutsKnown = false;
    bool broken = false;
};

namespace {

std::string systemReason(DWORD error)
{
    char *text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length = FormatMessageA(flags, nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string reason = length && text ? std::string(text, length) : "system error " + std::to_string(error);
    if (text)
        LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    return reason;
}

// From COM10 on a port can only be opened through the device namespace; the
// prefix works for COM1 to COM9 as well.
std::string devicePath(const std::string &name)
{
    static const std::string prefix = "\\\\.\\";
    return name.compare(0, prefix.size(), prefix) == 0 ? name : prefix + name;
}

BYTE parityFor(ParityType parity)
{
    switch (parity) {
    case PAR_ODD:
        return ODDPARITY;
    case PAR_EVEN:
        return EVENPARITY;
    case PAR_NONE:
        break;
    }
    return NOPARITY;
}

void setFlow(DCB &dcb, FlowType flow)
{
    dcb.fOutxCtsFlow = flow == FLOW_HARDWARE;
    dcb.fRtsControl = flow == FLOW_HARDWARE ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = flow == FLOW_XONXOFF;
    dcb.fInX = flow == FLOW_XONXOFF;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 512;
    dcb.XoffLim = 512;
}

void setLine(DCB &dcb, const PortSettings &settings)
{
    dcb.BaudRate = DWORD(settings.baudRate);
    dcb.ByteSize = BYTE(settings.dataBits);
    dcb.Parity = parityFor(settings.parity);
    dcb.fParity = settings.parity != PAR_NONE;
    dcb.StopBits = settings.stopBits == STOP_2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE; // some USB serial devices send nothing until DTR is up
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // With fAbortOnError a single framing error would stop all I/O until ClearCommError.
    dcb.fAbortOnError = FALSE;
    setFlow(dcb, settings.flowControl);
}

// ReadFile returns at once with what is there, else with the first byte that
// arrives, else after waitMs. A wait of 0 only takes what is there.
COMMTIMEOUTS readTimeouts(int waitMs)
{
    COMMTIMEOUTS t {};
    t.ReadIntervalTimeout = MAXDWORD;
    if (waitMs > 0) {
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = DWORD(waitMs);
    }
    return t;
}

bool sameTimeouts(const COMMTIMEOUTS &a, const COMMTIMEOUTS &b)
{
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout
        && a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier
        && a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant
        && a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier
        && a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

} // namespace

SerialDevice::SerialDevice()
    : handle(new Handle)
{
}

SerialDevice::~SerialDevice()
{
    close();
}

bool SerialDevice::open(const std::string &name, const PortSettings &settings, std::string &error)
{
    close();
    // Share mode 0: nobody else may open the port while we use it.
    const HANDLE port = CreateFileA(devicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        error = systemReason(GetLastError());
        return false;
    }
    handle->port = port;
    handle->timeoutsKnown = false;
    handle->broken = false;
    (void)SetupComm(port, 4096, 4096); // a driver that keeps its own sizes is fine
    if (!apply(settings, error)) {
        close();
        return false;
    }
    return true;
}

void SerialDevice::close()
{
    if (handle->port == INVALID_HANDLE_VALUE)
        return;
    // CloseHandle may wait for unsent output; cSerialPort has already waited for
    // it with a bound, so whatever is left goes.
    (void)PurgeComm(handle->port, PURGE_TXABORT | PURGE_TXCLEAR);
    CloseHandle(handle->port);
    handle->port = INVALID_HANDLE_VALUE;
    handle->broken = false;
}

bool SerialDevice::apply(const PortSettings &settings, std::string &error)
{
    DCB dcb {};
    dcb.DCBlength = sizeof(dcb);
    bool applied = GetCommState(handle->port, &dcb) != FALSE;
    if (applied) {
        setLine(dcb, settings);
        applied = SetCommState(handle->port, &dcb) != FALSE;
    }
    if (applied)
        return true;
    error = systemReason(GetLastError());
    (void)stillThere(); // a removed device, or only a refused setting
    return false;
}

namespace {

bool useTimeouts(HANDLE port, COMMTIMEOUTS &current, bool &known, const COMMTIMEOUTS &wanted)
{
    if (known && sameTimeouts(current, wanted))
        return true;
    COMMTIMEOUTS copy = wanted;
    known = SetCommTimeouts(port, &copy) != FALSE;
    if (known)
        current = wanted;
    return known;
}

bool isTimeout(DWORD error)
{
    return error == ERROR_SEM_TIMEOUT || error == ERROR_TIMEOUT;
}

} // namespace

int SerialDevice::readSome(char *data, int maxSize, int waitMs)
{
    if (handle->port == INVALID_HANDLE_VALUE || handle->broken)
        return -1;
    if (maxSize <= 0)
        return 0;
    COMMTIMEOUTS wanted = readTimeouts(waitMs);
    if (handle->timeoutsKnown) {
        wanted.WriteTotalTimeoutMultiplier = handle->timeouts.WriteTotalTimeoutMultiplier;
        wanted.WriteTotalTimeoutConstant = handle->timeouts.WriteTotalTimeoutConstant;
    }
    DWORD got = 0;
    if (!useTimeouts(handle->port, handle->timeouts, handle->timeoutsKnown, wanted)
        || !ReadFile(handle->port, data, DWORD(maxSize), &got, nullptr)) {
        if (isTimeout(GetLastError()))
            return 0;
        handle->broken = true;
        return -1;
    }
    // A line that was hung up may read as an empty success (a terminal device
    // under Wine reads end-of-file at once): without asking, every read would
    // wait out its whole time-out on a device that is gone.
    if (got == 0 && !stillThere())
        return -1;
    return int(got);
}

int SerialDevice::writeSome(const char *data, int size, int waitMs)
{
    if (handle->port == INVALID_HANDLE_VALUE || handle->broken)
        return -1;
    if (size <= 0)
        return 0;
    COMMTIMEOUTS wanted = handle->timeoutsKnown ? handle->timeouts : readTimeouts(0);
    wanted.WriteTotalTimeoutMultiplier = 0;
    wanted.WriteTotalTimeoutConstant = DWORD(waitMs > 0 ? waitMs : 1); // 0 would mean no time-out at all
    DWORD sent = 0;
    if (!useTimeouts(handle->port, handle->timeouts, handle->timeoutsKnown, wanted)
        || !WriteFile(handle->port, data, DWORD(size), &sent, nullptr)) {
        // Some drivers report a write time-out as a failure; what went out still counts.
        if (isTimeout(GetLastError()))
            return int(sent);
        handle->broken = true;
        return -1;
    }
    return int(sent);
}

namespace {

// The queue counts. ClearCommError fails only on a handle whose device was
// removed: that handle is broken from now on.
bool queueState(HANDLE port, bool &broken, COMSTAT &state)
{
    if (port == INVALID_HANDLE_VALUE || broken)
        return false;
    DWORD errors = 0;
    broken = !ClearCommError(port, &errors, &state);
    return !broken;
}

} // namespace

int64_t SerialDevice::inputQueue()
{
    COMSTAT state {};
    return queueState(handle->port, handle->broken, state) ? int64_t(state.cbInQue) : -1;
}

int64_t SerialDevice::outputQueue()
{
    COMSTAT state {};
    return queueState(handle->port, handle->broken, state) ? int64_t(state.cbOutQue) : -1;
}

void SerialDevice::discardInput()
{
    if (handle->port != INVALID_HANDLE_VALUE && !handle->broken && !PurgeComm(handle->port, PURGE_RXCLEAR))
        (void)stillThere();
}

bool SerialDevice::stillThere()
{
    COMSTAT state {};
    return queueState(handle->port, handle->broken, state);
}
