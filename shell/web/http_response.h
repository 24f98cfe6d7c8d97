#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace quillon {

// One answer to a request, before it is put in HTTP's words.
struct HttpResponse {
    int status = 200;
    QByteArray type = "text/plain; charset=utf-8";
    QByteArray body {};
    QList<QPair<QByteArray, QByteArray>> headers {};

    // A plain text answer with its status: a refusal a person reads.
    static HttpResponse Text(int status, const QString& text);
    static HttpResponse Json(const QByteArray& json, int status = 200);
    // To `location`, as a browser follows after a form (303).
    static HttpResponse SeeOther(const QByteArray& location);
};

// The response as bytes on the wire: the status line, its fields and, for
// all but HEAD, the body. `keepAlive` false closes the connection after it.
QByteArray HttpResponseBytes(const HttpResponse& response, bool withBody, bool keepAlive);

}  // namespace quillon
