/*
 * Keeps a failure's text twice, so what() needs no conversion.
 */
#include "forwarding/failures.h"

#include <utility>

namespace quillon {

// message_ must stay declared before utf8_, which is made from it.
Exception::Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8())
{
}

}  // namespace quillon
