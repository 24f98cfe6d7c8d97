/*
 * Rethrows the exception being handled to find its type; Exception is caught before its base
 * std::exception, and unknown types give an empty text.
 */
#include "platform/failure_report.h"

#include "forwarding/failures.h"

#include <exception>

namespace quillon {

QString CurrentFailureMessage()
{
    try {
        throw;
    } catch (const Exception& failure) {
        return failure.Message();
    } catch (const std::exception& failure) {
        return QString::fromLocal8Bit(failure.what());
    } catch (...) {
        return QString();
    }
}

}  // namespace quillon
