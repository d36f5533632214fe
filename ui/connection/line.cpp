/*
 * Turns a server record into a Line and back into compact JSON, and a type and id into a key and
 * its text form. A panel record and a stored line both pass through fromJson, so they get the same
 * trimming and defaults. fromLineJson adds the refusals: blank, unparsable, non-object or nameless
 * input gives no line.
 */
#include "line.h"
#include "json/json_limits.h"

#include "panel/panel_parse.h"

#include <cmath>

namespace vexil::connection {

using panel::Json;

LineKey::LineKey(const QString &type, qint64 id) : m_type(type.trimmed().toCaseFolded()), m_id(id) {}

QString LineKey::text() const
{
    return m_type + u':' + QString::number(m_id);
}

std::optional<LineKey> LineKey::fromText(QStringView text)
{
    // The last colon splits, so a type holding one survives the round trip: "a:b:7" gives type
    // "a:b" and id 7. Without a colon the index is -1 and the whole text is read as the id.
    const qsizetype colon = text.lastIndexOf(u':');
    bool ok = false;
    const qint64 id = text.sliced(colon + 1).toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return LineKey(colon < 0 ? QString() : text.first(colon).toString(), id);
}

Line Line::fromJson(const Json &object)
{
    Line line;
    line.id = panel::asInteger(panel::member(object, "id"), 0);
    line.name = panel::asText(panel::member(object, "name")).trimmed();
    line.type = panel::asText(panel::member(object, "type")).trimmed();
    line.tags = panel::textList(panel::member(object, "tags"));
    line.isOnline = panel::flag(panel::member(object, "is_online"));
    const double rate = panel::asNumber(panel::member(object, "rate"), 1);
    // A zero, negative or non-finite rate falls back to 1.
    line.rate = std::isfinite(rate) && rate > 0 ? rate : 1;
    return line;
}

QString Line::toLineJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = name.toStdString();
    j["type"] = type.toStdString();
    Json tagList = Json::array();
    for (const QString &tag : tags) {
        tagList.push_back(tag.toStdString());
    }
    j["tags"] = tagList;
    j["is_online"] = isOnline;
    // Whole rates are written as integers, 2 and not 2.0; the bound keeps the cast exact and
    // within qint64.
    if (rate == std::floor(rate) && std::abs(rate) < 1e15) {
        j["rate"] = qint64(rate);
    } else {
        j["rate"] = rate;
    }
    return QString::fromStdString(j.dump());
}

std::optional<Line> Line::fromLineJson(const QString &text)
{
    if (text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    const Json parsed = json::parseLimitedOrDiscarded(text.toStdString());
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    Line line = fromJson(parsed);
    if (line.name.isEmpty()) {
        return std::nullopt;
    }
    return line;
}

} // namespace vexil::connection
