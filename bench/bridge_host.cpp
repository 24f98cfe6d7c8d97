// The bridge alone, without a window, for the benchmark: it shows what the
// events cost with no observer and with one that takes every event in
// batches, as a traffic monitor would.
//
//   quillon-bridge-host --device PATH [--udp-port N] [--observe]
//
// Runs until it is killed.
#include "bridge/bridge_thread.h"
#include "platform/failures.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QString device;
    int udpPort = 7777;
    bool observe = false;
    bool understood = true;
    for (int i = 1; i < argc && understood; ++i) {
        const std::string_view name = argv[i];
        if (name == "--device" && i + 1 < argc)
            device = QString::fromLocal8Bit(argv[++i]);
        else if (name == "--udp-port" && i + 1 < argc)
            udpPort = std::atoi(argv[++i]);
        else if (name == "--observe")
            observe = true;
        else
            understood = false;
    }
    if (!understood || device.isEmpty()) {
        std::fprintf(stderr, "usage: quillon-bridge-host --device PATH [--udp-port N] [--observe]\n");
        return 2;
    }

    quillon::BridgeThread bridge;
    qint64 events = 0;
    if (observe) {
        bridge.Observe(quillon::TrafficDetail::Every, &application,
                       [&events](const quillon::TrafficBatch& batch) { events += batch.size(); });
    }
    try {
        quillon::BridgeConfig config {.udpPort = udpPort};
        config.line.port = device;
        bridge.Apply(config);
        bridge.OpenLine();
    } catch (const quillon::Exception& failure) {
        std::fprintf(stderr, "quillon-bridge-host: %s\n", failure.what());
        return 1;
    }
    return application.exec();
}
