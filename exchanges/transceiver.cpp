// The transceiver object's own life: the port it owns and the one XMODEM
// sender that writes to that port, whichever file it sends.

#include "transceiver.h"

#include "accesskey.h"
#include "waittrace.h"
#include "wirerecord.h"
#include "xmodem.h"

#include <QFileInfo>

Transceiver::Transceiver(TransceiverLog &log)
    : sink(log)
    , accessValue(modemAccessValue())
{
}

Transceiver::~Transceiver()
{
    stopSender();
}

void Transceiver::startSender(const std::string &path, bool waitForStart, bool isProtected)
{
    if (!xmodemSender)
        makeSender(path);
    senderSendsProtected = isProtected;
    xmodemSender->port = &serialPort;
    xmodemSender->fileName = path;
    xmodemSender->waitForStart = waitForStart;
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
