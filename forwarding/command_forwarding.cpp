#include "forwarding/command_text.h"
#include "forwarding/forwarding.h"

namespace quillon {

Forwarding::Forwarding(SerialLink& serial, DatagramEndpoint& endpoint, ForwardingView& view)
    : serial_(serial), endpoint_(endpoint), view_(view)
{
}

void Forwarding::NMUDP1DataReceived(int NumberBytes, const QString& FromIP, int Port)
{
    QByteArray buffer(NumberBytes, Qt::Uninitialized);
    const int length = endpoint_.ReadDatagram(buffer.data(), NumberBytes);
    buffer.truncate(length);

    // The sender becomes the destination before anything can be answered,
    // so each answer goes to the controller that asked for it.
    state_.PeerHost = FromIP;
    state_.PeerPort = Port;
    endpoint_.SetRemote(state_.PeerHost, state_.PeerPort);

    const QByteArrayView command = CommandText(buffer);
    view_.ShowCommand(command.toByteArray());
    serial_.Write(buffer.constData(), static_cast<int>(command.size()));
}

}  // namespace quillon
