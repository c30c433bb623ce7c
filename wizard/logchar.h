#pragma once

#include <QByteArray>

namespace operatorlog {

// How a received byte is shown in the log: printable 7-bit characters as
// themselves, anything else as "0x" and its code in lower-case hex.
QByteArray charText(char c);

} // namespace operatorlog
