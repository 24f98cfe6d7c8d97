#pragma once

#include <QByteArrayView>

#include <chrono>
#include <memory>

namespace quillon {

// Tells the service manager how the service stands, over the socket it
// names in NOTIFY_SOCKET: "READY=1", "STATUS=...", "WATCHDOG=1". A handful
// of lines of socket code rather than libsystemd: the protocol is one
// datagram of text, and the program then needs nothing more installed.
class ServiceNotifier {
public:
    // The notifier the environment asks for; none when the program was not
    // started by a service manager that listens.
    static std::unique_ptr<ServiceNotifier> FromEnvironment();
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // Sends one message; from any thread. A manager that is gone is not the
    // bridge's concern, so failures are ignored.
    void Send(QByteArrayView message) const;
    // How often the manager wants "WATCHDOG=1" (half its WATCHDOG_USEC);
    // zero when it does not watch this process.
    std::chrono::microseconds WatchdogInterval() const { return watchdogInterval_; }

private:
    ServiceNotifier(int socket, std::chrono::microseconds watchdogInterval);

    int socket_;
    std::chrono::microseconds watchdogInterval_;
};

}  // namespace quillon
