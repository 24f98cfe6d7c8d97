#pragma once

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <memory>

namespace quillon {

// An event loop for a thread that does nothing but I/O (the bridge's): on
// Linux one epoll set that every descriptor joins once, where Qt's own loop
// hands all of them to poll() again at every pass and walks GLib's sources
// around it. Socket notifiers, timers, posted and queued calls behave as in
// any Qt thread. Null where the system has no such loop: Qt's default then
// serves. Give it to QThread::setEventDispatcher before the thread starts.
QAbstractEventDispatcher* NewIoEventDispatcher();

// Calls `ready(context)` whenever `fd` has something to read, from the loop
// of the thread that makes the watch, until the watch goes. On a loop from
// NewIoEventDispatcher the call comes straight from the wait: a notifier's
// event and signal cost more than the forwarding itself when a request
// wakes an idle bridge. On any other loop a QSocketNotifier makes it. The
// call may end the watch.
class ReadWatch {
public:
    ReadWatch(int fd, void (*ready)(void* context), void* context);
    ~ReadWatch();
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;

private:
    int fd_;
    QAbstractEventDispatcher* loop_ = nullptr;  // ours, when it watches
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quillon
