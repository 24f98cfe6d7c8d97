/*
 * Passes the bridge's traffic to monitors on local sockets and their console lines back to the
 * device. Take refuses a client or gives it a Viewer, which greets it, then observes the bridge.
 * The Viewer is its socket's child and goes with it; count_ follows its constructor and
 * destructor, so the AttachedViewers must still exist then.
 */
#include "shell/attached_viewers.h"

#include "traffic/viewer_stream.h"

#include <QLocalSocket>

namespace quillon {

namespace {

// "console " and the command in hex: the longest datagram a controller can
// send, and room to spare.
constexpr qint64 kMaxConsoleLine = 2 * 65536 + 64;

}  // namespace

class AttachedViewers::Viewer : public QObject {
public:
    Viewer(AttachedViewers& viewers, QLocalSocket* client) : QObject(client), viewers_(viewers), client_(client)
    {
        ++viewers_.count_;
        QByteArray hello;
        viewer_stream::AppendServed(hello, {viewers_.line_, viewers_.protocol_});
        client_->write(hello);
        connect(client_, &QLocalSocket::readyRead, this, &Viewer::ReadConsole);
        viewers_.bridge_.Observe(TrafficDetail::Every, this, &Viewer::Send);
        // Lines that came before the connection above raise no new signal, so they are read now.
        ReadConsole();
    }
    ~Viewer() override { --viewers_.count_; }

private:
    void Send(const TrafficBatch& batch)
    {
        // After abort() batches may still come until deleteLater() takes effect.
        if (client_->state() != QLocalSocket::ConnectedState)
            return;
        if (client_->bytesToWrite() > kMaxBehindBytes) {
            viewers_.report_(QStringLiteral("An attached monitor fell more than %1 MiB behind and was dropped; "
                                            "the bridge runs on. Attach again to go on watching.")
                                 .arg(kMaxBehindBytes / (1024 * 1024)));
            client_->abort();
            client_->deleteLater();
            return;
        }
        frame_.resize(0);
        viewer_stream::AppendBatch(frame_, batch);
        client_->write(frame_);
    }

    // Each line "console HEX" is a command for the device.
    void ReadConsole()
    {
        while (client_->canReadLine()) {
            // "console 0aff" sends the bytes 0a ff; a bare "console " loses its space to trimmed()
            // and is passed over.
            const QByteArray line = client_->readLine(kMaxConsoleLine).trimmed();
            if (line.startsWith("console "))
                viewers_.bridge_.SendFromConsole(QByteArray::fromHex(line.sliced(8)));
        }
        // What is left has no line end: past 131136 bytes the client is dropped, so that it cannot
        // fill memory.
        if (client_->bytesAvailable() > kMaxConsoleLine) {
            client_->abort();
            client_->deleteLater();
        }
    }

    AttachedViewers& viewers_;
    QLocalSocket* client_;
    QByteArray frame_;  // kept for its capacity
};

AttachedViewers::AttachedViewers(BridgeThread& bridge, LineSettings line, QString protocol,
                                 std::function<void(const QString&)> report, QObject* parent)
    : QObject(parent), bridge_(bridge), line_(std::move(line)), protocol_(std::move(protocol)),
      report_(std::move(report))
{
}

void AttachedViewers::Take(QLocalSocket* client)
{
    if (count_ >= kMaxViewers) {
        QByteArray refusal;
        viewer_stream::AppendRefusal(refusal,
                                     QStringLiteral("%1 monitors are attached already, as many as it serves; "
                                                    "close one and try again.")
                                         .arg(kMaxViewers));
        client->write(refusal);
        // Closes only once the refusal is written out, where abort() would discard it.
        client->disconnectFromServer();
        return;
    }
    new Viewer(*this, client);
}

}  // namespace quillon
