#include "shell/instance/control_socket.h"

#include "shell/instance/control_request.h"
#include "shell/start/start_paths.h"

#include <QFile>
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
    if (const QString problem = ControlPathProblem(path); !problem.isEmpty())
        return problem;
    QFile::remove(path);  // a socket nothing answers on, left by a crash
    if (const QString failure = listener_.Listen(path); !failure.isEmpty())
        return QStringLiteral("--control: cannot listen at %1: %2").arg(path, failure);
    return {};
}

// The answer is made and written at once; a client that reads slowly costs
// the socket's buffer, never the bridge, which runs on its own thread.
void ControlSocket::Serve(QLocalSocket* client)
{
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    auto* request = new QObject(client);
    // A client that connects and says nothing is not kept for ever.
    QTimer::singleShot(kControlDeadlineMs, request, [client] { client->abort(); });
    connect(client, &QLocalSocket::readyRead, request, [this, client, request] {
        const std::optional<ControlRequest> asked = ControlRequestIn(client->peek(kMaxControlRequestBytes));
        if (!asked)
            return;
        client->skip(asked->consumed);
        const QByteArray& line = asked->line;
        // From here on what the client sends is the attached monitor's.
        QObject::disconnect(client, &QLocalSocket::readyRead, request, nullptr);
        request->deleteLater();
        if (line == "attach" && attach_) {
            attach_(client);
            return;
        }
        client->write(answer_(line));
        client->disconnectFromServer();
    });
}

ControlSocket::Answer StatusAnswers(BridgeThread& bridge, LineSettings line, ListeningOn listening)
{
    return [&bridge, line = std::move(line), listening = std::move(listening)](const QByteArray& request) {
        if (request == "status")
            return StatusReportText(bridge.Report(), line, listening).toUtf8();
        if (request == "status json")
            return QJsonDocument(StatusReportJson(bridge.Report(), line, listening)).toJson(QJsonDocument::Compact)
                + '\n';
        return QByteArray("unknown request; ask \"status\" or \"status json\"\n");
    };
}

}  // namespace quillon
