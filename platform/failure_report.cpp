#include "platform/failure_report.h"

#include "forwarding/failures.h"

#include <QtGlobal>

#include <exception>
#include <utility>

namespace quillon {

namespace {

FailureHandler& InstalledHandler()
{
    static FailureHandler handler;
    return handler;
}

}  // namespace

void SetFailureHandler(FailureHandler handler)
{
    InstalledHandler() = std::move(handler);
}

void ReportFailure(const QString& message)
{
    if (InstalledHandler())
        InstalledHandler()(message);
    else
        qWarning("%s", qUtf8Printable(message));
}

void RunGuarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const Exception& failure) {
        ReportFailure(failure.Message());
    } catch (const std::exception& failure) {
        ReportFailure(QString::fromLocal8Bit(failure.what()));
    } catch (...) {
        ReportFailure(QString());
    }
}

}  // namespace quillon
