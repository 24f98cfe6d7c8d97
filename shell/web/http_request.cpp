/*
 * Looks up single values in a request already read: header fields and cookies by an exact match of
 * the name, query and form values by decoding the text anew on each call.
 */
#include "shell/web/http_request.h"

#include <QUrlQuery>

namespace quillon {

namespace {

QString ValueIn(const QByteArray& encoded, const QString& name)
{
    // A form writes spaces as '+', which QUrlQuery leaves as they are.
    QByteArray spaced = encoded;
    // Done before decoding, so an encoded plus survives: "a+b%2Bc" gives "a b+c".
    spaced.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(spaced)).queryItemValue(name, QUrl::FullyDecoded);
}

}  // namespace

QByteArray HttpRequest::Header(QByteArrayView name) const
{
    for (const auto& [field, value] : headers)
        if (field == name)
            return value;
    return {};
}

QByteArray CookieIn(const QByteArray& field, QByteArrayView name)
{
    for (const QByteArray& pair : field.split(';')) {
        const QByteArray trimmed = pair.trimmed();
        // The first '=' divides name from value: "sid=x=y" gives "x=y", while "sid" alone or "=x"
        // is passed over.
        const qsizetype equals = trimmed.indexOf('=');
        if (equals > 0 && QByteArrayView(trimmed).first(equals) == name)
            return trimmed.sliced(equals + 1);
    }
    return {};
}

QByteArray HttpRequest::Cookie(QByteArrayView name) const
{
    for (const auto& [field, value] : headers) {
        if (field != "cookie")
            continue;
        // An empty value counts as not found, so a later Cookie field can still supply one.
        if (QByteArray found = CookieIn(value, name); !found.isEmpty())
            return found;
    }
    return {};
}

QString HttpRequest::QueryValue(const QString& name) const
{
    return ValueIn(query, name);
}

QString HttpRequest::FormValue(const QString& name) const
{
    return ValueIn(body, name);
}

}  // namespace quillon
