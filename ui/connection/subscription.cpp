#include "subscription.h"

#include "panel/panel_errors.h"
#include "panel/panel_parse.h"

#include <QRegularExpression>

#include <array>
#include <set>
#include <unordered_map>

namespace vexil::connection {

using panel::PlainError;

namespace {

// Longer names first, so hysteria2 wins over hysteria and shadowsocks over ss.
const QStringList kSchemes = {QStringLiteral("anytls"), QStringLiteral("hysteria2"), QStringLiteral("hysteria"),
                              QStringLiteral("tuic"),   QStringLiteral("vmess"),     QStringLiteral("vless"),
                              QStringLiteral("trojan"), QStringLiteral("shadowsocks"), QStringLiteral("ss")};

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

Json parseDocument(const QString &trimmedBody)
{
    Json doc = Json::parse(trimmedBody.toStdString(), nullptr, false);
    if (doc.is_discarded()) {
        throw PlainError(QStringLiteral("订阅正文不是有效的 JSON"));
    }
    return doc;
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
    thread_local std::array<signed char, 128> ascii = [] {
        std::array<signed char, 128> unknown;
        unknown.fill(-1);
        return unknown;
    }();
    thread_local std::unordered_map<char32_t, bool> others;
    signed char *cached = codePoint < ascii.size() ? &ascii[codePoint] : nullptr;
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

bool LooseNameMatcher::matches(const QString &candidate) const
{
    if (candidate.toLower() == m_lower) {
        return true;
    }
    if (m_normalised.isEmpty()) {
        return false;
    }
    const QString normalised = normalisedName(candidate);
    return !normalised.isEmpty()
        && (normalised == m_normalised || normalised.contains(m_normalised) || m_normalised.contains(normalised));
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
    QList<qsizetype> starts;
    for (qsizetype i = 0; i < text.size(); ++i) {
        for (const QString &scheme : kSchemes) {
            if (text.mid(i, scheme.size() + 3).compare(scheme + QStringLiteral("://"), Qt::CaseInsensitive) == 0) {
                starts << i;
                i += scheme.size() + 2; // the match continues after "://"
                break;
            }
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
    const QString trimmed = body.trimmed();
    if (trimmed.startsWith(u'{')) {
        const Json doc = parseDocument(trimmed);
        for (const Json *outbound : walkOutbounds(doc)) {
            const QString tag = textOf(*outbound, "tag");
            if (nameMatch(tag, line.name)) {
                LineMatch match;
                match.boardLine = line;
                match.method = LineMatch::Method::OutboundTag;
                match.tag = tag;
                match.outbound = *outbound;
                return match;
            }
        }
    }
    for (const QString &uri : splitShareUris(trimmed)) {
        const QString fragment = uriFragment(uri);
        if (nameMatch(fragment, line.name)) {
            LineMatch match;
            match.boardLine = line;
            match.method = LineMatch::Method::UriFragment;
            match.uriFragment = fragment;
            match.shareUri = uri;
            return match;
        }
    }
    throw PlainError(notFound(line));
}

QString selectorTag(const Line &line, const QString &body)
{
    const QString trimmed = body.trimmed();
    try {
        const LineMatch match = matchLine(line, body);
        return match.method == LineMatch::Method::OutboundTag ? match.tag : line.name;
    } catch (const PlainError &) {
        if (!trimmed.startsWith(u'{')) {
            return line.name;
        }
    }
    const Json doc = parseDocument(trimmed);
    const QString type = line.type.trimmed().toLower();
    if (type.isEmpty()) {
        return line.name;
    }
    QList<const Json *> sameType;
    for (const Json *outbound : walkOutbounds(doc)) {
        if (textOf(*outbound, "type").toLower() == type) {
            sameType << outbound;
        }
    }
    const auto tagOrName = [&line](const Json *outbound) {
        const Json *tag = panel::member(*outbound, "tag");
        return tag && !tag->is_null() ? panel::asText(tag) : line.name;
    };
    if (sameType.size() == 1) {
        return tagOrName(sameType.first());
    }
    const QString wanted = normalisedName(line.name);
    if (!wanted.isEmpty()) {
        for (const Json *outbound : sameType) {
            if (normalisedName(textOf(*outbound, "tag")).contains(wanted)) {
                return textOf(*outbound, "tag");
            }
        }
    }
    return sameType.isEmpty() ? line.name : tagOrName(sameType.first());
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
    const double port = panel::asNumber(panel::member(*current, "server_port"), 0);
    return Endpoint{host, port > 0 ? int(port) : defaultPort(type)};
}

std::optional<Json> jsonFormDocument(const QString &body)
{
    const QString trimmed = body.trimmed();
    if (!trimmed.startsWith(u'{')) {
        return std::nullopt;
    }
    Json doc = Json::parse(trimmed.toStdString(), nullptr, false);
    if (doc.is_discarded()) {
        return std::nullopt;
    }
    return doc;
}

std::optional<QString> hostOfLine(const Line &line, const QString &body)
{
    const std::optional<Json> doc = jsonFormDocument(body);
    if (!doc) {
        return std::nullopt;
    }
    try {
        const LineMatch match = matchLine(line, body);
        if (match.method != LineMatch::Method::OutboundTag) {
            return std::nullopt;
        }
        const auto endpoint = lineEndpoint(match.outbound, *doc);
        return endpoint ? std::optional<QString>(endpoint->host) : std::nullopt;
    } catch (const PlainError &) {
        return std::nullopt;
    }
}

QString engineSourceText(const QString &body, const QString &lineJson)
{
    const std::optional<Line> line = Line::fromLineJson(lineJson);
    if (!line) {
        throw PlainError(QStringLiteral("请先选择线路"));
    }
    const QString trimmed = body.trimmed();
    if (trimmed.startsWith(u'{')) {
        return trimmed;
    }
    matchLine(*line, trimmed); // raises the not-found text
    throw PlainError(QStringLiteral("当前订阅为 URI 形态，Windows 版暂需完整 sing-box JSON 订阅"));
}

} // namespace vexil::connection
