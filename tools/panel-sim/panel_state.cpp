/*
 * Holds the simulated panel's records in one JSON tree and changes them in place; the finders
 * return pointers into its arrays, which stay good only until the array grows. Sessions and email
 * codes are kept beside the tree in maps of their own. An order is paid through markPaid, which
 * calls grant at once to give the buyer the plan, while settleOrders moves the visible status from
 * 1 to 3 over two reads. The JSON readers at the top accept numbers, text and missing fields
 * alike, so that data sets written by hand work.
 */
#include "panel_state.h"

#include "order_amounts.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace panelsim {

namespace {

// Plans hold transfer_enable in GiB and users hold it in bytes. grant multiplies by this, so a
// plan of 100 gives 107374182400.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;
constexpr qint64 kEmailCodeLifetimeS = 300;

// A fixed offset of eight hours without daylight saving time. Month starts and trade numbers come
// out the same whatever zone the machine is set to.
const QTimeZone &panelZone()
{
    static const QTimeZone zone(8 * 3600);
    return zone;
}

// Returns the first entry whose field equals the value, or null. The comparison respects JSON
// types: an id stored as the text "5" is not found by the number 5.
Json *findIn(Json &list, const char *key, const Json &value)
{
    if (!list.is_array()) {
        return nullptr;
    }
    for (Json &item : list) {
        if (item.is_object() && item.contains(key) && item[key] == value) {
            return &item;
        }
    }
    return nullptr;
}

// The result stays text because leading zeros count: "004217" is a valid code of six digits.
QString randomDigits(int count)
{
    QString out;
    for (int i = 0; i < count; ++i) {
        out += QChar(u'0' + QRandomGenerator::global()->bounded(10));
    }
    return out;
}

QString randomToken(int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString out;
    for (int i = 0; i < length; ++i) {
        // The size of the array includes the closing zero character, hence the minus one.
        out += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    }
    return out;
}

} // namespace

// The fallback stands in for a missing key and equally for a value that cannot be read as a
// number, such as null.
qint64 jsonInt(const Json &object, const char *key, qint64 fallback)
{
    if (!object.is_object() || !object.contains(key)) {
        return fallback;
    }
    return jsonIntOf(object[key], fallback);
}

// Integers are taken first and directly, because a detour through double would lose digits above
// 2^53. Fractions are rounded and not cut: 19.6 and the text "19.6" both give 20. Text that is no
// number gives the fallback.
qint64 jsonIntOf(const Json &value, qint64 fallback)
{
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (value.is_number()) {
        return qint64(std::llround(value.get<double>()));
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_string()) {
        bool ok = false;
        const double number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        return ok ? qint64(std::llround(number)) : fallback;
    }
    return fallback;
}

// Reads numbers and numeric text without rounding. Unlike jsonInt it does not accept booleans;
// they give the fallback.
double jsonReal(const Json &object, const char *key, double fallback)
{
    if (!object.is_object() || !object.contains(key)) {
        return fallback;
    }
    const Json &value = object[key];
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        bool ok = false;
        const double number = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        return ok ? number : fallback;
    }
    return fallback;
}

// A missing field and null both become empty text, so callers can test with isEmpty alone. Other
// values are given as their JSON text, so an id sent as the number 5 reads "5".
QString jsonText(const Json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) {
        return {};
    }
    const Json &value = object[key];
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

std::string toStd(const QString &text)
{
    return text.toStdString();
}

// Makes sure that each collection is an array and "site" an object, so the other methods can loop
// without checking. nextId depends on it, since it reads the collection from const data, where a
// missing key is undefined. A collection of the wrong type is replaced by an empty one.
PanelState::PanelState(Json dataSet)
    : data(std::move(dataSet))
{
    for (const char *collection : {"users", "plans", "servers", "notices", "payment_methods", "orders", "tickets",
                                   "traffic_log", "invite_codes", "commission_log"}) {
        if (!data.contains(collection) || !data[collection].is_array()) {
            data[collection] = Json::array();
        }
    }
    if (!data.contains("site") || !data["site"].is_object()) {
        data["site"] = Json::object();
    }
}

qint64 PanelState::now()
{
    return QDateTime::currentSecsSinceEpoch();
}

Json *PanelState::user(int id)
{
    return findIn(data["users"], "id", id);
}

// Compares without regard to case, which findIn cannot do. Only the address asked for is trimmed.
Json *PanelState::userByEmail(const QString &email)
{
    const QString wanted = email.trimmed().toLower();
    for (Json &item : data["users"]) {
        if (jsonText(item, "email").toLower() == wanted) {
            return &item;
        }
    }
    return nullptr;
}

Json *PanelState::userByToken(const QString &token)
{
    // Without this an empty token would match a user whose stored token is empty.
    if (token.isEmpty()) {
        return nullptr;
    }
    return findIn(data["users"], "token", toStd(token));
}

Json *PanelState::plan(int id)
{
    return findIn(data["plans"], "id", id);
}

Json *PanelState::order(const QString &tradeNo)
{
    return findIn(data["orders"], "trade_no", toStd(tradeNo));
}

Json *PanelState::ticket(int id)
{
    return findIn(data["tickets"], "id", id);
}

// One above the highest id in use: ids 3 and 7 give 8, and an empty collection gives 1. Nothing is
// reserved, so the record must be added before the next id is asked for.
int PanelState::nextId(const char *collection) const
{
    qint64 top = 0;
    for (const Json &item : data[collection]) {
        top = std::max(top, jsonInt(item, "id"));
    }
    return int(top + 1);
}

// Null means that the plan is not sold for this period. That differs from 0, which is a valid
// price, so callers must test for null and not for zero.
Json PanelState::price(const Json &plan, const std::string &period)
{
    if (plan.contains(period) && plan[period].is_number() && plan[period].get<double>() >= 0) {
        return plan[period];
    }
    return nullptr;
}

// An expired_at of null reads as 0 and counts as expired. A purchase without an end therefore
// still needs a real date, which grant sets.
bool PanelState::planActive(const Json &user) const
{
    if (jsonInt(user, "plan_id") <= 0 || jsonInt(user, "banned") != 0) {
        return false;
    }
    return jsonInt(user, "expired_at") > now();
}

bool PanelState::servesGroupOf(const Json &server, const Json &user)
{
    // A user without a group (a new account that never bought a plan) gets none.
    if (!user.is_object() || !user.contains("group_id") || user["group_id"].is_null()) {
        return false;
    }
    const qint64 group = jsonInt(user, "group_id");
    // V2Board calls the list "group_id", Xboard "group_ids"; both compare
    // loosely, so "2" serves group 2.
    const char *key = server.contains("group_ids") ? "group_ids" : "group_id";
    const Json groups = server.value(key, Json());
    if (!groups.is_array()) {
        return false;
    }
    // An entry that cannot be read becomes -1 and not 0, so broken text does not match group 0.
    return std::any_of(groups.begin(), groups.end(),
                       [group](const Json &item) { return !item.is_null() && jsonIntOf(item, -1) == group; });
}

// Returns the exact text the client must send back as its authorization header; the whole of it is
// the key in m_sessions. A user can hold several sessions, since each login adds a new key.
QString PanelState::openSession(int userId)
{
    QString authData;
    if (settings.flavour == QLatin1String("v2board")) {
        // V2Board hands out a bare signed token (a JWT) and compares the
        // header with it as it stands, so "Bearer ..." is refused there.
        const auto part = [](const QByteArray &bytes) {
            return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        };
        const QByteArray claims = QByteArray::fromStdString(
            Json{{"id", userId}, {"session", toStd(randomToken(32))}, {"iat", now()}}.dump());
        // sessionUser looks the token up as a whole, so the third part is random text and not a
        // computed signature.
        authData = part(R"({"typ":"JWT","alg":"HS256"})") + u'.' + part(claims) + u'.' + part(randomToken(32).toLatin1());
    } else {
        authData = QStringLiteral("Bearer ") + QString::number(userId) + u'|' + randomToken(40);
    }
    m_sessions.insert(authData, userId);
    return authData;
}

// Returns 0 for an unknown header. nextId starts at 1, so ids it hands out do not collide with
// that.
int PanelState::sessionUser(const QByteArray &authorization) const
{
    return m_sessions.value(QString::fromUtf8(authorization), 0);
}

void PanelState::closeSession(const QByteArray &authorization)
{
    m_sessions.remove(QString::fromUtf8(authorization));
}

void PanelState::closeSessions()
{
    m_sessions.clear();
}

// Returns the code, or empty text with the reason in refusal when the last one was sent too
// recently. With an interval of 60 a request after 59 seconds is refused and one after 60 passes.
// A new code replaces the old one, which then no longer works.
QString PanelState::sendEmailCode(const QString &email, QString *refusal)
{
    const QString key = email.trimmed().toLower();
    const auto previous = m_emailCodes.constFind(key);
    if (previous != m_emailCodes.cend() && now() - previous->sentAt < settings.emailCodeIntervalS) {
        *refusal = QStringLiteral("验证码已发送，请过一会再请求");
        return {};
    }
    const QString code = settings.fixedEmailCode.isEmpty() ? randomDigits(6) : settings.fixedEmailCode;
    m_emailCodes.insert(key, EmailCode{code, now()});
    return code;
}

// A code works once, because a match removes it. The removal also ends the waiting time for that
// address, as sendEmailCode then finds no earlier entry. At exactly 300 seconds a code is still
// accepted.
bool PanelState::takeEmailCode(const QString &email, const QString &code)
{
    const QString key = email.trimmed().toLower();
    const auto it = m_emailCodes.constFind(key);
    if (it == m_emailCodes.cend() || now() - it->sentAt > kEmailCodeLifetimeS || it->code != code.trimmed()) {
        return false;
    }
    m_emailCodes.remove(key);
    return true;
}

// Callers must make sure that the order is still waiting, because each call grants the purchase
// anew.
void PanelState::markPaid(Json &order, bool shownNow)
{
    const qint64 at = now();
    order["status"] = 1;
    order["paid_at"] = at;
    order["updated_at"] = at;
    // Opening happens after the payment: one read by the owner finds the order
    // being opened, the next finds it completed.
    order["_opening"] = true;
    if (shownNow) {
        order["_shown"] = true;
    }
    // Comes last because grant counts the period from paid_at. The buyer has the plan from this
    // moment, even while the order still reads 1.
    grant(order);
}

void PanelState::settleOrders(const Json *reader)
{
    for (Json &order : data["orders"]) {
        if (!order.value("_opening", false)) {
            continue;
        }
        // Marking and completing are separate branches, so a single call never does both and the
        // owner sees status 1 at least once. Once an order is marked, a call for any reader or for
        // none completes it.
        if (order.value("_shown", false)) {
            order.erase("_opening");
            order.erase("_shown");
            if (jsonInt(order, "status") == 1) {
                order["status"] = 3;
                order["updated_at"] = now();
            }
        } else if (reader && jsonInt(order, "user_id") == jsonInt(*reader, "id")) {
            order["_shown"] = true;
        }
    }
}

void PanelState::setOrderStatus(Json &order, qint64 status)
{
    // Cancelling a waiting order gives back what the balance paid, as the
    // panel's own cancel does.
    if (status == 2 && jsonInt(order, "status") == 0) {
        const qint64 refund = jsonInt(order, "balance_amount");
        Json *owner = user(int(jsonInt(order, "user_id")));
        if (owner && refund > 0) {
            (*owner)["balance"] = jsonInt(*owner, "balance") + refund;
        }
    }
    order["status"] = status;
    order["updated_at"] = now();
    // A status set from outside stays as set.
    order.erase("_opening");
    order.erase("_shown");
}

// Finds the buyer's latest paid order for the present plan and values what is left of it. Returns
// 0 and leaves creditedIds untouched when there is no such order or nothing is left.
qint64 PanelState::surplusFor(const Json &buyer, Json *creditedIds) const
{
    // Only period orders count: a reset or a one-off price buys no time.
    const Json *last = nullptr;
    const auto startOf = [](const Json &order) {
        return order.contains("paid_at") && !order["paid_at"].is_null() ? jsonInt(order, "paid_at")
                                                                         : jsonInt(order, "created_at");
    };
    for (const Json &order : data["orders"]) {
        const qint64 status = jsonInt(order, "status");
        // Only orders at 1 or 3 count. Cancelled ones were not paid for, and those at 4 have
        // already been credited once.
        if (jsonInt(order, "user_id") != jsonInt(buyer, "id") || jsonInt(order, "plan_id") != jsonInt(buyer, "plan_id")
            || (status != 1 && status != 3) || periodMonths(order.value("period", std::string())) == 0) {
            continue;
        }
        // On equal times the later entry in the data set wins.
        if (!last || startOf(order) >= startOf(*last)) {
            last = &order;
        }
    }
    if (!last) {
        return 0;
    }
    // What that order was worth: what was paid for it, with the credit it got itself.
    const qint64 paid = jsonInt(*last, "total_amount") + jsonInt(*last, "balance_amount")
                        + jsonInt(*last, "surplus_amount") - jsonInt(*last, "refund_amount");
    const qint64 surplus = surplusValue(paid, startOf(*last), last->value("period", std::string()),
                                        jsonInt(buyer, "expired_at"), now());
    if (surplus > 0) {
        *creditedIds = Json::array({(*last)["id"]});
    }
    return surplus;
}

// The time gives 14 digits and chance adds 8. If the number is taken, only the random part is
// drawn again.
QString PanelState::newTradeNo()
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(now(), panelZone());
    QString tradeNo;
    do {
        tradeNo = at.toString(QStringLiteral("yyyyMMddHHmmss")) + randomDigits(8);
    } while (order(tradeNo));
    return tradeNo;
}

// Gives the buyer what the order bought. If the user or the plan no longer exists nothing is
// given, though markPaid has already set the order to paid.
void PanelState::grant(const Json &order)
{
    Json *owner = user(int(jsonInt(order, "user_id")));
    const Json *bought = plan(int(jsonInt(order, "plan_id")));
    if (!owner || !bought) {
        return;
    }
    // What the surplus left over goes to the balance, and the orders it came
    // from read as credited (4) from now on.
    const qint64 refund = jsonInt(order, "refund_amount");
    if (refund > 0) {
        (*owner)["balance"] = jsonInt(*owner, "balance") + refund;
    }
    // An order without credit stores null here, and looping over null runs no turn.
    for (const Json &id : order.value("surplus_order_ids", Json::array())) {
        for (Json &credited : data["orders"]) {
            const qint64 status = jsonInt(credited, "status");
            if (credited.value("id", Json()) == id && (status == 1 || status == 3)) {
                setOrderStatus(credited, 4);
            }
        }
    }
    const std::string period = order.value("period", std::string());
    // A reset clears the used traffic and leaves plan and expiry alone.
    if (period == "reset_price") {
        (*owner)["u"] = 0;
        (*owner)["d"] = 0;
        return;
    }
    // Must be worked out before plan_id and expired_at are overwritten below. A plan that has run
    // out does not count as the same plan, so its new period starts at the payment and not at the
    // old end.
    const bool samePlan = jsonInt(*owner, "plan_id") == jsonInt(*bought, "id") && planActive(*owner);
    // A period runs from the payment, or on from the end of the same plan still running.
    const qint64 start = samePlan ? jsonInt(*owner, "expired_at") : jsonInt(order, "paid_at", now());
    (*owner)["plan_id"] = (*bought)["id"];
    // The plan decides which lines its buyers get, as on the panels.
    if (bought->contains("group_id") && !(*bought)["group_id"].is_null()) {
        (*owner)["group_id"] = (*bought)["group_id"];
    }
    // A one-off price has no period of its own; ten years stand in for "no end".
    const int months = periodMonths(period);
    (*owner)["expired_at"] = addPanelMonths(start, months > 0 ? months : 120);
    (*owner)["transfer_enable"] = jsonInt(*bought, "transfer_enable") * kGiB;
    // A renewal in time keeps the traffic already used; a new or lapsed plan starts from zero.
    if (!samePlan) {
        (*owner)["u"] = 0;
        (*owner)["d"] = 0;
    }
}

// At 16:30 UTC on 31 March it is already 00:30 on 1 April in the panel's zone, so the result is
// midnight of 1 April there, which is 16:00 UTC on 31 March.
qint64 panelMonthStart(qint64 now)
{
    const QDate today = QDateTime::fromSecsSinceEpoch(now, panelZone()).date();
    return QDateTime(QDate(today.year(), today.month(), 1), QTime(0, 0), panelZone()).toSecsSinceEpoch();
}

// Names must match exactly, including case; openSession compares the setting with "v2board" in the
// same way.
bool knownFlavour(const QString &name)
{
    return name == QLatin1String("newer") || name == QLatin1String("xboard-2025") || name == QLatin1String("v2board");
}

} // namespace panelsim
