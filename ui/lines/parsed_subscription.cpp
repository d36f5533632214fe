/*
 * Answers, for a subscription body that is a JSON object, which outbound belongs to a line.
 * jsonForm is the way in: it rejects other bodies, and the constructor then walks the document
 * once and keeps each outbound with its tag in comparable forms. The lookups compare a line's name
 * with those forms in walk order, and the first match wins. The kept outbounds point into the
 * parsed document, so they are valid only as long as the object that owns it.
 */
#include "parsed_subscription.h"

#include "panel/panel_parse.h"

namespace vexil::lines {

using connection::Json;
using connection::Line;

namespace {

QString textOf(const Json &object, const char *key)
{
    return panel::asText(panel::member(object, key));
}

} // namespace

ParsedSubscription::Forms ParsedSubscription::Forms::of(const QString &text)
{
    Forms forms;
    forms.trimmed = text.trimmed();
    forms.lower = forms.trimmed.toLower();
    forms.normalised = connection::normalisedName(forms.trimmed);
    return forms;
}

// Equal text, equal lower case, or one normalised form inside the other counts as a match, so
// normalised "hk" and "hk01" match either way round. Empty forms are ruled out first, because
// every string contains the empty one and a nameless entry would match everything.
bool ParsedSubscription::Forms::matches(const Forms &other) const
{
    if (trimmed.isEmpty() || other.trimmed.isEmpty()) {
        return false;
    }
    if (trimmed == other.trimmed || lower == other.lower) {
        return true;
    }
    return !normalised.isEmpty() && !other.normalised.isEmpty()
        && (normalised == other.normalised || normalised.contains(other.normalised)
            || other.normalised.contains(normalised));
}

std::shared_ptr<const ParsedSubscription> ParsedSubscription::jsonForm(const QString &body)
{
    const QString trimmed = body.trimmed();
    if (!trimmed.startsWith(u'{')) {
        return nullptr;
    }
    // With exceptions switched off, malformed JSON comes back as a discarded value, which turns
    // into a null result here instead of a throw.
    Json document = Json::parse(trimmed.toStdString(), nullptr, false);
    if (document.is_discarded()) {
        return nullptr;
    }
    return std::shared_ptr<const ParsedSubscription>(new ParsedSubscription(std::move(document), trimmed));
}

ParsedSubscription::ParsedSubscription(Json document, QString trimmedBody)
    : m_document(std::move(document)), m_body(std::move(trimmedBody))
{
    // The walk points into m_document, which stays where it is from here on.
    for (const Json *object : connection::walkOutbounds(m_document)) {
        const Json *tag = panel::member(*object, "tag");
        const QString tagText = textOf(*object, "tag");
        // The last field tells a missing or null tag from one that is present, which the tag text
        // alone can't show; selectorTag relies on it.
        m_outbounds.append(Outbound{object, tagText, Forms::of(tagText), textOf(*object, "type").toLower(),
                                    tag && !tag->is_null()});
    }
}

const Json *ParsedSubscription::matchedOutbound(const Line &line) const
{
    const Forms name = Forms::of(line.name);
    for (const Outbound &outbound : m_outbounds) {
        if (outbound.tagForms.matches(name)) {
            return outbound.object;
        }
    }
    return nullptr;
}

bool ParsedSubscription::anyFragmentMatches(const Forms &name) const
{
    // Split on the first call and kept. The optional also remembers an empty list, so a body
    // without fragments isn't split again.
    if (!m_fragments) {
        QList<Forms> fragments;
        for (const QString &uri : connection::splitShareUris(m_body)) {
            fragments.append(Forms::of(connection::uriFragment(uri)));
        }
        m_fragments = fragments;
    }
    for (const Forms &fragment : *m_fragments) {
        if (fragment.matches(name)) {
            return true;
        }
    }
    return false;
}

// Tries the closest evidence first: a matching tag, then a matching fragment, then the type. A
// line of type " VMess " whose name matches nothing gets the tag of the sole "vmess" outbound.
// Where nothing fits, the line's own name is returned.
QString ParsedSubscription::selectorTag(const Line &line) const
{
    const Forms name = Forms::of(line.name);
    for (const Outbound &outbound : m_outbounds) {
        if (outbound.tagForms.matches(name)) {
            return outbound.tag;
        }
    }
    if (anyFragmentMatches(name)) {
        return line.name;
    }
    const QString type = line.type.trimmed().toLower();
    if (type.isEmpty()) {
        return line.name;
    }
    QList<const Outbound *> sameType;
    for (const Outbound &outbound : m_outbounds) {
        if (outbound.type == type) {
            sameType.append(&outbound);
        }
    }
    const auto tagOrName = [&line](const Outbound *outbound) { return outbound->hasTag ? outbound->tag : line.name; };
    if (sameType.size() == 1) {
        return tagOrName(sameType.first());
    }
    if (!name.normalised.isEmpty()) {
        for (const Outbound *outbound : sameType) {
            if (outbound->tagForms.normalised.contains(name.normalised)) {
                return outbound->tag;
            }
        }
    }
    return sameType.isEmpty() ? line.name : tagOrName(sameType.first());
}

// Goes by name only, without selectorTag's fallback to the type, so a line can have a selector tag
// and still no endpoint.
std::optional<connection::Endpoint> ParsedSubscription::endpoint(const Line &line) const
{
    const Json *outbound = matchedOutbound(line);
    if (!outbound) {
        return std::nullopt;
    }
    return connection::lineEndpoint(*outbound, m_document);
}

std::optional<QString> ParsedSubscription::host(const Line &line) const
{
    const std::optional<connection::Endpoint> found = endpoint(line);
    return found ? std::optional<QString>(found->host) : std::nullopt;
}

} // namespace vexil::lines
