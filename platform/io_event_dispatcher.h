#pragma once

#include <QAbstractEventDispatcher>

namespace quillon {

// An event loop for a thread that does nothing but I/O (the bridge's): on
// Linux one epoll set that every descriptor joins once, where Qt's own loop
// hands all of them to poll() again at every pass and walks GLib's sources
// around it. Socket notifiers, timers, posted and queued calls behave as in
// any Qt thread. Null where the system has no such loop: Qt's default then
// serves. Give it to QThread::setEventDispatcher before the thread starts.
QAbstractEventDispatcher* NewIoEventDispatcher();

}  // namespace quillon
