#include "forwarding/dialects.h"

#include <array>

namespace quillon {

namespace dialect {
const Dialect& Bang();
const Dialect& Lines();
const Dialect& Raw();
const Dialect& ModbusRtu();
const Dialect& ModbusUdp();
}  // namespace dialect

namespace {

// A dialect under its own name, or under another that also names it.
std::pair<const Dialect*, const char*> Row(const Dialect& dialect, const char* name = nullptr)
{
    return {&dialect, name ? name : dialect.name};
}

}  // namespace

TextForms<const Dialect*> DialectForms()
{
    // One row a dialect.
    // clang-format off
    static const std::array kForms {
        Row(dialect::Bang()),
        Row(dialect::Lines()),
        Row(dialect::Raw()),
        Row(dialect::ModbusRtu()),
        Row(dialect::ModbusUdp()),
        Row(dialect::ModbusUdp(), "modbus-tcp"),
    };
    // clang-format on
    return kForms;
}

const Dialect& BangDialect()
{
    return dialect::Bang();
}

Framing FramingOn(const Dialect& dialect, int baudRate, int bitsPerCharacter)
{
    Framing framing = dialect.framing;
    if (dialect.gapIsSilentInterval)
        framing.answerGap = SilentInterval(baudRate, bitsPerCharacter);
    return framing;
}

}  // namespace quillon
