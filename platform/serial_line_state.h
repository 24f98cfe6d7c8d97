#pragma once

#include <QMetaType>

namespace quillon {

// What became of the serial line: opened, waited for (it could not be opened
// when asked and is tried again at the reopen interval), gone (a device that went
// away), opened again by itself once the device was back, or closed on
// request.
enum class SerialLineState { Open, Waiting, Lost, Reopened, Closed };

}  // namespace quillon

Q_DECLARE_METATYPE(quillon::SerialLineState)
