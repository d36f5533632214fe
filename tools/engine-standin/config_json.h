#pragma once

// Pieces shared by the configuration reader, the schema walk and the checks
// that follow it: the error that ends a decode, the engine's way of naming a
// place in the document ("outbounds[3].tls.utls"), and member access that
// treats null as absent, as Go's decoder does.

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

namespace standin {

using Json = nlohmann::ordered_json;

// A refusal with the text the engine prints after "FATAL[0000] ".
struct DecodeError {
    QString text;
};

QString toQString(const std::string &s);
QString join(const QString &path, const QString &key);
QString indexed(const QString &path, int index);

// Go's name for the JSON kind of a value: "string", "number", "object", ...
const char *kindOf(const Json &value);

[[noreturn]] void fail(const QString &path, const QString &message);
[[noreturn]] void wrongKind(const QString &path, const Json &value, const char *goType);
[[noreturn]] void unknownField(const QString &path, const std::string &key);

// Absent and null both read as "not written".
const Json *member(const Json &object, const char *key);
QString stringOf(const Json &object, const char *key);
bool boolOf(const Json &object, const char *key);
// A listable string option: one text or an array of texts; other values give nothing.
QStringList stringsOf(const Json &object, const char *key);

// `domain_resolver` / `default_domain_resolver`: a server tag or {"server": tag, ...}.
QString resolverTag(const Json &holder, const char *key);

// True for a host name, false for an IP literal or an empty text.
bool isDomainName(const QString &host);

} // namespace standin
