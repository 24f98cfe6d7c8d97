/*
 * Translates between line settings and the list indexes of the setup dialog. ChoicesFor finds the
 * entries to open on and ApplyChoices writes the picked ones back into a copy of the settings.
 * Flow control has no enumerator of its own, so it is recognised by trying the presets that
 * ApplyFlowPreset can set.
 */
#include "platform/com_setup_choices.h"

namespace quillon {

// DTR and DSR flow are never touched by the dialog.
void ApplyFlowPreset(TComFlowControl& flow, int preset)
{
    switch (preset) {
    case kFlowHardware:
        flow.ControlRTS = TRTSFlowControl::rtsHandshake;
        flow.OutCTSFlow = true;
        flow.XonXoffIn = flow.XonXoffOut = false;
        break;
    case kFlowSoftware:
        flow.ControlRTS = TRTSFlowControl::rtsDisable;
        flow.OutCTSFlow = false;
        flow.XonXoffIn = flow.XonXoffOut = true;
        break;
    case kFlowNone:
        flow.ControlRTS = TRTSFlowControl::rtsDisable;
        flow.OutCTSFlow = false;
        flow.XonXoffIn = flow.XonXoffOut = false;
        break;
    default:
        break;
    }
}

namespace {

int MatchingPreset(const TComFlowControl& flow)
{
    // A preset matches when applying it to a copy changes nothing, so flags no preset touches
    // cannot prevent a match. With XON/XOFF and CTS flow off, rtsDisable gives kFlowNone, but
    // rtsEnable fits no preset and gives kFlowCustom.
    for (int preset : {kFlowHardware, kFlowSoftware, kFlowNone}) {
        TComFlowControl candidate = flow;
        ApplyFlowPreset(candidate, preset);
        if (candidate == flow)
            return preset;
    }
    return kFlowCustom;
}

}  // namespace

QStringList BaudRateEntries()
{
    return {"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400",
            "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
}

QStringList DataBitsEntries()
{
    return {"5", "6", "7", "8"};
}

QStringList StopBitsEntries()
{
    return {"1", "1.5", "2"};
}

QStringList ParityEntries()
{
    return {"None", "Odd", "Even", "Mark", "Space"};
}

QStringList FlowControlEntries()
{
    return {"Hardware", "Software", "None", "Custom"};
}

// The lists follow the order of the enumerations, so an entry's index is
// the enumerator's value.
ComSetupChoices ChoicesFor(const LineSettings& settings, const QStringList& ports)
{
    ComSetupChoices choices;
    // The first match wins; a port missing from the list leaves the index at -1.
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (ports[i].compare(settings.Port, Qt::CaseInsensitive) == 0) {
            choices.port = int(i);
            break;
        }
    }
    choices.baudRate = int(settings.BaudRate);
    choices.dataBits = int(settings.DataBits);
    choices.stopBits = int(settings.StopBits);
    choices.parity = int(settings.Parity);
    choices.flowControl = MatchingPreset(settings.FlowControl);
    return choices;
}

LineSettings ApplyChoices(LineSettings settings, const ComSetupChoices& choices, const QStringList& ports)
{
    // An index outside the list, -1 included, gives an empty port name.
    settings.Port = choices.port >= 0 && choices.port < ports.size() ? ports[choices.port] : QString();
    settings.BaudRate = TBaudRate(choices.baudRate);
    settings.DataBits = TDataBits(choices.dataBits);
    settings.StopBits = TStopBits(choices.stopBits);
    settings.Parity = TParityBits(choices.parity);
    // kFlowCustom changes nothing here, so flags that fit no preset survive the dialog.
    ApplyFlowPreset(settings.FlowControl, choices.flowControl);
    return settings;
}

}  // namespace quillon
