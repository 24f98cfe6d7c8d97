#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <utility>

namespace quillon {

// Each value of a setting with the text that names it, in the order a list
// shows them: what the command line and the settings file take (without
// regard to case) and write, and what a list offers.
template <typename Value>
using TextForms = std::span<const std::pair<Value, const char*>>;

template <typename Value>
QString TextOf(TextForms<Value> forms, Value value)
{
    for (const auto& [candidate, text] : forms) {
        if (candidate == value)
            return QString::fromLatin1(text);
    }
    return {};
}

template <typename Value>
std::optional<Value> ValueNamed(TextForms<Value> forms, const QString& text)
{
    for (const auto& [value, name] : forms) {
        if (text.compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

template <typename Value>
QStringList Texts(TextForms<Value> forms)
{
    QStringList texts;
    for (const auto& form : forms)
        texts.append(QString::fromLatin1(form.second));
    return texts;
}

}  // namespace quillon
