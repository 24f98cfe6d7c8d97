#include "shell/bridge_start.h"

#include "platform/serial_port_names.h"

namespace quillon {

LineSettings RequestedLine(const StartOptions& options)
{
    LineSettings line = options.line;
    if (options.portGiven)
        line.port = StableName(line.port);
    return line;
}

int StartListening(BridgeThread& bridge, const StartOptions& options)
{
    const int bound = bridge.Listen(options.udpPort, options.listen);
    bridge.SetAllowed(options.allowed);
    if (const int reopenMs = qEnvironmentVariableIntValue("QUILLON_REOPEN_INTERVAL_MS"); reopenMs > 0)
        bridge.SetReopenInterval(reopenMs);
    if (options.oneAtATime)
        bridge.SetOneAtATime(options.answerTimeoutMs);
    return bound;
}

}  // namespace quillon
