/*
 * Prints the instances that browsing through Avahi finds on the local network, once or as a list
 * kept up to date. RunBrowse wires the browser's signals to a roster and lets the event loop run;
 * AnnouncedInstances stands between the two and folds several services into one roster entry.
 * Until the first listing, findings just fill the roster; afterwards, under --watch, a reported
 * change prints the list again. The first listing comes when the browser says it has listed or
 * when the deadline runs out, whichever is first.
 */
#include "shell/clients/browse_command.h"

#include "fleet/fleet_roster.h"
#include "fleet/mdns_browser.h"
#include "fleet/mdns_records.h"
#include "platform/quit_on_signals.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QTimer>

#include <cstdio>
#include <map>
#include <set>
#include <unistd.h>

namespace quillon {

namespace {

// Names the daemon has not heard of yet take this long to come from the
// network once asked for.
constexpr int kListDeadlineMs = 3000;

// Each instance is announced by several services (a port each, on each
// interface and family): it is online while any of them is.
class AnnouncedInstances {
public:
    explicit AnnouncedInstances(FleetRoster& roster) : roster_(roster) {}

    // Records a service with its status and tells whether the list has changed. A service seen
    // before under another name is first taken from that name, so that the old instance can leave
    // if this was its last service.
    bool Found(const QString& service, const QJsonObject& status)
    {
        const QString name = status.value("name").toString();
        const auto known = instanceOf_.find(service);
        bool changed = false;
        if (known != instanceOf_.end() && known->second != name)
            changed = Lost(service);
        instanceOf_[service] = name;
        services_[name].insert(service);
        // Put stands first so that it runs even when changed is already true; the other way round,
        // || would skip it and the new status would be lost.
        return roster_.Put(name, status) || changed;
    }

    // Takes one service away and tells whether the roster changed. With services A and B under one
    // name, losing A gives false and the instance stays online; losing B then empties the set and
    // Leave is called. An unknown service changes nothing.
    bool Lost(const QString& service)
    {
        const auto known = instanceOf_.find(service);
        if (known == instanceOf_.end())
            return false;
        // Copied out, as erasing the entry destroys the string it holds.
        const QString name = known->second;
        instanceOf_.erase(known);
        std::set<QString>& services = services_[name];
        services.erase(service);
        return services.empty() && roster_.Leave(name, QDateTime::currentDateTimeUtc());
    }

private:
    FleetRoster& roster_;
    std::map<QString, QString> instanceOf_;
    std::map<QString, std::set<QString>> services_;
};

}  // namespace

int RunBrowse(int& argc, char** argv, const StartOptions& options)
{
    QCoreApplication application(argc, argv);
    const QuitOnSignals quit([&application] { application.quit(); });
    FleetRoster roster;
    AnnouncedInstances instances(roster);
    QStringList types {QString::fromLatin1(kDatagramType), QString::fromLatin1(kStreamType),
                       QString::fromLatin1(kModbusTcpType)};
    if (!options.mdns.tcpType.isEmpty() && !types.contains(options.mdns.tcpType))
        types.append(options.mdns.tcpType);
    MdnsBrowser browser(types);
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    bool listed = false;

    const auto print = [&] {
        if (options.json) {
            QJsonObject list = roster.Json();
            list.remove("prefix");
            std::fputs(QJsonDocument(list).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
        } else {
            // The escape codes clear a terminal so that the new list takes the old one's place; in
            // a file or pipe a blank line after each list parts them instead.
            if (options.watch && terminal)
                std::fputs("\x1b[H\x1b[2J", stdout);
            if (options.watch)
                std::printf("announced on the local network, %s\n",
                            qUtf8Printable(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"))));
            std::fputs(roster.Empty() ? "no instance is announced on the local network\n"
                                      : qUtf8Printable(roster.Text(QDateTime::currentDateTime())),
                       stdout);
            if (options.watch && !terminal)
                std::fputs("\n", stdout);
        }
        // Output to a pipe or file is buffered in blocks; without the flush, a reader of --watch
        // would wait for the buffer to fill.
        std::fflush(stdout);
    };
    const auto list = [&] {
        // Reached from both the deadline and the listed signal; the flag lets the first one
        // through.
        if (listed)
            return;
        listed = true;
        print();
        if (!options.watch)
            application.exit(0);
    };
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &application, list);
    QObject::connect(&browser, &MdnsBrowser::listed, &application, list);
    QObject::connect(&browser, &MdnsBrowser::found, &application,
                     [&](const QString& service, const QJsonObject& status) {
                         if (instances.Found(service, status) && listed && options.watch)
                             print();
                     });
    QObject::connect(&browser, &MdnsBrowser::lost, &application, [&](const QString& service) {
        if (instances.Lost(service) && listed && options.watch)
            print();
    });
    QObject::connect(&browser, &MdnsBrowser::waiting, &application, [&] {
        std::fprintf(stderr,
                     "Quillon: no Avahi daemon is running on this machine: --browse finds bridges through "
                     "it (apt install avahi-daemon).\n");
        if (!options.watch)
            application.exit(1);
    });
    QObject::connect(&browser, &MdnsBrowser::failed, &application, [&](const QString& why) {
        std::fprintf(stderr, "Quillon: browsing stopped: %s.\n", qUtf8Printable(why));
        if (!options.watch)
            application.exit(1);
    });
    // Ends the program under --watch too, unlike the two handlers above.
    QObject::connect(&browser, &MdnsBrowser::unreachable, &application, [&](const QString& why) {
        std::fprintf(stderr,
                     "Quillon: could not reach the system's bus for Avahi (%s): --browse finds bridges through "
                     "the Avahi daemon.\n",
                     qUtf8Printable(why));
        application.exit(1);
    });
    if (const QString problem = browser.Start(); !problem.isEmpty()) {
        std::fprintf(stderr, "Quillon: %s.\n", qUtf8Printable(problem));
        return 1;
    }
    deadline.start(kListDeadlineMs);
    return application.exec();
}

}  // namespace quillon
