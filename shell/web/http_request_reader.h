#pragma once

#include "shell/web/http_request.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace quillon {

// Requests out of the bytes a connection gives, in any pieces, by Boost's
// HTTP parser: a head or a body past its bound, or a request the parser
// refuses, ends the connection's requests.
class HttpRequestReader {
public:
    static constexpr std::uint32_t kMaxHeadBytes = 8192;
    static constexpr std::uint64_t kMaxBodyBytes = 16384;

    enum class State { NeedMore, Ready, Bad };

    HttpRequestReader();
    ~HttpRequestReader();
    HttpRequestReader(const HttpRequestReader&) = delete;
    HttpRequestReader& operator=(const HttpRequestReader&) = delete;

    // Takes the bytes that came and tells where the request stands. Once
    // Ready, Take() gives it; bytes that follow it wait for the next.
    State Feed(QByteArrayView bytes);
    // The request that is ready; reading goes on with what followed it.
    HttpRequest Take();
    // What was wrong, once Bad.
    const QString& Problem() const { return problem_; }
    // Whether a request has begun and is not yet whole.
    bool Midway() const { return !consumed_.isEmpty() || !waiting_.isEmpty(); }
    // Bytes after the request taken, not yet parsed.
    const QByteArray& Waiting() const { return waiting_; }

private:
    State Parse();

    struct Parser;
    std::unique_ptr<Parser> parser_;
    QByteArray waiting_;  // not yet taken by the parser
    QByteArray consumed_;  // of the request under way
    State state_ = State::NeedMore;
    QString problem_;
};

}  // namespace quillon
