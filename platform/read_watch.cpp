/*
 * Calls a function when a descriptor has something to read, through the I/O loop's own watch where
 * that accepts it, else through a QSocketNotifier.
 */
#include "platform/io_event_dispatcher.h"
#include "platform/io_event_loop_watch.h"

namespace quillon {

ReadWatch::ReadWatch(int fd, void (*ready)(void* context), void* context) : fd_(fd)
{
    if (WatchOnIoLoop(fd, ready, context)) {
        // Kept so that the watch is taken off the same loop it was put on.
        loop_ = QAbstractEventDispatcher::instance();
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [ready, context] { ready(context); });
}

ReadWatch::~ReadWatch()
{
    if (loop_)
        UnwatchOnIoLoop(loop_, fd_);
}

}  // namespace quillon
