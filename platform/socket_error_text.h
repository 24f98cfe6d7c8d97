#pragma once

#include <QString>

namespace quillon {

// What the user reads for a system error on a socket: the words Qt's own
// sockets use for the refusals a user is likely to meet, the system's for
// the rest.
QString SocketErrorText(int systemError);

}  // namespace quillon
