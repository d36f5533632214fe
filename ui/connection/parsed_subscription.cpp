#include "parsed_subscription.h"

#include "panel/panel_errors.h"
#include "panel/panel_parse.h"

namespace vexil::connection {

namespace {

QString textOf(const Json &object, const char *key)
{
    return panel::asText(panel::member(object, key));
}

// Index of the candidate that names the line best, -1 when none does: the
// first written exactly as the name, else the first equal to it by the name
// rules, else the first that merely contains it or is contained in it.
template <typename List>
qsizetype bestMatch(const List &candidates, const QString &lineName)
{
    const QString name = lineName.trimmed();
    if (name.isEmpty()) {
        return -1;
    }
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (candidates.at(i).name().trimmed() == name) {
            return i;
        }
    }
    const ParsedSubscription::Forms wanted = ParsedSubscription::Forms::of(name);
    qsizetype overlapping = -1;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const ParsedSubscription::Forms &forms = candidates.at(i).tagForms();
        if (forms.equals(wanted)) {
            return i;
        }
        if (overlapping < 0 && forms.overlaps(wanted)) {
            overlapping = i;
        }
    }
    return overlapping;
}

} // namespace

const ParsedSubscription::Forms &ParsedSubscription::Outbound::tagForms() const
{
    if (!forms) {
        forms = Forms::of(tag);
    }
    return *forms;
}

const ParsedSubscription::Forms &ParsedSubscription::Uri::tagForms() const
{
    if (!forms) {
        forms = Forms::of(fragmentText);
    }
    return *forms;
}

ParsedSubscription::Forms ParsedSubscription::Forms::of(const QString &text)
{
    Forms forms;
    forms.trimmed = text.trimmed();
    forms.normalised = normalisedName(forms.trimmed);
    return forms;
}

bool ParsedSubscription::Forms::equals(const Forms &other) const
{
    if (trimmed.isEmpty() || other.trimmed.isEmpty()) {
        return false;
    }
    if (trimmed == other.trimmed) {
        return true;
    }
    // Names equal when lower-cased have equal normalised forms too (normalising
    // only drops emoji and blanks, which have no case); the lower-cased
    // comparison is needed only where normalising left nothing.
    if (!normalised.isEmpty() && !other.normalised.isEmpty()) {
        return normalised == other.normalised;
    }
    return trimmed.toLower() == other.trimmed.toLower();
}

bool ParsedSubscription::Forms::overlaps(const Forms &other) const
{
    if (trimmed.isEmpty() || other.trimmed.isEmpty() || normalised.isEmpty() || other.normalised.isEmpty()) {
        return false;
    }
    return normalised.contains(other.normalised) || other.normalised.contains(normalised);
}

std::shared_ptr<const ParsedSubscription> ParsedSubscription::jsonForm(const QString &body)
{
    if (!isJsonForm(body)) {
        return nullptr;
    }
    try {
        return std::shared_ptr<const ParsedSubscription>(parse(body));
    } catch (const panel::PlainError &) {
        return nullptr;
    }
}

std::unique_ptr<ParsedSubscription> ParsedSubscription::parse(const QString &body)
{
    return std::unique_ptr<ParsedSubscription>(new ParsedSubscription(parseSubscriptionDocument(body), body));
}

ParsedSubscription::ParsedSubscription(Json document, QString body)
    : m_document(std::move(document)), m_body(std::move(body))
{
    // The walk points into m_document, which stays where it is from here on.
    const QList<const Json *> walked = walkOutbounds(m_document);
    m_outbounds.reserve(walked.size());
    for (const Json *object : walked) {
        const Json *tag = panel::member(*object, "tag");
        const QString tagText = textOf(*object, "tag");
        m_outbounds.append(Outbound{object, tagText, textOf(*object, "type").toLower(), tag && !tag->is_null(), {}});
    }
}

Json ParsedSubscription::takeDocument()
{
    m_outbounds.clear();
    m_uris.reset();
    return std::move(m_document);
}

const Json *ParsedSubscription::matchedOutbound(const Line &line) const
{
    const qsizetype at = bestMatch(m_outbounds, line.name);
    return at < 0 ? nullptr : m_outbounds.at(at).object;
}

const ParsedSubscription::Uri *ParsedSubscription::matchedUri(const Line &line) const
{
    if (!m_uris) {
        QList<Uri> uris;
        for (const QString &uri : splitShareUris(m_body)) {
            uris.append(Uri{uri, uriFragment(uri), {}});
        }
        m_uris = std::move(uris);
    }
    const qsizetype at = bestMatch(*m_uris, line.name);
    return at < 0 ? nullptr : &m_uris->at(at);
}

std::optional<QString> ParsedSubscription::matchedFragment(const Line &line) const
{
    const Uri *uri = matchedUri(line);
    return uri ? std::optional<QString>(uri->fragmentText) : std::nullopt;
}

std::optional<QString> ParsedSubscription::matchedShareUri(const Line &line) const
{
    const Uri *uri = matchedUri(line);
    return uri ? std::optional<QString>(uri->text) : std::nullopt;
}

QString ParsedSubscription::selectorTag(const Line &line) const
{
    const qsizetype at = bestMatch(m_outbounds, line.name);
    if (at >= 0) {
        return m_outbounds.at(at).tag;
    }
    if (matchedUri(line)) {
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
    const Forms name = Forms::of(line.name);
    if (!name.normalised.isEmpty()) {
        for (const Outbound *outbound : sameType) {
            if (outbound->tagForms().normalised.contains(name.normalised)) {
                return outbound->tag;
            }
        }
    }
    return sameType.isEmpty() ? line.name : tagOrName(sameType.first());
}

std::optional<Endpoint> ParsedSubscription::endpoint(const Line &line) const
{
    const Json *outbound = matchedOutbound(line);
    if (!outbound) {
        return std::nullopt;
    }
    return lineEndpoint(*outbound, m_document);
}

std::optional<QString> ParsedSubscription::host(const Line &line) const
{
    const std::optional<Endpoint> found = endpoint(line);
    return found ? std::optional<QString>(found->host) : std::nullopt;
}

} // namespace vexil::connection
