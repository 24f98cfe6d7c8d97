#pragma once

#include "fleet/mqtt_client.h"
#include "shell/start/start_options.h"
#include "shell/start/tls_files.h"
#include "shell/start/web_users.h"

#include <QHostAddress>
#include <QString>

#include <optional>

namespace quillon {

// What a start will do, worked out once before anything is bound or
// opened, and handed whole to the instance that runs it.
struct StartPlan {
    StartOptions options;
    // The line asked for, a USB adapter by its stable name.
    LineSettings line;
    // The instance's name, and whether it shows one at all (a plain start's
    // status stays as it always was); this machine's name beside it.
    QString name;
    bool namesItself = false;
    QString host;
    // The TLS files, read.
    TlsSetup tls;
    // The broker to join; none without --mqtt.
    std::optional<MqttSettings> broker;
    // Where /metrics is served (port 0: nowhere).
    QHostAddress metricsAddress;
    // Who may sign in to the console; none without --web-users.
    std::optional<WebUsers> webUsers;
};

struct PlannedStart {
    StartPlan plan;
    // Why the start cannot go ahead, in one line; empty when it can.
    QString error;
};

// The plan for `options`, or why it cannot be followed: a path that cannot
// be used, TLS files that cannot be. Needs the application to exist: Qt's
// TLS lives in a plugin it loads.
PlannedStart PlanStart(StartOptions options);

}  // namespace quillon
