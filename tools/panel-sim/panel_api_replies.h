/*
 * Builds the JSON replies of the simulated panel and the small checks around them. A success and a
 * refusal share one envelope of status, message and data, and both are turned into bytes on the
 * same path. The handlers pass stored records through publicView() before handing them to ok(),
 * and ownedBy() decides whose records they are.
 */
#pragma once

// The reply and input helpers the panel's calls share, split across files by
// area (account, commerce, support).

#include "panel_api.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

namespace panelsim {

inline constexpr char kNotSignedIn[] = "未登录或登陆已过期";

inline QByteArray dumpBody(const Json &value)
{
    return QByteArray::fromStdString(value.dump());
}

inline HttpResponse jsonResponse(int status, const Json &value)
{
    HttpResponse response;
    response.status = status;
    response.body = dumpBody(value);
    return response;
}

inline HttpResponse ok(const Json &data)
{
    return jsonResponse(200, Json{{"status", "success"}, {"message", "操作成功"}, {"data", data}});
}

inline HttpResponse refuse(const QString &message, int status = 400)
{
    return jsonResponse(status, Json{{"status", "fail"}, {"message", toStd(message)}, {"data", nullptr}});
}

// Records carry a few fields of the simulator's own ("_..."); clients never see them.
inline Json publicView(const Json &record)
{
    // Only the top level is filtered. Records nested inside a kept field need a pass of their own,
    // as tickets() does for each message.
    Json out = Json::object();
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!it.key().empty() && it.key()[0] != '_') {
            out[it.key()] = it.value();
        }
    }
    return out;
}

inline bool validEmail(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
    return pattern.match(email).hasMatch();
}

inline QString emailDomain(const QString &email)
{
    // Without an "@" lastIndexOf() gives -1, so the whole text comes back lower-cased.
    return email.mid(email.lastIndexOf(u'@') + 1).toLower();
}

inline QString randomCode(int length)
{
    // I, O, l, o, 0 and 1 are left out because they are easily misread. The bound is sizeof - 1 so
    // that the terminating NUL is never drawn.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    QString out;
    for (int i = 0; i < length; ++i) {
        out += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    }
    return out;
}

// Message ids run across all tickets, not per ticket, so callers pass the whole collection and add
// 1. It gives 0 when there are no messages, which makes the first id 1.
inline int messageTop(const Json &tickets)
{
    qint64 top = 0;
    for (const Json &ticket : tickets) {
        for (const Json &message : ticket.value("message", Json::array())) {
            top = std::max(top, jsonInt(message, "id"));
        }
    }
    return int(top);
}

inline bool ownedBy(const Json &record, const Json &user, const char *key = "user_id")
{
    return jsonInt(record, key) == jsonInt(user, "id");
}

inline const QStringList &standardPeriods()
{
    static const QStringList periods = {
        QStringLiteral("month_price"),    QStringLiteral("quarter_price"),  QStringLiteral("half_year_price"),
        QStringLiteral("year_price"),     QStringLiteral("two_year_price"), QStringLiteral("three_year_price"),
        QStringLiteral("onetime_price"),  QStringLiteral("reset_price")};
    return periods;
}

} // namespace panelsim
