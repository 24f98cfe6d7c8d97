/*
 * Shows another running program's traffic in a window of this process, fed through that program's
 * control socket. Attach connects and sends the request; from then on the event loop drives the
 * rest: Read feeds incoming bytes to reader_ and acts on the messages it gives back, and Lost
 * handles the end of the connection. The window is made once the program says what line it serves,
 * and its console commands go back through Send. refused_ marks an end already told, so that the
 * closing that follows is not told again.
 */
#include "shell/clients/attached_monitor.h"

#include "platform/quit_on_signals.h"
#include "shell/clients/status_query.h"

#include <QApplication>

#include <cstdio>

namespace quillon {

AttachedMonitor::AttachedMonitor(QString path) : path_(std::move(path))
{
    connect(&socket_, &QLocalSocket::readyRead, this, &AttachedMonitor::Read);
    connect(&socket_, &QLocalSocket::disconnected, this, &AttachedMonitor::Lost);
}

// The socket, closing as it goes, would tell a monitor already gone.
AttachedMonitor::~AttachedMonitor()
{
    socket_.disconnect(this);
}

QString AttachedMonitor::Attach()
{
    if (const QString failure = ConnectToControl(socket_, path_); !failure.isEmpty())
        return failure;
    // The answer is not waited for: it reaches Read through the event loop, so success here means
    // connected, not yet accepted.
    socket_.write("attach\n");
    return {};
}

void AttachedMonitor::Read()
{
    reader_.Add(socket_.readAll());
    while (std::optional<monitor_stream::Message> message = reader_.Next()) {
        if (const auto* served = std::get_if<monitor_stream::Served>(&*message)) {
            // A repeated line notice is passed over; a new window in its place would lose what the
            // present one shows.
            if (monitor_)
                continue;
            monitor_ = std::make_unique<TrafficMonitor>(served->line, served->protocol,
                                                        [this](const QByteArray& command) { Send(command); });
            monitor_->setWindowTitle(QStringLiteral("Quillon traffic monitor: %1").arg(path_));
            monitor_->show();
        } else if (const auto* batch = std::get_if<TrafficBatch>(&*message)) {
            // Traffic that comes before the line notice has no window to go to and is dropped.
            if (monitor_)
                monitor_->Arrived(*batch);
        } else if (const auto* other = std::get_if<monitor_stream::OtherVersion>(&*message)) {
            // Set before abort(), which can emit disconnected and so run Lost on the spot; Lost
            // then finds the end already told.
            refused_ = true;
            socket_.abort();
            const QString theirs = other->version == 0
                ? QStringLiteral("an older version of the monitor stream")
                : QStringLiteral("version %1 of the monitor stream").arg(other->version);
            emit refused(QStringLiteral("Quillon: the program at %1 speaks %2, and this Quillon reads version %3; "
                                        "attach with the Quillon that runs there.")
                             .arg(path_, theirs)
                             .arg(monitor_stream::kVersion));
            return;
        } else if (const auto* refusal = std::get_if<monitor_stream::Refusal>(&*message)) {
            refused_ = true;
            socket_.abort();
            emit refused(QStringLiteral("Quillon: the program at %1 will not serve another monitor: %2")
                             .arg(path_, refusal->why));
            return;
        }
    }
    // Looked at after the loop, so that messages read ahead of the unreadable bytes are acted on
    // first.
    if (reader_.Failed() && !refused_) {
        refused_ = true;
        socket_.abort();
        const QString why = QStringLiteral("The program at %1 sent what this Quillon cannot read; attach with the "
                                           "Quillon that runs there.")
                                .arg(path_);
        if (monitor_)
            monitor_->Detached(why);
        else
            emit refused(QStringLiteral("Quillon: ") + why);
    }
}

void AttachedMonitor::Lost()
{
    // What came before the end is read first: a refusal comes just so.
    if (socket_.bytesAvailable() > 0)
        Read();
    if (refused_)
        return;
    if (monitor_)
        monitor_->Detached(QStringLiteral("The program at %1 closed the connection (it stopped, or this monitor fell "
                                          "behind); what is shown stays. Attach again to go on watching.")
                               .arg(path_));
    else
        emit refused(QStringLiteral("Quillon: the program at %1 closed the connection before it served this monitor")
                         .arg(path_));
}

// The console's command goes as hex on a line of its own, whatever bytes it
// holds.
void AttachedMonitor::Send(const QByteArray& command)
{
    // The two bytes "a\n" go as "console 610a" and a newline, so a newline inside the command
    // cannot end the line early.
    socket_.write("console " + command.toHex() + '\n');
}

int RunAttached(int& argc, char** argv, const QString& path)
{
    QApplication application(argc, argv);
    // A monitor stopped by a signal ends as one whose window is closed.
    const QuitOnSignals quit([] { QCoreApplication::exit(0); });
    AttachedMonitor attached(path);
    // The exit code is kept here and exec()'s own result is not used: it stays 0 when the window
    // is closed, and a refusal makes it 1.
    int exitCode = 0;
    QObject::connect(&attached, &AttachedMonitor::refused, &application, [&exitCode](const QString& why) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(why));
        exitCode = 1;
        QCoreApplication::exit(1);
    });
    if (const QString failure = attached.Attach(); !failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(failure));
        return 1;
    }
    application.exec();
    return exitCode;
}

}  // namespace quillon
