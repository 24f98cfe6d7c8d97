#include "platform/io_event_dispatcher.h"

namespace quillon {

QAbstractEventDispatcher* NewIoEventDispatcher()
{
    return nullptr;
}

}  // namespace quillon
