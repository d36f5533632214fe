#pragma once

// Finding a line inside the subscription body: name rules, the outbound walk,
// share URIs, the selector tag and the endpoint a line test must reach.

#include "connection/line.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace vexil::connection {

using Json = nlohmann::ordered_json;

QString normalisedName(const QString &text);
bool nameMatch(const QString &a, const QString &b);
bool looseNameMatch(const QString &a, const QString &b);

// looseNameMatch against one name many times over, that name's own forms worked
// out once: a search through thousands of tags would otherwise redo them per tag.
class LooseNameMatcher {
public:
    explicit LooseNameMatcher(const QString &name);
    bool matches(const QString &candidate) const { return grade(candidate) != Grade::None; }
    // Equal (lower-cased or normalised) beats merely containing or contained.
    enum class Grade { None, Overlap, Equal };
    Grade grade(const QString &candidate) const;

private:
    QString m_lower;
    QString m_normalised;
};
bool containedNameMatch(const QString &a, const QString &b);

// Every outbound object, depth first, the object before its own members.
QList<const Json *> walkOutbounds(const Json &document);
QStringList splitShareUris(const QString &text);
QString uriFragment(const QString &uri);

struct LineMatch {
    enum class Method { OutboundTag, UriFragment };
    Line boardLine;
    Method method = Method::OutboundTag;
    QString tag;         // OutboundTag
    Json outbound;       // OutboundTag: the matched outbound
    QString uriFragment; // UriFragment: the decoded fragment
    QString shareUri;    // UriFragment: the whole URI
};

// Raises a PlainError when nothing matches or a JSON-form body does not parse.
LineMatch matchLine(const Line &line, const QString &body);
QString selectorTag(const Line &line, const QString &body);

struct Endpoint {
    QString host;
    int port = 0;
    bool operator==(const Endpoint &) const = default;
};
int defaultPort(const QString &type);
std::optional<Endpoint> lineEndpoint(const Json &outbound, const Json &document);
std::optional<QString> hostOfLine(const Line &line, const QString &body);
// Of the JSON form: the first thing after blanks and comment lines is "{".
bool isJsonForm(const QString &body);
// Parsed as the engine reads it (comments and trailing commas allowed); a
// PlainError when it does not parse.
Json parseSubscriptionDocument(const QString &body);
std::optional<Json> jsonFormDocument(const QString &body);

// The body the configuration builder may take, or a PlainError saying why not.
QString engineSourceText(const QString &body, const QString &lineJson);

// What a build needs from the body for one line, parsed once: the document
// and the tag the selector must choose.
struct PreparedSource {
    Json document;
    QString selectorTag;
};
// The failures of engineSourceText, and a PlainError when the body does not parse.
// The outbounds are fitted to engine release 1.`engineMinor` (see
// repairOutbounds); a PlainError says why when the line's own cannot run. By
// default to what 1.12 and 1.13 both take: the UI is not told which one runs.
PreparedSource prepareSource(const QString &body, const QString &lineJson, int engineMinor = 12);

// A name without the "[vless]" head that Xboard's "show protocol" option puts
// in front of every server name.
QString withoutProtocolTag(const QString &name);

} // namespace vexil::connection
