/*
 * Fetches a running program's status over its control socket: AskStatus connects through
 * ConnectToControl, sends one request line and gathers the answer until the connection closes or
 * stays silent for the deadline.
 */
#include "shell/clients/status_query.h"

#include "shell/instance/control_request.h"

#include <QFileInfo>

namespace quillon {

QString ConnectToControl(QLocalSocket& socket, const QString& path)
{
    socket.connectToServer(path);
    if (socket.waitForConnected(kControlDeadlineMs))
        return {};
    const QString why = QFileInfo::exists(path) ? socket.errorString() : QStringLiteral("there is no such socket");
    return QStringLiteral("Quillon: nothing answers at %1: %2. Is the program or its service running with "
                          "--control %1?")
        .arg(path, why);
}

StatusQuery AskStatus(const QString& path, bool json)
{
    QLocalSocket socket;
    if (const QString failure = ConnectToControl(socket, path); !failure.isEmpty())
        return {1, (failure + u'\n').toUtf8()};
    socket.write(json ? "status json\n" : "status\n");
    QByteArray answer;
    // The deadline holds for each wait, not for the whole answer, so a long answer that keeps
    // coming is read through.
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(kControlDeadlineMs))
        answer += socket.readAll();
    // Takes what came together with the closing, which ends the loop.
    answer += socket.readAll();
    if (answer.isEmpty())
        return {1, QStringLiteral("Quillon: the program at %1 gave no answer\n").arg(path).toUtf8()};
    return {0, answer};
}

}  // namespace quillon
