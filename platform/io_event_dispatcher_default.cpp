/*
 * Declines everything: there is no loop of its own and no direct watch, which leaves Qt's default
 * loop to serve.
 */
#include "platform/io_event_dispatcher.h"
#include "platform/io_event_loop_watch.h"

namespace quillon {

QAbstractEventDispatcher* NewIoEventDispatcher()
{
    return nullptr;
}

bool WatchOnIoLoop(int, void (*)(void*), void*)
{
    return false;
}

void UnwatchOnIoLoop(QAbstractEventDispatcher*, int)
{
}

}  // namespace quillon
