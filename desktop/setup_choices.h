#pragma once

#include "platform/line_settings.h"

#include <QStringList>

namespace quillon {

// The entries of the Setup dialog's lists, in the order shown. "Custom"
// heads the baud rates and ends the flow controls: it keeps what is set.
QStringList BaudRateEntries();
QStringList DataBitsEntries();
QStringList StopBitsEntries();
QStringList ParityEntries();
QStringList FlowControlEntries();

// What is picked in each list, as an index into its entries (-1: nothing).
struct SetupChoices {
    int port = -1;
    int baudRate = 0;
    int dataBits = 0;
    int stopBits = 0;
    int parity = 0;
    int flowControl = 0;

    bool operator==(const SetupChoices&) const = default;
};

// The entries the lists open on for `settings`.
SetupChoices ChoicesFor(const LineSettings& settings, const QStringList& ports);

// `settings` changed as "OK" with `choices` changes them.
LineSettings ApplyChoices(LineSettings settings, const SetupChoices& choices, const QStringList& ports);

}  // namespace quillon
