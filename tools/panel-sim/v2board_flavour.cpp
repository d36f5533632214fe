/*
 * Reshapes the simulator's answers and records into the older panel's forms. The answer rewrite
 * works in place on a finished response and leaves alone whatever it does not recognise. The reset
 * functions build on each other: one turns the user, plan and site into a day count or null, the
 * other turns that count into a timestamp, so both must pick the reset method in the same way.
 * Calendar days are taken in one fixed zone, and the current time is passed in as seconds since
 * the epoch.
 */
#include "v2board_flavour.h"

#include "panel_state.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>

namespace panelsim {

namespace {

const QTimeZone &panelZone()
{
    // A fixed offset has no daylight saving, so each day here has the 86400 seconds that
    // wholeDaysUntil divides by.
    static const QTimeZone zone(8 * 3600);
    return zone;
}

qint64 wholeDaysUntil(const QDateTime &at, qint64 now)
{
    // Part days are dropped, so 36 hours ahead gives 1, and a moment already past gives 0.
    return std::max<qint64>(0, (at.toSecsSinceEpoch() - now) / 86400);
}

// PHP reads "2027-02-29" as the 1st of March.
QDate dayOrNext(int year, int month, int day)
{
    const QDate date(year, month, day);
    // For 2027-02-29 this takes 1 February plus 28 days, which is 1 March.
    return date.isValid() ? date : QDate(year, month, 1).addDays(day - 1);
}

} // namespace

void toV2BoardAnswer(HttpResponse &response)
{
    if (!response.contentType.startsWith("application/json") || response.body.isEmpty()) {
        return;
    }
    // With exceptions turned off, malformed JSON gives a discarded value, which is no object, so
    // the check below leaves the body as it was.
    Json body = Json::parse(response.body.constData(), response.body.constData() + response.body.size(), nullptr, false);
    if (!body.is_object() || !body.contains("status") || !body["status"].is_string()) {
        return;
    }
    const std::string status = body["status"].get<std::string>();
    if (status == "success") {
        body.erase("status");
        body.erase("message");
    } else if (status == "fail") {
        // The new object is complete before it replaces the old one, so the old message can still
        // be read here; every other member is dropped.
        body = Json{{"message", body.value("message", Json(""))}};
        // Laravel's abort(500, ...) is how the panel refuses a request; the
        // middleware's refusals of a session or a token keep their own status.
        if (response.status != 401 && response.status != 403) {
            response.status = 500;
        }
    } else {
        return;
    }
    response.body = QByteArray::fromStdString(body.dump());
}

Json decimalText(const Json &value, int places)
{
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        // Numeric text is reformatted too: " 0.5 " with two places becomes "0.50", while text that
        // does not parse is returned unchanged.
        number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) {
            return value;
        }
    } else {
        return value;
    }
    return toStd(QString::number(number, 'f', places));
}

Json rateText(const Json &value)
{
    // Integers come first because is_number() also holds for them, and the 15 digits used below
    // would turn a longer one into exponent form.
    if (value.is_number_integer()) {
        return std::to_string(value.get<qint64>());
    }
    if (value.is_number()) {
        return toStd(QString::number(value.get<double>(), 'g', 15));
    }
    return value.is_null() ? Json("1") : value;
}

Json resetDaysLeft(const Json &user, const Json *plan, const Json &site, qint64 now)
{
    const qint64 expiredAt = jsonInt(user, "expired_at");
    if (!plan || user.value("expired_at", Json()).is_null() || expiredAt <= now) {
        return nullptr;
    }
    const Json planMethod = plan->value("reset_traffic_method", Json());
    // Only null or a missing key falls back to the site, since 0 is a real method (monthly) that a
    // plan may name.
    const qint64 method = planMethod.is_null() ? jsonInt(site, "reset_traffic_method", 0) : jsonIntOf(planMethod);
    const QDate today = QDateTime::fromSecsSinceEpoch(now, panelZone()).date();
    const QDate expiry = QDateTime::fromSecsSinceEpoch(expiredAt, panelZone()).date();
    const int lastDay = today.daysInMonth();
    switch (method) {
    case 0: // the first of every month
        return lastDay - today.day();
    case 1: { // every month on the day the account expires
        const int day = expiry.day();
        // An expiry day the month does not reach counts to the month's end: the 31st, seen on 10
        // June, gives 30 - 10 = 20.
        if (day >= today.day() && day >= lastDay) {
            return lastDay - today.day();
        }
        // On 10 June, an expiry day of 25 gives 15; a day of 5 has passed, so 20 days left in June
        // plus 5 gives 25, which is 5 July.
        return day >= today.day() ? day - today.day() : lastDay - today.day() + day;
    }
    case 3: // the first of January
        return wholeDaysUntil(QDateTime(QDate(today.year() + 1, 1, 1), QTime(0, 0), panelZone()), now);
    case 4: { // every year on the day the account expires
        const QDateTime thisYear(dayOrNext(today.year(), expiry.month(), expiry.day()), QTime(0, 0), panelZone());
        if (thisYear.toSecsSinceEpoch() > now) {
            return wholeDaysUntil(thisYear, now);
        }
        return wholeDaysUntil(QDateTime(dayOrNext(today.year() + 1, expiry.month(), expiry.day()), QTime(0, 0),
                                        panelZone()),
                              now);
    }
    default: // 2: never
        return nullptr;
    }
}

qint64 nextResetAt(const Json &user, const Json *plan, const Json &site, qint64 now)
{
    const Json days = resetDaysLeft(user, plan, site, now);
    // A numeric count also proves that plan is not null, which the dereference below relies on.
    if (!days.is_number_integer()) {
        return 0;
    }
    const Json planMethod = plan->value("reset_traffic_method", Json());
    const qint64 method = planMethod.is_null() ? jsonInt(site, "reset_traffic_method", 0) : jsonIntOf(planMethod);
    const QDate target = QDateTime::fromSecsSinceEpoch(now, panelZone()).date().addDays(days.get<qint64>());
    // The month-first and yearly counts stop the day before the reset; the expiry-day count on it.
    const QDate day = method == 1 ? target : target.addDays(1);
    // With method 0 on 10 June the count is 20, landing on 30 June, and the added day makes it 1
    // July at 00:00.
    return QDateTime(day, QTime(0, 0), panelZone()).toSecsSinceEpoch();
}

Json v2boardServerView(const SubscriptionLine &line, qint64 now)
{
    Json view = Json::object();
    for (auto it = line.server.begin(); it != line.server.end(); ++it) {
        if (!it.key().empty() && it.key()[0] != '_') {
            view[it.key()] = it.value();
        }
    }
    Json groups = Json::array();
    const Json listed = line.server.value("group_id", line.server.value("group_ids", Json::array()));
    for (const Json &group : listed.is_array() ? listed : Json::array()) {
        groups.push_back(group.is_string() ? group : Json(std::to_string(jsonIntOf(group))));
    }
    // The assignments from here on replace values copied by the loop above, so they must stay
    // after it.
    view["group_id"] = groups;
    view["rate"] = rateText(line.server.value("rate", Json()));
    // Where the line really answers: its listener, as the subscription says.
    view["host"] = toStd(line.host);
    // The port keeps the JSON type the record stores it in, number or text; a record without one
    // gets text.
    view["port"] = line.server.value("port", Json()).is_number() ? Json(line.port) : Json(std::to_string(line.port));
    view["server_port"] = line.port;
    view["is_online"] = line.server.value("is_online", Json(0));
    view["cache_key"] = toStd(QStringLiteral("%1-%2-%3-%4")
                                  .arg(jsonText(line.server, "type"))
                                  .arg(jsonInt(line.server, "id"))
                                  .arg(jsonInt(line.server, "updated_at"))
                                  .arg(jsonInt(line.server, "is_online")));
    view["last_check_at"] = now - 30;
    return view;
}

} // namespace panelsim
