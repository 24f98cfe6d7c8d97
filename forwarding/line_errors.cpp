/*
 * Turns grown error counts into line-state bits; a count that is zero or went down sets no bit.
 */
#include "forwarding/line_errors.h"

#include "forwarding/com_port_option.h"

namespace quillon {

quint8 LineStateBits(const LineErrors& grown)
{
    using namespace com_port;
    return quint8((grown.overruns > 0 ? kLineOverrun : 0) | (grown.parity > 0 ? kLineParityError : 0)
                  | (grown.framing > 0 ? kLineFramingError : 0) | (grown.breaks > 0 ? kLineBreak : 0));
}

}  // namespace quillon
