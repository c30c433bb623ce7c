// A blocking port shared by two threads. A read may wait for seconds while the
// other thread needs to write, so no wait holds the lock for longer than one slice
// (idle::kIdleSliceMs); between slices the lock is handed over and the idle hook
// runs. readLine reads ahead to find the line end; what it read past the LF stays
// in the inbox, which every later read sees first, so no byte is lost or reordered.

#include "serialport.h"

#include "idle.h"
#include "serialdevice.h"
#include "wiretap.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Results of one slice besides a count or -1.
constexpr int64_t kKeepWaiting = -2;
constexpr int64_t kTimedOut = -3;

constexpr int kReadAheadBytes = 256;
constexpr int64_t kLargestSyscall = 1 << 20;
constexpr int kDrainPollMs = 5; // 1 ms of line time at 115200 baud is about 11 bytes
constexpr auto kHandOverBound = std::chrono::milliseconds(5);

Clock::time_point deadlineAfter(long ms)
{
    return Clock::now() + std::chrono::milliseconds(std::max(ms, 0L));
}

// The wait for the next slice: what is left of the deadline, at most one slice.
// Rounded up, so that a wait never ends before the deadline and spins.
int sliceUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, idle::kIdleSliceMs));
}

int syscallSize(int64_t size)
{
    return int(std::min(size, kLargestSyscall));
}

std::unique_lock<std::mutex> takeLock(std::mutex &lock, std::atomic<int> &waiters)
{
    waiters.fetch_add(1);
    std::unique_lock<std::mutex> guard(lock);
    waiters.fetch_sub(1);
    return guard;
}

// A mutex is not fair: a thread that unlocks and locks again at once usually wins
// over one that is already waiting. A long read would then keep a writer out for
// its whole time-out, so it lets waiting threads take the lock first.
void letWaitersIn(const std::atomic<int> &waiters)
{
    const auto giveUp = Clock::now() + kHandOverBound;
    while (waiters.load() > 0 && Clock::now() < giveUp)
        std::this_thread::yield();
}

// Runs step under the lock once per slice until it gives a result other than
// kKeepWaiting, or returns kTimedOut once the deadline has passed. Step runs at
// least once (a time-out of 0 still takes what is there); it gets the time it
// may wait. The idle hook runs after each slice, outside the lock.
template<typename Step>
int64_t inSlices(std::mutex &lock, std::atomic<int> &waiters, Clock::time_point deadline, Step step)
{
    for (;;) {
        int64_t result = kKeepWaiting;
        {
            const auto guard = takeLock(lock, waiters);
            result = step(sliceUntil(deadline));
        }
        // The hook runs after every slice, the last one too: a caller that
        // reads again at once (a line reader listening for seconds, exchanges
        // that follow each other) would otherwise go two slices without it.
        if (result != kKeepWaiting) {
            idle::runHook();
            return result;
        }
        if (Clock::now() >= deadline) {
            idle::runHook();
            return kTimedOut;
        }
        letWaitersIn(waiters);
        idle::runHook();
    }
}

int64_t takeFront(std::string &inbox, char *data, size_t count)
{
    std::memcpy(data, inbox.data(), count);
    inbox.erase(0, count);
    return int64_t(count);
}

int64_t takeLine(std::string &inbox, char *data, size_t count)
{
    takeFront(inbox, data, count);
    data[count] = '\0';
    return int64_t(count);
}

// The length of the line at the front of the inbox: up to and including the
// first LF, or limit bytes of a longer line; 0 while neither is there.
size_t lineLength(const std::string &inbox, size_t limit)
{
    const size_t scanned = std::min(inbox.size(), limit);
    const void *lf = std::memchr(inbox.data(), '\n', scanned);
    if (lf)
        return size_t(static_cast<const char *>(lf) - inbox.data()) + 1;
    return inbox.size() >= limit ? limit : 0;
}

// Every byte the device hands over or takes is reported where it crosses, so
// that a wire recording sees the bytes readLine reads ahead as well.
int readSomeTapped(SerialDevice &device, const std::string &portName, char *data, int size, int waitMs)
{
    const int n = device.readSome(data, size, waitMs);
    if (n > 0)
        wiretap::report(wiretap::Event::Received, portName, data, size_t(n));
    return n;
}

int writeSomeTapped(SerialDevice &device, const std::string &portName, const char *data, int size, int waitMs)
{
    const int n = device.writeSome(data, size, waitMs);
    if (n > 0)
        wiretap::report(wiretap::Event::Sent, portName, data, size_t(n));
    return n;
}

int readIntoInbox(SerialDevice &device, const std::string &portName, std::string &inbox, int waitMs)
{
    char chunk[kReadAheadBytes];
    const int n = readSomeTapped(device, portName, chunk, int(sizeof chunk), waitMs);
    if (n > 0)
        inbox.append(chunk, size_t(n));
    return n;
}

// One slice of readLine: a line when one is complete, what there is when the
// device fails (a later call reports the failure), else kKeepWaiting.
int64_t lineSlice(SerialDevice &device, const std::string &portName, std::string &inbox, char *data, size_t limit,
                  int waitMs)
{
    size_t length = lineLength(inbox, limit);
    if (length == 0) {
        if (readIntoInbox(device, portName, inbox, waitMs) < 0)
            return inbox.empty() ? -1 : takeLine(inbox, data, std::min(inbox.size(), limit));
        length = lineLength(inbox, limit);
    }
    return length ? takeLine(inbox, data, length) : kKeepWaiting;
}

} // namespace

cSerialPort::cSerialPort(const std::string &initialName)
    : name(initialName)
{
}

cSerialPort::~cSerialPort()
{
    close();
}

void cSerialPort::setPortName(const std::string &newName)
{
    const auto guard = takeLock(lock, lockWaiters);
    name = newName;
}

std::string cSerialPort::portName() const
{
    const auto guard = takeLock(lock, lockWaiters);
    return name;
}

std::string cSerialPort::openedName() const
{
    const auto guard = takeLock(lock, lockWaiters);
    return device ? nameOpened : std::string();
}

void cSerialPort::setBaudRate(BaudRateType rate)
{
    const auto guard = takeLock(lock, lockWaiters);
    current.baudRate = rate;
    applyToOpenDevice();
}

void cSerialPort::setDataBits(DataBitsType bits)
{
    const auto guard = takeLock(lock, lockWaiters);
    current.dataBits = bits;
    applyToOpenDevice();
}

void cSerialPort::setParity(ParityType parity)
{
    const auto guard = takeLock(lock, lockWaiters);
    current.parity = parity;
    applyToOpenDevice();
}

void cSerialPort::setStopBits(StopBitsType bits)
{
    const auto guard = takeLock(lock, lockWaiters);
    current.stopBits = bits;
    applyToOpenDevice();
}

void cSerialPort::setFlowControl(FlowType flow)
{
    const auto guard = takeLock(lock, lockWaiters);
    current.flowControl = flow;
    applyToOpenDevice();
}

void cSerialPort::setTimeout(long ms)
{
    const auto guard = takeLock(lock, lockWaiters);
    current.timeoutMs = std::max(ms, 0L);
}

PortSettings cSerialPort::settings() const
{
    const auto guard = takeLock(lock, lockWaiters);
    return current;
}

long cSerialPort::timeoutNow() const
{
    const auto guard = takeLock(lock, lockWaiters);
    return current.timeoutMs;
}

// A setting the open device refuses is not reported here: the device keeps its
// previous settings. A device that has gone is noticed (the port is then no
// longer open).
void cSerialPort::applyToOpenDevice()
{
    std::string ignored;
    if (device)
        (void)device->apply(current, ignored);
}

// Opening a port that is already open keeps it open as it is, under the name it
// was opened with; a new name takes effect after close() or once the device has
// gone away.
bool cSerialPort::open(int openMode)
{
    const auto guard = takeLock(lock, lockWaiters);
    if (device && device->stillThere())
        return true;
    // A device that went away (cable pulled, adapter reset) is not open any
    // more: opening again reaches it once it is back, under the current name.
    if (device)
        wiretap::report(wiretap::Event::Closed, nameOpened);
    device.reset();
    inbox.clear();
    if ((openMode & ReadWrite) == 0) {
        error = "no read or write access asked for";
        return false;
    }
    if (name.empty()) {
        error = "no port name set";
        return false;
    }
    auto opened = std::make_unique<SerialDevice>();
    if (!opened->open(name, current, error)) {
        wiretap::report(wiretap::Event::OpenFailed, name, error.data(), error.size());
        return false;
    }
    device = std::move(opened);
    nameOpened = name;
    inbox.clear();
    error.clear();
    wiretap::report(wiretap::Event::Opened, nameOpened);
    return true;
}

// Asks the system each time: a device that went away since the last operation
// is not open, so that the next open() reaches it again once it is back.
bool cSerialPort::isOpen() const
{
    const auto guard = takeLock(lock, lockWaiters);
    return device && device->stillThere();
}

// Output still queued gets the time-out to go out; then the device discards the
// rest, so that closing never waits without a bound. A device that went away
// is let go as well: its handle would otherwise stay taken until the next open.
void cSerialPort::close()
{
    if (isOpen())
        (void)waitForBytesWritten(int(std::min<long>(timeoutNow(), INT_MAX)));
    const auto guard = takeLock(lock, lockWaiters);
    if (device)
        wiretap::report(wiretap::Event::Closed, nameOpened);
    device.reset();
    inbox.clear();
}

std::string cSerialPort::lastError() const
{
    const auto guard = takeLock(lock, lockWaiters);
    return error;
}

int64_t cSerialPort::read(char *data, int64_t maxSize)
{
    if (maxSize < 0 || (!data && maxSize > 0))
        return -1;
    const auto deadline = deadlineAfter(timeoutNow());
    const int64_t result = inSlices(lock, lockWaiters, deadline, [&](int waitMs) -> int64_t {
        if (!device)
            return -1;
        if (maxSize == 0)
            return 0;
        if (!inbox.empty())
            return takeFront(inbox, data, size_t(std::min(maxSize, int64_t(inbox.size()))));
        const int n = readSomeTapped(*device, nameOpened, data, syscallSize(maxSize), waitMs);
        return n == 0 ? kKeepWaiting : n;
    });
    return result == kTimedOut ? 0 : result;
}

int64_t cSerialPort::readLine(char *data, int64_t maxSize)
{
    if (!data || maxSize < 2) {
        if (data && maxSize == 1)
            data[0] = '\0';
        return -1;
    }
    const size_t limit = size_t(std::min<int64_t>(maxSize - 1, kLargestSyscall));
    const auto deadline = deadlineAfter(timeoutNow());
    const int64_t result = inSlices(lock, lockWaiters, deadline, [&](int waitMs) -> int64_t {
        return device ? lineSlice(*device, nameOpened, inbox, data, limit, waitMs) : -1;
    });
    if (result == kTimedOut) {
        const auto guard = takeLock(lock, lockWaiters);
        return takeLine(inbox, data, std::min(inbox.size(), limit)); // the part that came, maybe nothing
    }
    if (result < 0)
        data[0] = '\0';
    return result;
}

int64_t cSerialPort::write(const char *data, int64_t size)
{
    return writeWithin(data, size, timeoutNow());
}

int64_t cSerialPort::writeWithin(const char *data, int64_t size, long timeoutMs)
{
    if (size < 0 || (!data && size > 0))
        return -1;
    int64_t written = 0;
    const auto deadline = deadlineAfter(timeoutMs);
    const int64_t result = inSlices(lock, lockWaiters, deadline, [&](int waitMs) -> int64_t {
        if (!device)
            return -1;
        if (written == size)
            return written;
        const int n = writeSomeTapped(*device, nameOpened, data + written, syscallSize(size - written), waitMs);
        if (n < 0)
            return -1;
        written += n;
        return written == size ? written : kKeepWaiting;
    });
    return result == kTimedOut ? written : result;
}

int64_t cSerialPort::writePieces(const WritePiece *pieces, size_t count)
{
    if (!pieces && count > 0)
        return -1;
    int64_t total = 0;
    auto guard = takeLock(lock, lockWaiters);
    const long timeoutMs = current.timeoutMs;
    for (size_t i = 0; i < count; ++i) {
        const WritePiece &piece = pieces[i];
        if (!device || piece.size < 0 || (!piece.data && piece.size > 0))
            return -1;
        const int n = piece.size > 0 ? writeSomeTapped(*device, nameOpened, piece.data, syscallSize(piece.size), 0) : 0;
        if (n < 0)
            return -1;
        total += n;
        if (n == piece.size)
            continue;
        // The output queue is full: the rest of the piece waits for room as
        // write() does, in slices that let the other thread in.
        guard.unlock();
        const int64_t rest = writeWithin(piece.data + n, piece.size - n, timeoutMs);
        if (rest < 0)
            return -1;
        total += rest;
        if (n + rest < piece.size)
            return total;
        guard = takeLock(lock, lockWaiters);
    }
    return total;
}

// What readLine read ahead is still handed out after the device went away;
// only then does the port report -1.
int64_t cSerialPort::bytesAvailable()
{
    const auto guard = takeLock(lock, lockWaiters);
    if (!device)
        return -1;
    const int64_t queued = device->inputQueue();
    if (queued < 0)
        return inbox.empty() ? -1 : int64_t(inbox.size());
    return int64_t(inbox.size()) + queued;
}

int64_t cSerialPort::bytesToWrite()
{
    const auto guard = takeLock(lock, lockWaiters);
    return device ? std::max<int64_t>(device->outputQueue(), 0) : 0;
}

void cSerialPort::flush()
{
    (void)waitForBytesWritten(int(std::min<long>(timeoutNow(), INT_MAX)));
}

void cSerialPort::discardInput()
{
    const auto guard = takeLock(lock, lockWaiters);
    inbox.clear();
    if (device)
        device->discardInput();
}

// A negative msecs (elsewhere "wait for ever") waits the port's time-out instead.
bool cSerialPort::waitForBytesWritten(int msecs)
{
    const auto deadline = deadlineAfter(msecs >= 0 ? long(msecs) : timeoutNow());
    for (;;) {
        int64_t queued = 0;
        {
            const auto guard = takeLock(lock, lockWaiters);
            queued = device ? device->outputQueue() : -1;
        }
        if (queued < 0)
            return false;
        if (queued == 0)
            return true;
        const int pause = std::min(sliceUntil(deadline), kDrainPollMs);
        if (pause <= 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        idle::runHook();
    }
}
