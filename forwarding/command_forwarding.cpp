#include "forwarding/command_text.h"
#include "forwarding/forwarding.h"

namespace quillon {

Forwarding::Forwarding(SerialLink& serial, DatagramEndpoint& endpoint, ForwardingEvents& events)
    : serial_(serial), endpoint_(endpoint), events_(events)
{
}

// The sender becomes the destination before anything can be answered, so
// each answer goes to the controller that asked for it; a datagram that
// carries no command still moves it.
void Forwarding::ForwardCommand(const QByteArray& datagram, const Peer& from)
{
    if (!allowed_.Admits(from.address)) {
        events_.DatagramRefused(from);
        return;
    }
    state_.Destination = from;
    events_.DatagramReceived(from, datagram);
    const QByteArrayView command = CommandText(datagram);
    serial_.Write(command);
    if (!command.isEmpty())
        events_.CommandWritten(command);
}

}  // namespace quillon
