/*
 * Turns signals into calls on the event loop. The handler only writes the signal's number to one
 * end of a socket pair; a notifier on the other end reads it back and runs reload or quit, where
 * ordinary code may run.
 */
#include "platform/quit_on_signals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon {

namespace {

int signalPipe[2] = {-1, -1};

void ForwardSignal(int signal)
{
    const char byte = char(signal);
    // A signal handler may call only a few functions, and write() is one of them.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit, std::function<void()> reload)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    notifier_ = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [quit = std::move(quit), reload = std::move(reload)] {
        char byte = 0;
        if (::read(signalPipe[1], &byte, 1) != 1)
            return;
        if (byte == SIGHUP && reload)
            reload();
        else
            quit();
    });
    struct sigaction forward {};
    forward.sa_handler = ForwardSignal;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &forward, nullptr);
    ::sigaction(SIGTERM, &forward, nullptr);
    ::sigaction(SIGHUP, &forward, nullptr);
}

QuitOnSignals::~QuitOnSignals()
{
    // The default actions come back before the pair is closed, so that no handler writes to a
    // closed descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    delete notifier_;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
}

}  // namespace quillon
