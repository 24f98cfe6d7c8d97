#pragma once

#include "bridge/bridge_thread.h"
#include "fleet/broker_presence.h"
#include "fleet/mdns_announcer.h"
#include "shell/instance/control_socket.h"
#include "shell/instance/metrics_server.h"
#include "shell/web/web_console.h"
#include "shell/start/start_plan.h"
#include "traffic/batch_file.h"

#include <memory>
#include <vector>

namespace quillon {

// What a front end does at each step of a start, in the order the start
// takes them.
class StartSteps {
public:
    virtual ~StartSteps() = default;
    // Commands are forwarded from now on: datagrams at `boundPort`
    // (kNoPort: none), connections at `tcpPort` (kNoPort: none).
    virtual void Listening(int boundPort, int tcpPort) = 0;
    // The line may be chosen otherwise here (the Setup dialog).
    virtual void ChooseLine(LineSettings& line) = 0;
    // The recordings and the services run; `line` is opened next.
    virtual void Ready(const LineSettings& line) = 0;
    // The line could not be opened; it is tried again until it opens.
    virtual void LineNotOpened(const LineSettings& line, int systemError) = 0;
    // Something beside the bridge failed or stopped, and the bridge runs on.
    virtual void Failed(const QString& message) = 0;
    // Worth a line on standard error, no more: a monitor dropped for
    // falling behind.
    virtual void Told(const QString& note) = 0;
};

// One running instance: the bridge on its thread and every service the
// plan turns on beside it (the recordings, the broker's link, the metrics,
// the control socket). A front end holds it whole, from before the start
// until it ends, so no front end can keep only part of it; whatever a new
// service needs is started and ended here, the same for every front end.
class RunningInstance {
public:
    explicit RunningInstance(StartPlan plan);
    ~RunningInstance();
    RunningInstance(const RunningInstance&) = delete;
    RunningInstance& operator=(const RunningInstance&) = delete;

    // For observers of the bridge's events, which may join before the start.
    BridgeThread& Bridge() { return bridge_; }
    const StartPlan& Plan() const { return plan_; }
    // The line as started: the plan's, or the one chosen at ChooseLine.
    const LineSettings& Line() const { return line_; }

    // Starts the bridge as the plan asks, telling `steps` as it goes: the
    // config is applied and the ports bound (UdpBindError or TcpListenError
    // is thrown, and nothing else starts), the front end may choose the
    // line, the config for that line is applied, the services start, and
    // the line is opened. Failures of recordings reach `steps` on
    // `context`'s thread.
    void Start(StartSteps& steps, const QObject* context);
    // Reads the TLS files again (SIGHUP, a service manager's reload), those
    // of the TCP port and those of the broker, for connections made from
    // now on; those open stay as they are, and files that cannot be used
    // leave the ones in use. What came of it, a line for each.
    QStringList ReadFilesAgain();
    // Ends all event delivery, then every service, the recordings writing
    // the last events; `steps` hears nothing more.
    void Stop();

private:
    QString ReadTlsFilesAgain();
    void StartRecordings(const QObject* context, const std::function<void(const QString&)>& failed);
    void StartBroker(const std::function<void(const QString&)>& failed,
                     const std::function<void(const QString&)>& told);
    void StartMetrics(const std::function<void(const QString&)>& failed);
    void StartWeb(const std::function<void(const QString&)>& failed);
    void StartAnnouncer(const std::function<void(const QString&)>& told);
    void StartControl(const std::function<void(const QString&)>& failed,
                      const std::function<void(const QString&)>& told);

    StartPlan plan_;
    BridgeThread bridge_;
    LineSettings line_;
    int boundPort_ = kNoPort;
    int tcpPort_ = kNoPort;
    bool started_ = false;
    // What the status tells of where the instance listens; shared with the
    // broker's status, which is made on its own schedule.
    std::shared_ptr<ListeningOn> listening_;
    // Each written on a thread of its own until destroyed.
    std::vector<std::unique_ptr<BatchFileThread>> recordings_;
    std::unique_ptr<BrokerPresence> broker_;
    std::unique_ptr<MetricsServer> metrics_;
    std::unique_ptr<WebConsole> web_;
    std::unique_ptr<ControlSocket> control_;
    std::unique_ptr<MdnsAnnouncer> announcer_;
};

}  // namespace quillon
