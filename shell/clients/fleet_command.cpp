/*
 * Lists, watches or forgets instances by the status messages they leave on an MQTT broker. Client
 * signals and two timers drive one event loop: one timer limits the wait for the first connection,
 * the other is put off by arriving statuses until the list is whole. Messages gather in the
 * roster; then it is printed, or one name in it is forgotten, and the program exits unless it
 * watches.
 */
#include "shell/clients/fleet_command.h"

#include "fleet/fleet_roster.h"
#include "fleet/mqtt_client.h"
#include "platform/quit_on_signals.h"
#include "shell/start/broker_options.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace quillon {

namespace {

// The broker sends what it retains at once after the subscription: once
// this long has passed without another, the list is whole.
constexpr int kQuietMs = 500;
// The time allowed for the first connection, with --watch too. The message divides it by 1000
// (10000 gives "within 10 s"), so keep it in whole seconds.
constexpr int kReachDeadlineMs = 10000;

// The broker forgets a retained message when an empty one takes its place.
// The empty one goes before the client's goodbye, on the same connection.
int Forget(MqttClient& client, const FleetRoster& roster, const StartOptions& options)
{
    const QString& name = options.forget;
    const QString where = client.Settings().broker.ToString();
    if (!roster.Has(name)) {
        std::fprintf(stderr, "Quillon: no instance %s has a status on %s; --fleet lists those that do.\n",
                     qUtf8Printable(name), qUtf8Printable(where));
        return 1;
    }
    if (roster.Online(name)) {
        std::fprintf(stderr,
                     "Quillon: %s is online; it would publish its status again. Stop it first, then forget it.\n",
                     qUtf8Printable(name));
        return 1;
    }
    // Must keep the shape RunFleet subscribes to: topic "plant" and name "press1" give
    // plant/press1/status.
    const QByteArray topic = options.broker.topic.toUtf8() + '/' + name.toUtf8() + "/status";
    if (client.Publish({.topic = topic, .payload = {}, .retained = true, .qos = 1}) != MqttClient::Handed::Taken) {
        std::fprintf(stderr, "Quillon: %s could not be forgotten: the broker was lost; try again.\n",
                     qUtf8Printable(name));
        return 1;
    }
    std::printf("%s forgotten on %s\n", qUtf8Printable(name), qUtf8Printable(where));
    return 0;
}

}  // namespace

int RunFleet(int& argc, char** argv, const StartOptions& options)
{
    QCoreApplication application(argc, argv);
    const QuitOnSignals quit([&application] { application.quit(); });
    MqttClient client(BrokerSettings(options.broker, options.fleet, {}));
    FleetRoster roster(options.broker.topic.toUtf8());
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    QString lastWhy;

    const auto print = [&] {
        if (options.json) {
            std::fputs(QJsonDocument(roster.Json()).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
        } else {
            // Moves the cursor home and clears the screen, so each list replaces the last; a pipe
            // or file gets a blank line between lists instead.
            if (options.watch && terminal)
                std::fputs("\x1b[H\x1b[2J", stdout);
            if (options.watch)
                std::printf("%s, %s\n", qUtf8Printable(client.Settings().broker.ToString()),
                            qUtf8Printable(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"))));
            std::fputs(roster.Empty() ? "no instance has a status on this broker\n"
                                      : qUtf8Printable(roster.Text(QDateTime::currentDateTime())),
                       stdout);
            if (options.watch && !terminal)
                std::fputs("\n", stdout);
        }
        // Output to a pipe is block buffered, so a watching reader would otherwise see nothing
        // until the buffer fills.
        std::fflush(stdout);
    };

    // Starting a running timer begins its wait anew: connected at 0 ms with statuses at 300 and
    // 700 ms, it fires at 1200 ms. Forgetting waits for this too, as a name missing from the
    // roster earlier may still arrive.
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(kQuietMs);
    bool listed = false;
    QObject::connect(&quiet, &QTimer::timeout, &application, [&] {
        listed = true;
        if (!options.forget.isEmpty()) {
            application.exit(Forget(client, roster, options));
            return;
        }
        print();
        if (!options.watch)
            application.exit(0);
    });
    // A list asked for once is not waited for when the broker says no at
    // once; --watch waits, as a broker restarting says no for a while.
    const auto giveUp = [&](const QString& within) {
        std::fprintf(stderr,
                     "Quillon: could not reach the broker at %s%s%s; check --fleet's address, and the broker's TLS "
                     "and credentials options.\n",
                     qUtf8Printable(client.Settings().broker.ToString()), qUtf8Printable(within),
                     qUtf8Printable(lastWhy.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(lastWhy)));
        application.exit(1);
    };
    QTimer reach;
    reach.setSingleShot(true);
    QObject::connect(&reach, &QTimer::timeout, &application, [&] {
        if (lastWhy.isEmpty() && client.Answering())
            lastWhy = QStringLiteral("the port took the connection, but nothing answered it as an MQTT broker would");
        giveUp(QStringLiteral(" within %1 s").arg(kReachDeadlineMs / 1000));
    });
    // With --watch the reason is only kept, for the deadline's message; otherwise the first
    // failure ends the run. Once connected, the deadline timer is inactive and a later failure no
    // longer does.
    for (const auto failed : {&MqttClient::notReached, &MqttClient::refused}) {
        QObject::connect(&client, failed, &application, [&](const QString& why) {
            lastWhy = why;
            if (!options.watch && reach.isActive()) {
                reach.stop();
                giveUp({});
            }
        });
    }
    QObject::connect(&client, &MqttClient::connected, &application, [&] {
        reach.stop();
        // Started here as well, so a broker without statuses still yields its empty list after 500
        // ms. A reconnect after the first list starts no new wait.
        if (!listed)
            quiet.start();
    });
    QObject::connect(&client, &MqttClient::disconnected, &application, [&](const QString& why) {
        lastWhy = why;
        if (options.watch && listed)
            std::fprintf(stderr, "Quillon: the broker was lost (%s); connecting again.\n", qUtf8Printable(why));
    });
    QObject::connect(&client, &MqttClient::messageArrived, &application, [&](const MqttMessage& message) {
        // A retained status may be old, so it is given no arrival time; a live one gets the
        // current time. A message that Take declines neither prolongs the wait nor redraws the
        // list.
        if (!roster.Take(message.topic, message.payload,
                         message.retained ? QDateTime() : QDateTime::currentDateTimeUtc()))
            return;
        if (!listed)
            quiet.start();
        else if (options.watch)
            print();
    });
    // The + stands for exactly one topic level, here the instance's name.
    client.Subscribe(options.broker.topic.toUtf8() + "/+/status", 1);
    if (const QString problem = client.Start(); !problem.isEmpty()) {
        std::fprintf(stderr, "Quillon: %s\n", qUtf8Printable(problem));
        return 1;
    }
    reach.start(kReachDeadlineMs);
    return application.exec();
}

}  // namespace quillon
