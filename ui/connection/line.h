#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace vexil::connection {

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

    bool operator==(const Line &) const = default;
};

} // namespace vexil::connection
