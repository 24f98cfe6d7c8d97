/*
 * Maps three refusals to fixed English words and leaves every other error number to strerror, read
 * in the local 8-bit encoding.
 */
#include "platform/socket_error_text.h"

#include <cerrno>
#include <cstring>

namespace quillon {

QString SocketErrorText(int systemError)
{
    switch (systemError) {
    case EADDRINUSE: return QStringLiteral("The bound address is already in use");
    case EACCES: return QStringLiteral("The address is protected");
    case EADDRNOTAVAIL: return QStringLiteral("The address is not available");
    default: return QString::fromLocal8Bit(std::strerror(systemError));
    }
}

}  // namespace quillon
