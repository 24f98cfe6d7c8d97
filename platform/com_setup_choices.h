#pragma once

#include "platform/line_settings.h"

#include <QStringList>

namespace quillon {

// The entries of the serial setup dialog's lists, in the order shown.
QStringList BaudRateEntries();
QStringList DataBitsEntries();
QStringList StopBitsEntries();
QStringList ParityEntries();
QStringList FlowControlEntries();

enum FlowControlEntry { kFlowHardware, kFlowSoftware, kFlowNone, kFlowCustom };

// The flags a flow-control preset sets; kFlowCustom leaves them as they are.
void ApplyFlowPreset(TComFlowControl& flow, int preset);

// What is picked in each list, as an index into its entries (-1: nothing).
struct ComSetupChoices {
    int port = -1;
    int baudRate = 0;
    int dataBits = 0;
    int stopBits = 0;
    int parity = 0;
    int flowControl = kFlowCustom;

    bool operator==(const ComSetupChoices&) const = default;
};

// The entries the lists open on for `settings`.
ComSetupChoices ChoicesFor(const LineSettings& settings, const QStringList& ports);

// `settings` changed as "OK" with `choices` changes them.
LineSettings ApplyChoices(LineSettings settings, const ComSetupChoices& choices, const QStringList& ports);

}  // namespace quillon
