// The transceiver object's own life: the port it owns and the one XMODEM
// sender that writes to that port, whichever file it sends.

#include "transceiver.h"

#include "accesskey.h"
#include "waittrace.h"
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

void Transceiver::startSender(const std::string &path, bool waitForStart)
{
    if (!xmodemSender)
        xmodemSender = std::make_unique<cXmodem1KSend>(path, &serialPort);
    xmodemSender->port = &serialPort;
    xmodemSender->fileName = path;
    xmodemSender->waitForStart = waitForStart;
    if (waittrace::enabled())
        waittrace::transferStarted(QFileInfo(QString::fromStdString(path)).size());
    xmodemSender->startTransfer();
}

// The sender writes to the port: it is stopped before the port goes.
void Transceiver::stopSender()
{
    if (xmodemSender)
        (void)xmodemSender->stopAndWait();
}
