/*
 * Reads a subscription body, either a JSON document or share links, into one stored document with
 * an index of its outbounds, then answers questions about a line by matching its name against that
 * index. Construction numbers repeated tags first and then collects pointers into the document, so
 * the document must not change until it is handed away. Name forms and the share URIs found in the
 * body are worked out on first need and kept. Lookups share bestNameMatch; only the selector tag
 * goes on to the line's type when no name fits.
 */
#include "parsed_subscription.h"

#include "connection/engine_refusals.h"
#include "connection/share_link_document.h"
#include "connection/share_links.h"
#include "panel/panel_errors.h"
#include "panel/panel_parse.h"

namespace vexil::connection {

namespace {

QString textOf(const Json &object, const char *key)
{
    return panel::asText(panel::member(object, key));
}

} // namespace

// The first call fills the mutable cache and later ones return the same object, so the reference
// holds as long as this Outbound does.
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

// The normalised form is built from the trimmed one, so a protocol head such as "[vless]" counts
// in neither.
ParsedSubscription::Forms ParsedSubscription::Forms::of(const QString &text)
{
    Forms forms;
    forms.trimmed = withoutProtocolTag(text).trimmed();
    forms.normalised = normalisedName(forms.trimmed);
    return forms;
}

// An empty name equals nothing, not even another empty name, so an outbound without a tag is never
// taken for a line without a name.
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
    // Reached when at least one side normalised to nothing, as a name made only of emoji does; two
    // such names are still told apart by their trimmed text.
    return trimmed.toLower() == other.trimmed.toLower();
}

bool ParsedSubscription::Forms::overlaps(const Forms &other) const
{
    // Every string contains the empty one: without this test a tag that normalises to nothing
    // would overlap every line.
    if (trimmed.isEmpty() || other.trimmed.isEmpty() || normalised.isEmpty() || other.normalised.isEmpty()) {
        return false;
    }
    return normalised.contains(other.normalised) || other.normalised.contains(normalised);
}

std::shared_ptr<const ParsedSubscription> ParsedSubscription::read(const QString &body)
{
    try {
        // Only a PlainError turns into null; any other exception passes on to the caller.
        return std::shared_ptr<const ParsedSubscription>(parse(body));
    } catch (const panel::PlainError &) {
        return nullptr;
    }
}

std::unique_ptr<ParsedSubscription> ParsedSubscription::parse(const QString &body)
{
    if (isJsonForm(body)) {
        // The body is kept beside the document here, because matchedUri later searches it for
        // share URIs.
        return std::unique_ptr<ParsedSubscription>(new ParsedSubscription(parseSubscriptionDocument(body), body));
    }
    std::unique_ptr<ParsedSubscription> links = ofShareLinks(body);
    // Empty only when no link was usable: one usable link is enough for a document, which then
    // also holds a direct outbound. The error quotes the first skip reason, if there is one.
    if (links->m_outbounds.isEmpty()) {
        throw panel::PlainError(links->m_skippedLinks.isEmpty()
                                    ? QStringLiteral("订阅内容既不是 sing-box 配置，也不含可识别的分享链接")
                                    : QStringLiteral("订阅中的分享链接均无法使用（%1）").arg(links->m_skippedLinks.first()));
    }
    return links;
}

std::unique_ptr<ParsedSubscription> ParsedSubscription::ofShareLinks(const QString &body)
{
    ShareLinkDocument made = shareLinkDocument(body).value_or(ShareLinkDocument{});
    // With no usable link the document is still null; an empty outbounds array gives the
    // constructor an ordinary document to walk, and the skip reasons survive.
    if (made.document.is_null()) {
        made.document = Json{{"outbounds", Json::array()}};
    }
    // The links are all in the document now; searching the raw body for
    // share URIs again would find only the ones left out as unusable.
    auto parsed = std::unique_ptr<ParsedSubscription>(new ParsedSubscription(std::move(made.document), QString()));
    parsed->m_fromShareLinks = true;
    parsed->m_skippedLinks = std::move(made.skipped);
    parsed->m_skippedNames = std::move(made.skippedNames);
    return parsed;
}

std::optional<QString> ParsedSubscription::skippedReason(const Line &line) const
{
    // Gives a plain name the name() and tagForms() that bestNameMatch asks of its candidates.
    struct Named {
        QString text;
        mutable std::optional<Forms> forms;
        const QString &name() const { return text; }
        const Forms &tagForms() const
        {
            if (!forms) {
                forms = Forms::of(text);
            }
            return *forms;
        }
    };
    QList<Named> named;
    named.reserve(m_skippedNames.size());
    for (const QString &name : m_skippedNames) {
        named.append(Named{name, {}});
    }
    const qsizetype at = bestNameMatch(named, line.name);
    // The index was found among the names but is used on the reasons, so m_skippedNames and
    // m_skippedLinks must stay parallel, entry for entry.
    return at < 0 ? std::nullopt : std::optional<QString>(m_skippedLinks.at(at));
}

ParsedSubscription::ParsedSubscription(Json document, QString body)
    : m_document(std::move(document)), m_body(std::move(body))
{
    // Lines are matched on the tags the engine will see: a repeated tag is
    // numbered before anything looks at it.
    uniqueOutboundTags(m_document);
    // The walk points into m_document, which stays where it is from here on.
    const QList<const Json *> walked = walkOutbounds(m_document);
    m_outbounds.reserve(walked.size());
    for (const Json *object : walked) {
        const Json *tag = panel::member(*object, "tag");
        const QString tagText = textOf(*object, "tag");
        // The type is lower-cased here because selectorTag compares it with a lower-cased line
        // type. hasTag keeps a missing or null tag apart from one that is written but empty.
        m_outbounds.append(Outbound{object, tagText, textOf(*object, "type").toLower(), tag && !tag->is_null(), {}});
    }
}

Json ParsedSubscription::takeDocument()
{
    // The entries point into m_document, so they go before it is moved out; pointers got earlier
    // from matchedOutbound then depend on the new owner.
    m_outbounds.clear();
    m_uris.reset();
    return std::move(m_document);
}

const Json *ParsedSubscription::matchedOutbound(const Line &line) const
{
    const qsizetype at = bestNameMatch(m_outbounds, line.name);
    return at < 0 ? nullptr : m_outbounds.at(at).object;
}

const ParsedSubscription::Uri *ParsedSubscription::matchedUri(const Line &line) const
{
    // An empty list is a result too: the optional tells "not searched yet" from "no URIs found",
    // so the body is split once at most.
    if (!m_uris) {
        QList<Uri> uris;
        for (const QString &uri : splitShareUris(m_body)) {
            uris.append(Uri{uri, uriFragment(uri), {}});
        }
        m_uris = std::move(uris);
    }
    const qsizetype at = bestNameMatch(*m_uris, line.name);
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

bool ParsedSubscription::carries(const Line &line) const
{
    // A JSON document always counts as carrying the line, even when nothing in it matches.
    return !m_fromShareLinks || matchedOutbound(line) || skippedReason(line) || matchedShareUri(line);
}

// Tries the best name match, then the line's own name, then the outbounds of the line's type. With
// no name match, line "Tokyo" of type "VMess" gets the tag of the sole vmess outbound, whatever
// that tag is.
QString ParsedSubscription::selectorTag(const Line &line) const
{
    const qsizetype at = bestNameMatch(m_outbounds, line.name);
    if (at >= 0) {
        return m_outbounds.at(at).tag;
    }
    // Our own document holds every usable link under its own name: guessing
    // by type there would pick another line's server.
    if (m_fromShareLinks || matchedUri(line)) {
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
    // An outbound without a tag has nothing to select it by, so the line's name stands in.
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
    // Several outbounds of the type and no name to decide: the first in walk order wins, so of
    // "jp-a" and "jp-b" line "Tokyo" gets "jp-a".
    return sameType.isEmpty() ? line.name : tagOrName(sameType.first());
}

// Goes by name alone, without selectorTag's fallback to the type, so a line can have a selector
// tag and yet no endpoint. The whole document goes along with the outbound.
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
