/*
 * Turns line settings into list indexes and back. The form tables supply both the texts shown and
 * the values stored, so row i of a list is form i, and the extra "Custom" rows stand for keeping a
 * value. ChoicesFor and ApplyChoices must be given the same ports in the same order, as a port is
 * known only by its row.
 */
#include "desktop/setup_choices.h"

namespace quillon {

namespace {

constexpr int kCustomBaudRate = 0;
// The custom rate stays at this unless the settings already hold a rate
// that no entry lists.
constexpr qint32 kDefaultCustomRate = 9600;

// A value that no form holds gives 0, the first entry, not -1.
template <typename Value>
int IndexOf(TextForms<Value> forms, Value value)
{
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (forms[i].first == value)
            return int(i);
    }
    return 0;
}

}  // namespace

QStringList BaudRateEntries()
{
    return {"Custom", "110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
            "14400",  "19200", "38400", "56000", "57600", "115200", "128000", "256000"};
}

QStringList DataBitsEntries()
{
    return Texts(DataBitsForms());
}

QStringList StopBitsEntries()
{
    return Texts(StopBitsForms());
}

QStringList ParityEntries()
{
    return Texts(ParityForms());
}

QStringList FlowControlEntries()
{
    return Texts(FlowControlForms()) << QStringLiteral("Custom");
}

SetupChoices ChoicesFor(const LineSettings& settings, const QStringList& ports)
{
    SetupChoices choices;
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (ports[i].compare(settings.port, Qt::CaseInsensitive) == 0) {
            choices.port = int(i);
            break;
        }
    }
    // An unlisted rate makes indexOf give -1, which is raised to 0, "Custom": 9600 opens on row 7,
    // 250000 on row 0.
    choices.baudRate = std::max(int(BaudRateEntries().indexOf(QString::number(settings.baudRate))), kCustomBaudRate);
    choices.dataBits = IndexOf(DataBitsForms(), settings.dataBits);
    choices.stopBits = IndexOf(StopBitsForms(), settings.stopBits);
    choices.parity = IndexOf(ParityForms(), settings.parity);
    choices.flowControl = IndexOf(FlowControlForms(), settings.flowControl);
    return choices;
}

LineSettings ApplyChoices(LineSettings settings, const SetupChoices& choices, const QStringList& ports)
{
    settings.port = choices.port >= 0 && choices.port < ports.size() ? ports[choices.port] : QString();
    if (choices.baudRate != kCustomBaudRate)
        settings.baudRate = BaudRateEntries().at(choices.baudRate).toInt();
    else if (BaudRateEntries().contains(QString::number(settings.baudRate)))
        settings.baudRate = kDefaultCustomRate;
    // These three indexes are used unchecked, so each must name an entry; -1 would read outside
    // the table.
    settings.dataBits = DataBitsForms()[std::size_t(choices.dataBits)].first;
    settings.stopBits = StopBitsForms()[std::size_t(choices.stopBits)].first;
    settings.parity = ParityForms()[std::size_t(choices.parity)].first;
    // "Custom" sits one past the last form, so its index equals size() and the flow control
    // already in `settings` stays.
    if (std::size_t(choices.flowControl) < FlowControlForms().size())
        settings.flowControl = FlowControlForms()[std::size_t(choices.flowControl)].first;
    return settings;
}

}  // namespace quillon
