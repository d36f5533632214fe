#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <optional>

namespace vexil::connection {

// Which line a per-line result belongs to. V2Board-family panels keep one
// server table per protocol, so a vmess line and a trojan line can both be
// id 1: only the type and the id together name one line. The type is held
// case-folded, so "VMess" and "vmess" are one key; a line the panel gave no
// type is keyed by its id under the empty type.
class LineKey {
public:
    LineKey() = default;
    LineKey(const QString &type, qint64 id);

    const QString &type() const { return m_type; }
    qint64 id() const { return m_id; }

    // "vmess:1", or ":1" without a type: the form QML roles and navigation
    // values carry, since a pair does not cross into QML as one value.
    QString text() const;
    // Also takes a bare id ("1") as a key under the empty type.
    static std::optional<LineKey> fromText(QStringView text);

    bool operator==(const LineKey &) const = default;
    friend size_t qHash(const LineKey &key, size_t seed = 0) noexcept { return qHashMulti(seed, key.m_type, key.m_id); }

private:
    QString m_type;
    qint64 m_id = 0;
};

// One selectable proxy server of the account.
struct Line {
    qint64 id = 0;
    QString name;
    QString type;
    QStringList tags;
    bool isOnline = false;
    double rate = 1;

    // Reads the panel's server record or a stored Line JSON; the name may come
    // back empty here, which callers that need a line treat as no line.
    static Line fromJson(const nlohmann::ordered_json &object);
    // Compact, keys in the stored order: id, name, type, tags, is_online, rate.
    QString toLineJson() const;
    static std::optional<Line> fromLineJson(const QString &text);

    LineKey key() const { return LineKey(type, id); }

    bool operator==(const Line &) const = default;
};

} // namespace vexil::connection
