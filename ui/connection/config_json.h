#pragma once

// Small readers and writers over the configuration document that the build
// steps share. A member of the wrong kind counts as absent; where a step
// creates a member, it replaces such a value.

#include "connection/subscription.h"

#include <QString>

#include <algorithm>
#include <array>
#include <string_view>

namespace vexil::connection::config {

inline bool isObj(const Json *j) { return j && j->is_object(); }
inline bool isArr(const Json *j) { return j && j->is_array(); }

inline const Json *get(const Json &object, const char *key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline Json *getMutable(Json &object, const char *key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

inline QString text(const Json &object, const char *key)
{
    const Json *v = get(object, key);
    if (!v || v->is_null()) {
        return {};
    }
    return v->is_string() ? QString::fromStdString(v->get_ref<const std::string &>()) : QString::fromStdString(v->dump());
}

// text(object, key) == name, for names that no number, boolean, array or object
// prints as, without making a QString: these run for every outbound, and a large
// subscription has thousands.
inline bool textIs(const Json &object, const char *key, std::string_view name)
{
    const Json *v = get(object, key);
    return v && v->is_string() && v->get_ref<const std::string &>() == name;
}

// Whether text(object, key).toLower() is one of the lower-case ASCII names.
// Only a value outside ASCII needs Qt's case mapping (the Kelvin sign lowers to "k").
template <std::size_t N>
bool lowerTextIn(const Json &object, const char *key, const std::array<std::string_view, N> &names)
{
    const Json *v = get(object, key);
    if (!v || !v->is_string()) {
        return false;
    }
    const std::string &value = v->get_ref<const std::string &>();
    if (std::all_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x80; })) {
        const auto sameLetters = [&value](std::string_view name) {
            return std::equal(value.begin(), value.end(), name.begin(), name.end(),
                              [](char c, char n) { return (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) == n; });
        };
        return std::any_of(names.begin(), names.end(), sameLetters);
    }
    const QString lower = QString::fromStdString(value).toLower();
    return std::any_of(names.begin(), names.end(),
                       [&lower](std::string_view name) { return lower == QLatin1StringView(name.data(), qsizetype(name.size())); });
}

inline bool truthy(const Json *v)
{
    if (!v || v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) return !v->get<std::string>().empty();
    return true; // objects and arrays
}

inline Json &objectAt(Json &parent, const char *key)
{
    Json &slot = parent[key];
    if (!slot.is_object()) {
        slot = Json::object();
    }
    return slot;
}

inline Json &arrayAt(Json &parent, const char *key)
{
    Json &slot = parent[key];
    if (!slot.is_array()) {
        slot = Json::array();
    }
    return slot;
}

inline Json str(const QString &s) { return Json(s.toStdString()); }

} // namespace vexil::connection::config
