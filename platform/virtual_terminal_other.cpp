/*
 * Stands in for the pseudo-terminal where there is none: Make hands back no terminal and
 * LinkProblem's text, which is never empty, so the remaining methods get no object to act on.
 */
#include "platform/virtual_terminal.h"

namespace quillon {

QString VirtualTerminal::LinkProblem(const QString&)
{
    return QStringLiteral("a virtual port needs Linux's pseudo-terminals, which this system does not have");
}

VirtualTerminal::Made VirtualTerminal::Make(const QString& link, const LineSettings&)
{
    return {.terminal = nullptr, .error = LinkProblem(link), .warning = {}};
}

VirtualTerminal::~VirtualTerminal() = default;

LineSettings VirtualTerminal::Settings() const
{
    return {};
}

void VirtualTerminal::Write(QByteArrayView)
{
}

void VirtualTerminal::PauseReading(bool)
{
}

}  // namespace quillon
