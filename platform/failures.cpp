/*
 * Stores a failure's texts; utf8_ is converted from message_, which must therefore be declared
 * before it.
 */
#include "platform/failures.h"

#include <utility>

namespace quillon {

Exception::Exception(QString message, QString option)
    : message_(std::move(message)), option_(std::move(option)), utf8_(message_.toUtf8())
{
}

}  // namespace quillon
