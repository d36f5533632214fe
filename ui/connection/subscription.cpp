#include "subscription.h"

#include "connection/engine_refusals.h"
#include "connection/parsed_subscription.h"
#include "connection/share_links.h"
#include "json/json_limits.h"
#include "json/relaxed_json.h"

#include "panel/panel_errors.h"
#include "panel/panel_parse.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <array>
#include <set>
#include <unordered_map>
#include <vector>

Q_LOGGING_CATEGORY(lcSubscription, "vexil.subscription")

namespace vexil::connection {

using panel::PlainError;

namespace {

// Longer names first, so hysteria2 wins over hysteria and shadowsocks over ss.
const QStringList kSchemes = {QStringLiteral("anytls"), QStringLiteral("hysteria2"), QStringLiteral("hysteria"),
                              QStringLiteral("tuic"),   QStringLiteral("vmess"),     QStringLiteral("vless"),
                              QStringLiteral("trojan"), QStringLiteral("shadowsocks"), QStringLiteral("ss"),
                              QStringLiteral("socks5"), QStringLiteral("socks"),   QStringLiteral("https"),
                              QStringLiteral("http")};

const QStringList kGroupTypes = {QStringLiteral("selector"), QStringLiteral("urltest"), QStringLiteral("fallback"),
                                 QStringLiteral("loadbalance"), QStringLiteral("relay")};

QString textOf(const Json &object, const char *key)
{
    return panel::asText(panel::member(object, key));
}

bool normalisedOverlap(const QString &a, const QString &b)
{
    const QString na = normalisedName(a);
    const QString nb = normalisedName(b);
    return !na.isEmpty() && !nb.isEmpty() && (na == nb || na.contains(nb) || nb.contains(na));
}

// What the name rules strip: emoji and their variation selector, and white space.
const QRegularExpression &pictographicPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[\\p{Extended_Pictographic}\\x{FE0F}]"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &spacePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QString expressionNormalised(const QString &text)
{
    QString name = text;
    name.remove(pictographicPattern());
    name.remove(spacePattern());
    return name.toLower();
}

// Both expressions match single code points, so a name loses exactly the code
// points they would take away one by one. Each code point is put to them once
// per thread: running them over every tag of a subscription with thousands of
// lines took longer than the rest of a configuration build.
bool droppedFromNames(char32_t codePoint)
{
    // The Basic Multilingual Plane (where CJK names live) in a flat table; the
    // rest (emoji) in a map. A hash look-up per character of every tag cost
    // more than the name comparisons themselves.
    thread_local std::vector<signed char> plane = std::vector<signed char>(0x10000, -1);
    thread_local std::unordered_map<char32_t, bool> others;
    signed char *cached = codePoint < plane.size() ? &plane[codePoint] : nullptr;
    if (cached && *cached >= 0) {
        return *cached;
    }
    if (!cached) {
        if (const auto it = others.find(codePoint); it != others.end()) {
            return it->second;
        }
    }
    QString alone = QString::fromUcs4(&codePoint, 1);
    alone.remove(pictographicPattern());
    alone.remove(spacePattern());
    const bool dropped = alone.isEmpty();
    if (cached) {
        *cached = dropped;
    } else {
        others.emplace(codePoint, dropped);
    }
    return dropped;
}

QString notFound(const Line &line)
{
    return QStringLiteral("订阅正文中未找到与「") + line.name + QStringLiteral("」匹配的 outbound.tag 或分享 URI 的 # 片段");
}

// A link left out as unusable still names its line: saying why beats saying
// the line is not there.
[[noreturn]] void refuseLine(const ParsedSubscription &links, const Line &line)
{
    if (const std::optional<QString> reason = links.skippedReason(line)) {
        throw PlainError(QStringLiteral("线路「%1」的分享链接无法使用：%2").arg(line.name, *reason));
    }
    throw PlainError(notFound(line));
}

void walk(const Json &outbounds, QList<const Json *> &out)
{
    if (!outbounds.is_array()) {
        return;
    }
    for (const Json &item : outbounds) {
        if (!item.is_object()) {
            continue;
        }
        out << &item;
        if (const Json *inner = panel::member(item, "outbounds")) {
            walk(*inner, out);
        }
    }
}

} // namespace

QString withoutProtocolTag(const QString &name)
{
    static const QRegularExpression head(QStringLiteral("^\\s*\\[[A-Za-z0-9+_.-]{1,24}\\]\\s*"));
    const QRegularExpressionMatch m = head.match(name);
    // A name that is nothing but the bracket keeps it: it names no protocol then.
    if (!m.hasMatch() || m.capturedLength() == name.size()) {
        return name;
    }
    return name.mid(m.capturedLength());
}

QString normalisedName(const QString &text)
{
    QString name;
    name.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (!unit.isSurrogate()) {
            if (!droppedFromNames(unit.unicode())) {
                name += unit;
            }
            continue;
        }
        if (!unit.isHighSurrogate() || i + 1 == text.size() || !text.at(i + 1).isLowSurrogate()) {
            return expressionNormalised(text); // broken UTF-16: let the expressions judge it whole
        }
        if (!droppedFromNames(QChar::surrogateToUcs4(unit, text.at(i + 1)))) {
            name += unit;
            name += text.at(i + 1);
        }
        ++i;
    }
    return name.toLower();
}

bool nameMatch(const QString &a, const QString &b)
{
    const QString ta = a.trimmed();
    const QString tb = b.trimmed();
    if (ta.isEmpty() || tb.isEmpty()) {
        return false;
    }
    return ta == tb || ta.toLower() == tb.toLower() || normalisedOverlap(ta, tb);
}

bool looseNameMatch(const QString &a, const QString &b)
{
    return LooseNameMatcher(b).matches(a);
}

LooseNameMatcher::LooseNameMatcher(const QString &name) : m_lower(name.toLower()), m_normalised(normalisedName(name)) {}

LooseNameMatcher::Grade LooseNameMatcher::grade(const QString &candidate) const
{
    if (candidate.toLower() == m_lower) {
        return Grade::Equal;
    }
    if (m_normalised.isEmpty()) {
        return Grade::None;
    }
    const QString normalised = normalisedName(candidate);
    if (normalised.isEmpty()) {
        return Grade::None;
    }
    if (normalised == m_normalised) {
        return Grade::Equal;
    }
    return normalised.contains(m_normalised) || m_normalised.contains(normalised) ? Grade::Overlap : Grade::None;
}

bool containedNameMatch(const QString &a, const QString &b)
{
    return normalisedOverlap(a, b);
}

QList<const Json *> walkOutbounds(const Json &document)
{
    QList<const Json *> out;
    if (const Json *outbounds = panel::member(document, "outbounds")) {
        walk(*outbounds, out);
    }
    return out;
}

QStringList splitShareUris(const QString &text)
{
    // Every URI has "://" right after its scheme, so the scan looks for that and
    // then at the letters before it: linear in the text, where trying each
    // scheme at each position cost a few microseconds per character.
    QList<qsizetype> starts;
    qsizetype consumed = 0; // a URI's scheme cannot begin inside the one before it
    const QStringView view(text);
    for (qsizetype colon = view.indexOf(u"://"); colon >= 0; colon = view.indexOf(u"://", colon + 3)) {
        // The longest scheme that ends here starts leftmost, which is where a
        // left-to-right search would have found it.
        qsizetype start = -1;
        for (const QString &scheme : kSchemes) {
            const qsizetype at = colon - scheme.size();
            if (at >= 0 && (start < 0 || at < start) && at >= consumed
                && view.sliced(at, scheme.size()).compare(scheme, Qt::CaseInsensitive) == 0) {
                start = at;
            }
        }
        if (start >= 0) {
            starts << start;
            consumed = colon + 3;
        }
    }
    QStringList uris;
    for (qsizetype k = 0; k < starts.size(); ++k) {
        const qsizetype end = k + 1 < starts.size() ? starts.at(k + 1) : text.size();
        uris << text.mid(starts.at(k), end - starts.at(k)).trimmed();
    }
    return uris;
}

QString uriFragment(const QString &uri)
{
    const qsizetype hash = uri.lastIndexOf(u'#');
    if (hash < 0 || hash == uri.size() - 1) {
        return {};
    }
    const QString raw = uri.mid(hash + 1);
    QByteArray bytes;
    const QByteArray latin = raw.toUtf8();
    for (qsizetype i = 0; i < latin.size(); ++i) {
        // Xboard names its VLESS links with PHP's urlencode: a space is '+',
        // a plus "%2B".
        if (latin.at(i) == '+') {
            bytes += ' ';
            continue;
        }
        if (latin.at(i) != '%') {
            bytes += latin.at(i);
            continue;
        }
        bool ok = false;
        const int value = i + 2 < latin.size() ? latin.mid(i + 1, 2).toInt(&ok, 16) : -1;
        if (!ok || value < 0) {
            return raw; // a broken escape: keep the text as it stands
        }
        bytes += char(value);
        i += 2;
    }
    // Bytes that are not whole UTF-8 do not survive the round trip: keep the raw text.
    const QString decoded = QString::fromUtf8(bytes);
    return decoded.toUtf8() == bytes ? decoded : raw;
}

LineMatch matchLine(const Line &line, const QString &body)
{
    LineMatch match;
    match.boardLine = line;
    const std::unique_ptr<ParsedSubscription> parsed =
        isJsonForm(body) ? ParsedSubscription::parse(body) : ParsedSubscription::ofShareLinks(body);
    if (const Json *outbound = parsed->matchedOutbound(line)) {
        match.method = LineMatch::Method::OutboundTag;
        match.tag = textOf(*outbound, "tag");
        match.outbound = *outbound;
        return match;
    }
    if (const std::optional<QString> uri = parsed->matchedShareUri(line)) {
        match.method = LineMatch::Method::UriFragment;
        match.shareUri = *uri;
        match.uriFragment = uriFragment(*uri);
        return match;
    }
    refuseLine(*parsed, line);
}

QString selectorTag(const Line &line, const QString &body)
{
    if (!isJsonForm(body)) {
        const std::shared_ptr<const ParsedSubscription> links = ParsedSubscription::read(body);
        return links ? links->selectorTag(line) : line.name;
    }
    return ParsedSubscription::parse(body)->selectorTag(line);
}

int defaultPort(const QString &type)
{
    const QString t = type.toLower();
    return t == QLatin1StringView("shadowsocks") || t == QLatin1StringView("ss") ? 8388 : 443;
}

std::optional<Endpoint> lineEndpoint(const Json &outbound, const Json &document)
{
    const QList<const Json *> all = walkOutbounds(document);
    const Json *current = &outbound;
    std::set<QString> seen;
    for (QString detour = textOf(*current, "detour").trimmed(); !detour.isEmpty();
         detour = textOf(*current, "detour").trimmed()) {
        if (!seen.insert(detour).second) {
            return std::nullopt; // a loop
        }
        const Json *next = nullptr;
        for (const Json *candidate : all) {
            if (textOf(*candidate, "tag") == detour) {
                next = candidate;
                break;
            }
        }
        if (!next) {
            return std::nullopt;
        }
        current = next;
    }
    const QString type = textOf(*current, "type").toLower();
    if (kGroupTypes.contains(type)) {
        return std::nullopt;
    }
    const QString host = textOf(*current, "server").trimmed();
    if (host.isEmpty()) {
        return std::nullopt;
    }
    // What is no TCP port (0, or beyond 16 bits) is the engine's default, as a missing one is.
    const double port = panel::asNumber(panel::member(*current, "server_port"), 0);
    return Endpoint{host, port >= 1 && port <= 65535 ? int(port) : defaultPort(type)};
}

bool isJsonForm(const QString &body)
{
    // Comment lines before the document ("//profile-title: ...") are part of
    // what the engine reads, so they do not make a body anything else.
    const qsizetype n = body.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = body.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == u'#' || (c == u'/' && i + 1 < n && body.at(i + 1) == u'/')) {
            i = body.indexOf(u'\n', i);
            if (i < 0) {
                return false;
            }
        } else if (c == u'/' && i + 1 < n && body.at(i + 1) == u'*') {
            i = body.indexOf(QStringLiteral("*/"), i + 2);
            if (i < 0) {
                return false;
            }
            i += 2;
        } else {
            return c == u'{';
        }
    }
    return false;
}

Json parseSubscriptionDocument(const QString &body)
{
    QByteArray utf8 = body.toUtf8();
    try {
        return json::parseRelaxedBuffer(utf8.data(), std::size_t(utf8.size()));
    } catch (const nlohmann::json::parse_error &e) {
        throw PlainError(json::isNestingError(e)
                             ? QStringLiteral("订阅正文嵌套过深（超过 %1 层）").arg(json::kMaxNesting)
                             : QStringLiteral("订阅正文不是有效的 JSON"));
    }
}

std::optional<Json> jsonFormDocument(const QString &body)
{
    if (!isJsonForm(body)) {
        return std::nullopt;
    }
    try {
        return parseSubscriptionDocument(body);
    } catch (const PlainError &) {
        return std::nullopt;
    }
}

std::optional<QString> hostOfLine(const Line &line, const QString &body)
{
    const std::shared_ptr<const ParsedSubscription> parsed = ParsedSubscription::read(body);
    return parsed ? parsed->host(line) : std::nullopt;
}

namespace {

Line requireLine(const QString &lineJson)
{
    const std::optional<Line> line = Line::fromLineJson(lineJson);
    if (!line) {
        throw PlainError(QStringLiteral("请先选择线路"));
    }
    return *line;
}

} // namespace

QString engineSourceText(const QString &body, const QString &lineJson)
{
    requireLine(lineJson);
    const QString trimmed = body.trimmed();
    if (isJsonForm(trimmed)) {
        return trimmed;
    }
    return QString::fromStdString(prepareSource(trimmed, lineJson).document.dump(2));
}

PreparedSource prepareSource(const QString &body, const QString &lineJson, int engineMinor)
{
    const Line line = requireLine(lineJson);
    const QString trimmed = body.trimmed();
    const std::unique_ptr<ParsedSubscription> parsed = ParsedSubscription::parse(trimmed);
    if (parsed->fromShareLinks()) {
        if (!parsed->matchedOutbound(line)) {
            // A link that names the line says what is wrong with it; with no
            // link at all the panel simply did not put the line in (V2Board
            // writes none for its hysteria servers), which is no fault here.
            if (!parsed->carries(line)) {
                throw PlainError(QStringLiteral("当前订阅未包含此线路"));
            }
            refuseLine(*parsed, line);
        }
        for (const QString &reason : parsed->skippedLinks()) {
            qCWarning(lcSubscription).noquote() << "share link left out:" << reason;
        }
    }
    PreparedSource prepared;
    prepared.selectorTag = parsed->selectorTag(line);
    prepared.document = parsed->takeDocument();
    // The line was matched on the panel's own tags: a repeated tag keeps its
    // first holder under the old name, so the match still names the same outbound.
    if (engineMinor > kNewestKnownEngineMinor) {
        qCWarning(lcSubscription).noquote() << QStringLiteral("sing-box 1.%1 is newer than 1.%2, the newest release "
                                                              "this build knows; writing for 1.%2")
                                                   .arg(engineMinor)
                                                   .arg(kNewestKnownEngineMinor);
    }
    const OutboundRepairs repairs = repairOutbounds(prepared.document, engineMinor);
    for (const QString &repair : repairs.repaired) {
        qCInfo(lcSubscription).noquote() << "outbound repaired:" << repair;
    }
    for (const LeftOutOutbound &left : repairs.leftOut) {
        qCWarning(lcSubscription).noquote() << "outbound left out:" << left.tag << "-" << left.reason;
    }
    if (const QString reason = repairs.reasonFor(prepared.selectorTag); !reason.isEmpty()) {
        throw PlainError(QStringLiteral("线路「%1」无法使用：%2").arg(line.name, reason));
    }
    return prepared;
}

} // namespace vexil::connection
