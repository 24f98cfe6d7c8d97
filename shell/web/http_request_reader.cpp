/*
 * Cuts a byte stream into whole HTTP requests, with a fresh Beast parser for each. Feed adds
 * bytes, and Parse moves them from waiting_ to consumed_ as the parser takes them, until the
 * request is ready, bad or short of bytes. Take copies the finished request out and parses on, so
 * requests sent back to back come out one by one.
 */
#include "shell/web/http_request_reader.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace quillon {

namespace http = boost::beast::http;

struct HttpRequestReader::Parser {
    Parser()
    {
        parser.header_limit(kMaxHeadBytes);
        parser.body_limit(kMaxBodyBytes);
        parser.eager(true);
    }
    http::request_parser<http::string_body> parser;
};

HttpRequestReader::HttpRequestReader() : parser_(std::make_unique<Parser>()) {}

HttpRequestReader::~HttpRequestReader() = default;

// Bytes given while a request is ready or bad are not kept, so the caller takes ready requests
// first, as HttpConnection::Read does.
HttpRequestReader::State HttpRequestReader::Feed(QByteArrayView bytes)
{
    if (state_ != State::NeedMore)
        return state_;
    waiting_.append(bytes);
    return Parse();
}

HttpRequestReader::State HttpRequestReader::Parse()
{
    while (!waiting_.isEmpty()) {
        boost::beast::error_code error;
        const std::size_t used =
            parser_->parser.put(boost::asio::const_buffer(waiting_.constData(), std::size_t(waiting_.size())), error);
        consumed_.append(waiting_.constData(), qsizetype(used));
        waiting_.remove(0, qsizetype(used));
        // The bytes not used stay in waiting_ and are offered again together with the next ones.
        if (error == http::error::need_more)
            break;
        if (error) {
            problem_ = QString::fromStdString(error.message());
            return state_ = State::Bad;
        }
        if (parser_->parser.is_done())
            return state_ = State::Ready;
        // Nothing taken and no error: trying the same bytes again would loop for ever.
        if (used == 0)
            break;
    }
    return state_;
}

HttpRequest HttpRequestReader::Take()
{
    const http::request<http::string_body>& message = parser_->parser.get();
    HttpRequest request;
    request.method = QByteArray::fromStdString(std::string(message.method_string()));
    const QByteArray target = QByteArray::fromStdString(std::string(message.target()));
    const qsizetype question = target.indexOf('?');
    request.path = question < 0 ? target : target.first(question);
    request.query = question < 0 ? QByteArray() : target.sliced(question + 1);
    for (const auto& field : message)
        request.headers.append({QByteArray::fromStdString(std::string(field.name_string())).toLower(),
                                QByteArray::fromStdString(std::string(field.value()))});
    request.body = QByteArray::fromStdString(message.body());
    request.keepAlive = message.keep_alive();
    request.upgradeToWebSocket = parser_->parser.upgrade()
        && request.Header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    request.raw = std::move(consumed_);
    consumed_.clear();
    // message refers into the old parser, so the copying has to be done before this.
    parser_ = std::make_unique<Parser>();
    state_ = State::NeedMore;
    // state_ must be back at NeedMore first, because this may set it to Ready for a second request
    // that came in the same bytes.
    Parse();
    return request;
}

}  // namespace quillon
