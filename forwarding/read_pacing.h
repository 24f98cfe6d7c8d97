#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace quillon {

// When a connection's next read is worth waiting for. Small reads close
// together are a stream handed on in small pieces (a raw port passes on
// what each read of its device gave, a few hundred bytes at a time):
// reading each piece as it comes costs a wake-up at both ends for every
// one of them, and so slows the sender. After such a read the next one
// waits a little and takes at once what gathered meanwhile. A read after a
// quiet spell is never held back, so an answer to a command is read the
// moment it comes; nor is a big one, which pays for its wake-up already.
class ReadPacing {
public:
    // Reads this close together are a stream.
    static constexpr std::chrono::microseconds kClose {100};
    // Smaller than this, a read is a small piece.
    static constexpr qsizetype kSmallBytes = 1024;
    // How long the next read waits after a small piece of a stream: less
    // than a character's time at 115200 baud.
    static constexpr std::chrono::microseconds kGather {50};

    // The wait before the next read, after one of `bytes` at `now`; zero for
    // none.
    std::chrono::microseconds After(std::chrono::microseconds now, qsizetype bytes);
    // A new connection: what came before is no stream of its.
    void Reset() { last_.reset(); }

private:
    std::optional<std::chrono::microseconds> last_;
};

}  // namespace quillon
