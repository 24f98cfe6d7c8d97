#pragma once

#include "forwarding/datagram_endpoint.h"
#include "forwarding/forwarding_state.h"
#include "forwarding/forwarding_view.h"
#include "forwarding/serial_link.h"

#include <QString>

namespace quillon {

// The bridge itself: commands from the network to the device, answers from
// the device back to the controller that sent the latest command.
class Forwarding {
public:
    Forwarding(SerialLink& serial, DatagramEndpoint& endpoint, ForwardingView& view);

    // One datagram of `NumberBytes` bytes has arrived from FromIP:Port.
    void NMUDP1DataReceived(int NumberBytes, const QString& FromIP, int Port);

    // `Count` bytes are waiting on the serial line.
    void ComPort1RxChar(int Count);

    const ForwardingState& State() const { return state_; }

private:
    void CollectAnswerBytes(QByteArrayView bytes);
    void SendAnswer();

    SerialLink& serial_;
    DatagramEndpoint& endpoint_;
    ForwardingView& view_;
    ForwardingState state_;
};

}  // namespace quillon
