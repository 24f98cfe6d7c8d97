/*
 * Holds both ends of a program's control socket. On the serving side Listen clears the path and
 * has new clients handed to Serve, which reads one request line and then either passes the
 * connection to attach_ or writes the reply from answer_ and closes. On the asking side AskStatus
 * connects through ConnectToControl, sends a request and reads until that closing, which marks the
 * end of the answer. StatusAnswers builds a reply function from the bridge's report.
 */
#include "shell/control_socket.h"

#include "shell/control_request.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTimer>

namespace quillon {

ControlSocket::ControlSocket(Answer answer, Attach attach, QObject* parent)
    : QObject(parent), answer_(std::move(answer)), attach_(std::move(attach))
{
    listener_.OnClient = [this](QLocalSocket* client) { Serve(client); };
}

ControlSocket::~ControlSocket() = default;

QString ControlSocket::Listen(const QString& path)
{
    // Must come before the remove below, which would otherwise take away the socket of a program
    // that still answers there.
    if (const QString problem = ControlPathProblem(path); !problem.isEmpty())
        return problem;
    QFile::remove(path);  // a socket nothing answers on, left by a crash
    if (const QString failure = listener_.Listen(path); !failure.isEmpty())
        return QStringLiteral("--control: cannot listen at %1: %2").arg(path, failure);
    return {};
}

QString ControlPathProblem(const QString& path)
{
    if (const QString problem = PathProblem(path, PathUse::Socket); !problem.isEmpty())
        return QStringLiteral("--control: ") + problem;
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500))
        return QStringLiteral("--control: another program already answers at %1; give this one another path").arg(path);
    return {};
}

// The answer is made and written at once; a client that reads slowly costs
// the socket's buffer, never the bridge, which runs on its own thread.
void ControlSocket::Serve(QLocalSocket* client)
{
    // Stays in force after attach_ has taken the client: the socket deletes itself once the
    // connection ends, so its holder must not use it past that.
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    // Context for the timer and the read handler: deleting it cancels both, so an attached client
    // is not cut off when the deadline passes.
    auto* request = new QObject(client);
    // A client that connects and says nothing is not kept for ever.
    QTimer::singleShot(kControlDeadlineMs, request, [client] { client->abort(); });
    connect(client, &QLocalSocket::readyRead, request, [this, client, request] {
        // Peeked, not read: an unfinished request stays in the socket for the next readyRead, and
        // bytes beyond the request stay for attach_.
        const std::optional<ControlRequest> asked = ControlRequestIn(client->peek(kMaxControlRequestBytes));
        if (!asked)
            return;
        client->skip(asked->consumed);
        const QByteArray& line = asked->line;
        // From here on what the client sends is the attached viewer's.
        QObject::disconnect(client, &QLocalSocket::readyRead, request, nullptr);
        request->deleteLater();
        if (line == "attach" && attach_) {
            attach_(client);
            return;
        }
        client->write(answer_(line));
        // Closes once the pending bytes are written, where abort() would drop them.
        client->disconnectFromServer();
    });
}

ControlSocket::Answer StatusAnswers(BridgeThread& bridge, LineSettings line, ListeningOn listening)
{
    // The bridge is held by reference and must outlive the returned function; line and listening
    // are the function's own.
    return [&bridge, line = std::move(line), listening = std::move(listening)](const QByteArray& request) {
        if (request == "status")
            return StatusReportText(bridge.Report(), line, listening).toUtf8();
        if (request == "status json")
            return QJsonDocument(StatusReportJson(bridge.Report(), line, listening)).toJson(QJsonDocument::Compact)
                + '\n';
        return QByteArray("unknown request; ask \"status\" or \"status json\"\n");
    };
}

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
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(kControlDeadlineMs))
        answer += socket.readAll();
    // The last bytes can come together with the closing, which ends the loop before they are read.
    answer += socket.readAll();
    if (answer.isEmpty())
        return {1, QStringLiteral("Quillon: the program at %1 gave no answer\n").arg(path).toUtf8()};
    return {0, answer};
}

}  // namespace quillon
