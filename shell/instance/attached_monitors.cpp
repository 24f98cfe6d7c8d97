/*
 * Streams the bridge's events to local sockets and takes console commands back from them. Take
 * either refuses a socket or gives it a Client, which greets it, observes the bridge and reads its
 * lines. The clients share count_, which bounds how many are served at once.
 */
#include "shell/instance/attached_monitors.h"

#include "traffic/monitor_stream.h"

#include <QLocalSocket>

namespace quillon {

namespace {

// "console " and the command in hex: the longest datagram a controller can
// send, and room to spare.
constexpr qint64 kMaxConsoleLine = 2 * 65536 + 64;

}  // namespace

// A child of its socket: deleting the socket deletes the Client and gives its place in count_
// back. It holds the AttachedMonitors by reference, so that must outlive it.
class AttachedMonitors::Client : public QObject {
public:
    Client(AttachedMonitors& monitors, QLocalSocket* client) : QObject(client), monitors_(monitors), client_(client)
    {
        ++monitors_.count_;
        QByteArray hello;
        // Written before the bridge is observed, so that it precedes every batch in the stream.
        monitor_stream::AppendServed(hello, {monitors_.line_, monitors_.protocol_});
        client_->write(hello);
        connect(client_, &QLocalSocket::readyRead, this, &Client::ReadConsole);
        monitors_.bridge_.Observe(TrafficDetail::Every, this, &Client::Send);
        // Lines that came right behind the attach request are already buffered and may raise no
        // further readyRead.
        ReadConsole();
    }
    ~Client() override { --monitors_.count_; }

private:
    void Send(const TrafficBatch& batch)
    {
        // After an abort the socket lives on until deleteLater runs, and batches can still arrive.
        if (client_->state() != QLocalSocket::ConnectedState)
            return;
        // Checked before the new batch is added, so the backlog can pass the bound by one batch.
        if (client_->bytesToWrite() > kMaxBehindBytes) {
            monitors_.report_(QStringLiteral("An attached monitor fell more than %1 MiB behind and was dropped; "
                                             "the bridge runs on. Attach again to go on watching.")
                                  .arg(kMaxBehindBytes / (1024 * 1024)));
            // Drops the backlog at once; a graceful disconnect would wait for it to be written.
            client_->abort();
            client_->deleteLater();
            return;
        }
        frame_.resize(0);
        monitor_stream::AppendBatch(frame_, batch);
        client_->write(frame_);
    }

    // Each line "console HEX" is a command for the device.
    void ReadConsole()
    {
        while (client_->canReadLine()) {
            const QByteArray line = client_->readLine(kMaxConsoleLine).trimmed();
            // "console 0d" sends the single byte 0x0D. Other lines, and "console" with nothing
            // after it, are passed over.
            if (line.startsWith("console "))
                monitors_.bridge_.SendFromConsole(QByteArray::fromHex(line.sliced(8)));
        }
        // What is left has no line end yet; past 131136 bytes the client is cut off instead of
        // being buffered further.
        if (client_->bytesAvailable() > kMaxConsoleLine) {
            client_->abort();
            client_->deleteLater();
        }
    }

    AttachedMonitors& monitors_;
    QLocalSocket* client_;
    QByteArray frame_;  // kept for its capacity
};

AttachedMonitors::AttachedMonitors(BridgeThread& bridge, LineSettings line, QString protocol,
                                   std::function<void(const QString&)> report, QObject* parent)
    : QObject(parent), bridge_(bridge), line_(std::move(line)), protocol_(std::move(protocol)),
      report_(std::move(report))
{
}

void AttachedMonitors::Take(QLocalSocket* client)
{
    if (count_ >= kMaxMonitors) {
        QByteArray refusal;
        monitor_stream::AppendRefusal(refusal,
                                      QStringLiteral("%1 monitors are attached already, as many as it serves; "
                                                     "close one and try again.")
                                          .arg(kMaxMonitors));
        client->write(refusal);
        // Closes only after the refusal has been written out.
        client->disconnectFromServer();
        return;
    }
    new Client(*this, client);
}

}  // namespace quillon
