/*
 * Builds answers and turns them into HTTP/1.1 bytes. Text, Json and SeeOther fill an HttpResponse
 * and HttpResponseBytes writes it out: Text(404, "No such page.") without keep-alive gives
 * "HTTP/1.1 404 Not Found", the type, a length of 14 that counts the added newline, "Connection:
 * close", an empty line and the body.
 */
#include "shell/web/http_response.h"

namespace quillon {

namespace {

QByteArray Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    // The number carries the meaning, so an unlisted 500 goes out as "500 Status".
    default: return "Status";
    }
}

}  // namespace

HttpResponse HttpResponse::Text(int status, const QString& text)
{
    return {.status = status, .body = text.toUtf8() + '\n'};
}

HttpResponse HttpResponse::Json(const QByteArray& json, int status)
{
    return {.status = status, .type = "application/json", .body = json};
}

HttpResponse HttpResponse::SeeOther(const QByteArray& location)
{
    return {.status = 303, .headers = {{"Location", location}}};
}

QByteArray HttpResponseBytes(const HttpResponse& response, bool withBody, bool keepAlive)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + Reason(response.status) + "\r\n";
    // Only a 303 without a body goes out with no type.
    if (!response.body.isEmpty() || response.status != 303)
        bytes += "Content-Type: " + response.type + "\r\n";
    // The length is the body's even when withBody is false, so an answer to HEAD tells the size
    // without sending it.
    bytes += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers)
        bytes += name + ": " + value + "\r\n";
    if (!keepAlive)
        bytes += "Connection: close\r\n";
    bytes += "\r\n";
    if (withBody)
        bytes += response.body;
    return bytes;
}

}  // namespace quillon
