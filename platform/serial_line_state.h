#pragma once

#include <QMetaType>

namespace quillon {

// What became of the serial line: opened on request, gone (a device that
// went away), opened again by itself once the device was back, or closed on
// request.
enum class SerialLineState { Open, Lost, Reopened, Closed };

}  // namespace quillon

Q_DECLARE_METATYPE(quillon::SerialLineState)
