/*
 * Turns the options of a start into one plan, or into one line saying why there is none. The
 * checks that can refuse come first (paths, TLS files, users file), and the first problem ends the
 * work; what follows only derives values. The options come in by value, so they can be adjusted
 * here before they move into the plan.
 */
#include "shell/start/start_plan.h"

#include "platform/serial_port_names.h"
#include "platform/socket_address.h"
#include "shell/start/broker_options.h"
#include "shell/start/start_paths.h"

#include <QCoreApplication>
#include <QSysInfo>

namespace quillon {

PlannedStart PlanStart(StartOptions options)
{
    PlannedStart planned;
    if (const QString problem = StartPathProblem(options); !problem.isEmpty()) {
        planned.error = problem;
        return planned;
    }
    StartPlan& plan = planned.plan;
    plan.tls = ReadTlsFiles(options.tls.cert, options.tls.key, options.tls.clientCa);
    if (!plan.tls.error.isEmpty()) {
        planned.error = plan.tls.error;
        return planned;
    }
    // Without a users file the plan's users stay unset, which differs from a file holding only
    // comments: that gives a set but empty list.
    if (!options.web.users.isEmpty()) {
        WebUsers::Read read = WebUsers::FromFile(options.web.users);
        if (!read.error.isEmpty()) {
            planned.error = QStringLiteral("--web-users: %1").arg(read.error);
            return planned;
        }
        plan.webUsers = std::move(read.users);
    }
    plan.line = options.line.settings;
    if (options.line.portGiven)
        plan.line.port = StableName(plan.line.port);
    plan.name = InstanceName(options);
    plan.namesItself = NamesItself(options);
    plan.host = QSysInfo::machineHostName();
    if (!options.broker.url.isEmpty())
        plan.broker =
            BrokerSettings(options.broker, options.broker.url,
                           QStringLiteral("quillon-%1-%2").arg(plan.name).arg(QCoreApplication::applicationPid()));
    // Every address of both families is every IPv4 address where there is
    // no IPv6 to listen on, rather than a start that fails.
    if (options.listen.address == QHostAddress::AnyIPv6 && !Ipv6Available())
        options.listen.address = QHostAddress::AnyIPv4;
    // Comes after the fallback above, so that an inherited address is already the IPv4 one where
    // there is no IPv6.
    plan.metricsAddress = options.metrics.addressGiven ? options.metrics.address : options.listen.address;
    // Moved last, as the lines above still read the options.
    plan.options = std::move(options);
    return planned;
}

}  // namespace quillon
