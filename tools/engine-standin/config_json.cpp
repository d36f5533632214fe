/*
 * Small readers over a parsed JSON document, together with the errors that end a decode. The typed
 * readers go through member(), so an absent key, a null and a holder that is no object look the
 * same to them, and a value of the wrong kind reads as empty or false instead of raising an error.
 * wrongKind() and unknownField() only build their texts and end in fail(), which throws the
 * DecodeError.
 */
#include "config_json.h"

#include <QHostAddress>

namespace standin {

QString toQString(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString join(const QString &path, const QString &key)
{
    // An empty path stands for the document root, so "" and "dns" give "dns", while "dns" and
    // "servers" give "dns.servers".
    return path.isEmpty() ? key : path + u'.' + key;
}

QString indexed(const QString &path, int index)
{
    return path + u'[' + QString::number(index) + u']';
}

const char *kindOf(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::null: return "null";
    // The library keeps signed, unsigned and floating-point numbers as separate types; they all
    // land here.
    default: return "number";
    }
}

void fail(const QString &path, const QString &message)
{
    throw DecodeError{path.isEmpty() ? message : path + QStringLiteral(": ") + message};
}

void wrongKind(const QString &path, const Json &value, const char *goType)
{
    fail(path, QStringLiteral("json: cannot unmarshal %1 into Go value of type %2")
                   .arg(QLatin1String(kindOf(value)), QLatin1String(goType)));
}

void unknownField(const QString &path, const std::string &key)
{
    // The key shows up twice: "foo" under "dns" reads dns.foo: json: unknown field "foo".
    const QString name = toQString(key);
    fail(join(path, name), QStringLiteral("json: unknown field \"%1\"").arg(name));
}

const Json *member(const Json &object, const char *key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

QString stringOf(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value && value->is_string() ? toQString(value->get<std::string>()) : QString();
}

bool boolOf(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

QStringList stringsOf(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value) {
        return {};
    }
    if (value->is_string()) {
        return {toQString(value->get<std::string>())};
    }
    QStringList out;
    if (value->is_array()) {
        for (const Json &item : *value) {
            // Items that are not text are dropped silently: ["a", 1, "b"] gives a and b.
            if (item.is_string()) {
                out << toQString(item.get<std::string>());
            }
        }
    }
    return out;
}

QString resolverTag(const Json &holder, const char *key)
{
    const Json *value = member(holder, key);
    if (!value) {
        return {};
    }
    if (value->is_string()) {
        return toQString(value->get<std::string>());
    }
    return value->is_object() ? stringOf(*value, "server") : QString();
}

bool isDomainName(const QString &host)
{
    if (host.isEmpty()) {
        return false;
    }
    QString bare = host;
    if (bare.startsWith(u'[') && bare.endsWith(u']')) {
        // QHostAddress parses an IPv6 literal without brackets, so "[::1]" has to become "::1"
        // first.
        bare = bare.mid(1, bare.size() - 2);
    }
    return QHostAddress(bare).isNull();
}

} // namespace standin
