// The subscription body as a connect reads it: the form test, the relaxed
// parse, share links and the document written around them, the line readers and the line match, with the parsed
// document and the one-shot functions checked against each other.

#include "fuzz_support.h"

#include "connection/line.h"
#include "connection/parsed_subscription.h"
#include "connection/subscription.h"
#include "panel/panel_errors.h"
#include "panel/panel_parse.h"

using namespace vexil;
using connection::Json;
using connection::Line;
using panel::PlainError;
using vexil::fuzz::require;

namespace {

// The lines a user could have picked: names of the body's own outbounds and
// URI fragments (so that matches happen), and a few that usually match nothing.
QList<Line> candidateLines(const std::optional<Json> &document, const QStringList &uris)
{
    QList<Line> lines;
    const auto add = [&lines](const QString &name, const QString &type) {
        Line line;
        line.id = lines.size() + 1;
        line.name = name.trimmed();
        line.type = type.trimmed(); // as the panel's record is read
        line.isOnline = true;
        if (!line.name.isEmpty()) lines << line;
    };
    add(QStringLiteral("🇭🇰 香港 01"), QStringLiteral("vless"));
    add(QStringLiteral("HK"), QString());
    if (document) {
        const QList<const Json *> outbounds = connection::walkOutbounds(*document);
        for (qsizetype i = 0; i < outbounds.size() && i < 2; ++i) {
            const Json *tag = panel::member(*outbounds.at(i), "tag");
            const Json *type = panel::member(*outbounds.at(i), "type");
            add(panel::asText(tag), panel::asText(type));
        }
    }
    for (qsizetype i = 0; i < uris.size() && i < 1; ++i) {
        add(connection::uriFragment(uris.at(i)), QString());
    }
    return lines;
}

void checkLine(const Line &line, const QString &body, const connection::ParsedSubscription *parsed)
{
    const QString lineJson = line.toLineJson();
    require(Line::fromLineJson(lineJson) == line, "a stored line reads back as itself");
    try {
        const connection::LineMatch match = connection::matchLine(line, body);
        if (parsed && match.method == connection::LineMatch::Method::OutboundTag) {
            require(parsed->selectorTag(line) == match.tag, "the selector takes the matched outbound's tag");
        }
    } catch (const PlainError &) {
    }
    try {
        connection::engineSourceText(body, lineJson);
    } catch (const PlainError &) {
    }
    try {
        const connection::PreparedSource prepared = connection::prepareSource(body, lineJson);
        if (parsed) require(prepared.selectorTag == parsed->selectorTag(line), "one parse or two: the same tag");
    } catch (const PlainError &) {
    }
    connection::hostOfLine(line, body);
    if (parsed) {
        parsed->matchedOutbound(line);
        parsed->matchedFragment(line);
        parsed->endpoint(line);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString body = vexil::fuzz::utf8Text(data, size);

    // The stored-line reader takes the same kind of text.
    if (const std::optional<Line> stored = Line::fromLineJson(body)) {
        require(Line::fromLineJson(stored->toLineJson()) == *stored, "a stored line reads back as itself");
    }

    const bool jsonForm = connection::isJsonForm(body);
    const std::optional<Json> document = connection::jsonFormDocument(body);
    require(jsonForm || !document, "only a JSON-form body gives a document");
    bool parses = false;
    try {
        connection::parseSubscriptionDocument(body);
        parses = true;
    } catch (const PlainError &) {
    }
    require(document.has_value() == (jsonForm && parses), "jsonFormDocument is the form test and the parse");

    const std::shared_ptr<const connection::ParsedSubscription> parsed = connection::ParsedSubscription::read(body);
    require(jsonForm ? bool(parsed) == document.has_value() : !parsed || parsed->fromShareLinks(),
            "the parsed subscription takes the same JSON bodies, and share links otherwise");

    const QStringList uris = connection::splitShareUris(body);
    const std::optional<Json> read = parsed ? std::optional<Json>(parsed->document()) : std::nullopt;
    for (const Line &line : candidateLines(read, uris)) {
        checkLine(line, body, parsed.get());
    }
    return 0;
}
