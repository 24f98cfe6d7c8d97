#pragma once

#include <QtGlobal>

namespace quillon {

// What waits for a remote serial port's one reader, and whether the line
// must stop being read meanwhile. Past kBehindBytes the reader is behind,
// as a device held back by hardware flow control; it has caught up only
// once no more than kCaughtUpBytes wait, so that the line is not paused
// and resumed at every few bytes the reader takes.
class HolderBacklog {
public:
    static constexpr qsizetype kBehindBytes = 256 * 1024;
    static constexpr qsizetype kCaughtUpBytes = 64 * 1024;

    // `bytes` wait for the reader now: true when that changed whether it
    // is behind.
    bool Waiting(qsizetype bytes);
    bool Behind() const { return behind_; }
    // A new reader, or none: nothing waits.
    void Reset() { behind_ = false; }

private:
    bool behind_ = false;
};

}  // namespace quillon
