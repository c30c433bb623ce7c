// The transceiver object's own life: the port it owns and the one XMODEM
// sender that writes to that port, whichever file it sends, with the pacing
// its run's transfers share.

#include "transceiver.h"

#include "accesskey.h"
#include "idle.h"
#include "waittrace.h"
#include "wirerecord.h"

#include <QFileInfo>

Transceiver::Transceiver(TransceiverLog &log, const DeviceWaits &waits, const XmodemSettings &transferPacing)
    : sink(log)
    , waits(waits)
    , accessValue(modemAccessValue())
    , pacing(transferPacing)
{
}

Transceiver::~Transceiver()
{
    stopSender();
}

// The sender holds the pacing while it sends (a NAK halves its writes): the
// run takes it back once the transfer has ended.
XmodemSettings Transceiver::transferPacing() const
{
    if (xmodemSender && xmodemSender->status.load() != XmodemStatus::Running)
        return xmodemSender->settings;
    return pacing;
}

void Transceiver::backOffTransfers()
{
    pacing = transferPacing();
    pacing.backOff();
    if (xmodemSender && xmodemSender->status.load() != XmodemStatus::Running)
        xmodemSender->settings = pacing;
}

void Transceiver::startSender(const std::string &path, bool waitForStart, bool isProtected)
{
    pacing = transferPacing();
    if (!xmodemSender)
        makeSender(path);
    senderSendsProtected = isProtected;
    xmodemSender->port = &serialPort;
    xmodemSender->fileName = path;
    xmodemSender->waitForStart = waitForStart;
    xmodemSender->settings = pacing;
    if (waittrace::enabled())
        waittrace::transferStarted(QFileInfo(QString::fromStdString(path)).size());
    xmodemSender->startTransfer();
}

// The sender's thread tells the wire recording, as it starts and as it ends,
// whether what it writes is a protected file's clear text: only its own bytes
// are, not what this thread sends on the same port meanwhile.
void Transceiver::makeSender(const std::string &path)
{
    xmodemSender = std::make_unique<cXmodem1KSend>(path, &serialPort);
    cXmodem1KSend *sender = xmodemSender.get();
    QObject::connect(
        sender, &QThread::started, sender,
        [this] { wirerecord::setThreadSendsProtectedContents(senderSendsProtected.load()); }, Qt::DirectConnection);
    QObject::connect(
        sender, &QThread::finished, sender, [] { wirerecord::setThreadSendsProtectedContents(false); },
        Qt::DirectConnection);
}

// The sender writes to the port: it is stopped before the port goes.
void Transceiver::stopSender()
{
    if (xmodemSender)
        (void)xmodemSender->stopAndWait();
}

void Transceiver::pause(std::chrono::milliseconds length, const char *what)
{
    const waittrace::Span span(waittrace::Kind::Pause, what);
    idle::sleepMs(length);
}
