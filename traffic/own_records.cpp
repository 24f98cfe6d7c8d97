/*
 * Tells from a file's first bytes whether it is one of the program's own records; a start too
 * short to judge is not.
 */
#include "traffic/own_records.h"

#include <QtEndian>

#include <algorithm>

namespace quillon {

bool IsOwnTrafficLog(QByteArrayView start)
{
    // 'd' stands for a digit.
    static constexpr QByteArrayView kPattern = "dddd-dd-dd dd:dd:dd.dddddd\t";
    if (start.size() < kPattern.size())
        return false;
    for (qsizetype i = 0; i < kPattern.size(); ++i) {
        // Digits are not checked for range: a month of 99 fits.
        const bool fits = kPattern[i] == 'd' ? start[i] >= '0' && start[i] <= '9' : start[i] == kPattern[i];
        if (!fits)
            return false;
    }
    return true;
}

bool IsOwnCapture(QByteArrayView start)
{
    static constexpr QByteArrayView kSectionHeader = "\x0a\x0d\x0d\x0a";
    if (start.size() < 12 || !start.startsWith(kSectionHeader))
        return false;
    const auto length = qsizetype(qFromLittleEndian<quint32>(start.data() + 4));
    // The search stays within the header block, so the name turning up in later packets does not
    // count.
    return start.first(std::min(length, start.size())).contains("Quillon ");
}

}  // namespace quillon
