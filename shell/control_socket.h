#pragma once

#include "bridge/bridge_thread.h"
#include "platform/local_listener.h"
#include "traffic/status_report.h"

#include <QLocalSocket>
#include <QObject>
#include <QString>

#include <functional>

namespace quillon {

// How long either end of a control socket waits for the other: a client
// that says nothing is let go, and one that gets no answer gives up.
inline constexpr int kControlDeadlineMs = 5000;

// Connects `socket` to the program that answers at `path`; empty, or the
// one line that says nothing answers there and what to check.
QString ConnectToControl(QLocalSocket& socket, const QString& path);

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

// Why --control cannot listen at `path`, in one line: something there that
// is not a socket, a folder that does not exist, or another program
// answering there. Empty when the path is free or holds a socket left
// behind.
QString ControlPathProblem(const QString& path);

// The running program's answers: its report as text ("status") or as one
// JSON object ("status json").
ControlSocket::Answer StatusAnswers(BridgeThread& bridge, LineSettings line, ListeningOn listening);

// What `Quillon --status PATH` prints, and its exit code: 0 with the running
// program's answer, 1 with one line naming the path when nothing answers.
struct StatusQuery {
    int exitCode = 0;
    QByteArray output;
};
StatusQuery AskStatus(const QString& path, bool json);

}  // namespace quillon
