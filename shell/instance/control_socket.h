#pragma once

#include "bridge/bridge_thread.h"
#include "platform/local_listener.h"
#include "traffic/status_report.h"

#include <QLocalSocket>
#include <QObject>
#include <QString>

#include <functional>

namespace quillon {

// A local stream socket on which the running program answers: a client
// writes one request line ("status" or "status json") and reads the answer
// until the program closes the connection; or writes "attach" and is
// handed, connection and all, to `attach`. Only its owner may open it
// (mode 0600); it is removed on exit, and one left behind by a crash is
// replaced. Nothing at the path but a socket nothing answers on is ever
// replaced or removed.
class ControlSocket : public QObject {
    Q_OBJECT

public:
    using Answer = std::function<QByteArray(const QByteArray& request)>;
    using Attach = std::function<void(QLocalSocket* client)>;

    explicit ControlSocket(Answer answer, Attach attach = {}, QObject* parent = nullptr);
    ~ControlSocket() override;

    // Empty on success, or what went wrong in one line.
    QString Listen(const QString& path);

private:
    void Serve(QLocalSocket* client);

    Answer answer_;
    Attach attach_;
    LocalListener listener_;
};

// The running program's answers: its report as text ("status") or as one
// JSON object ("status json").
ControlSocket::Answer StatusAnswers(BridgeThread& bridge, LineSettings line, ListeningOn listening);

}  // namespace quillon
