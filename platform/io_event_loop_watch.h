#pragma once

#include <QAbstractEventDispatcher>

namespace quillon {

// What ReadWatch asks of the loop of the thread it is made on: to watch `fd`
// itself when the loop is one from NewIoEventDispatcher (true), and to stop.
bool WatchOnIoLoop(int fd, void (*ready)(void* context), void* context);
void UnwatchOnIoLoop(QAbstractEventDispatcher* loop, int fd);

}  // namespace quillon
