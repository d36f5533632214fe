#include "panel_api.h"

#include "line_listeners.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cstdio>

namespace panelsim {

namespace {

const char kNotSignedIn[] = "未登录或登陆已过期";

QByteArray dumpBody(const Json &value)
{
    return QByteArray::fromStdString(value.dump());
}

HttpResponse jsonResponse(int status, const Json &value)
{
    HttpResponse response;
    response.status = status;
    response.body = dumpBody(value);
    return response;
}

HttpResponse ok(const Json &data)
{
    return jsonResponse(200, Json{{"status", "success"}, {"message", "操作成功"}, {"data", data}});
}

HttpResponse refuse(const QString &message, int status = 400)
{
    return jsonResponse(status, Json{{"status", "fail"}, {"message", toStd(message)}, {"data", nullptr}});
}

// Laravel's answer to a request that fails validation.
HttpResponse invalid(const char *field, const QString &message)
{
    return jsonResponse(422, Json{{"message", toStd(message)}, {"errors", {{field, Json::array({toStd(message)})}}}});
}

// Records carry a few fields of the simulator's own ("_..."); clients never see them.
Json publicView(const Json &record)
{
    Json out = Json::object();
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (!it.key().empty() && it.key()[0] != '_') {
            out[it.key()] = it.value();
        }
    }
    return out;
}

// Laravel merges the query and the body into one input.
Json inputOf(const HttpRequest &request)
{
    Json in = Json::object();
    for (auto it = request.query.cbegin(); it != request.query.cend(); ++it) {
        in[toStd(it.key())] = toStd(it.value());
    }
    if (request.body.trimmed().isEmpty()) {
        return in;
    }
    const Json body = Json::parse(request.body.constData(), request.body.constData() + request.body.size(), nullptr,
                                  false);
    if (body.is_object()) {
        for (auto it = body.begin(); it != body.end(); ++it) {
            in[it.key()] = it.value();
        }
        return in;
    }
    const QMap<QString, QString> form = parseFormQuery(request.body);
    for (auto it = form.cbegin(); it != form.cend(); ++it) {
        in[toStd(it.key())] = toStd(it.value());
    }
    return in;
}

bool validEmail(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
    return pattern.match(email).hasMatch();
}

QString emailDomain(const QString &email)
{
    return email.mid(email.lastIndexOf(u'@') + 1).toLower();
}

QString randomCode(int length)
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    QString out;
    for (int i = 0; i < length; ++i) {
        out += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    }
    return out;
}

int messageTop(const Json &tickets)
{
    qint64 top = 0;
    for (const Json &ticket : tickets) {
        for (const Json &message : ticket.value("message", Json::array())) {
            top = std::max(top, jsonInt(message, "id"));
        }
    }
    return int(top);
}

bool ownedBy(const Json &record, const Json &user, const char *key = "user_id")
{
    return jsonInt(record, key) == jsonInt(user, "id");
}

const QStringList &standardPeriods()
{
    static const QStringList periods = {
        QStringLiteral("month_price"),    QStringLiteral("quarter_price"),  QStringLiteral("half_year_price"),
        QStringLiteral("year_price"),     QStringLiteral("two_year_price"), QStringLiteral("three_year_price"),
        QStringLiteral("onetime_price"),  QStringLiteral("reset_price")};
    return periods;
}

} // namespace

PanelApi::PanelApi(PanelState &state, LineListeners &lines)
    : m_state(state)
    , m_lines(lines)
{
}

const QList<PanelApi::Route> &PanelApi::routes()
{
    static const QList<Route> table = {
        {"GET", "/api/v1/guest/comm/config", Access::Guest, &PanelApi::guestConfig},
        {"GET", "/api/v1/guest/comm/official-site", Access::Guest, &PanelApi::officialSite},
        {"POST", "/api/v1/passport/comm/sendEmailVerify", Access::Guest, &PanelApi::sendEmailVerify},
        {"POST", "/api/v2/passport/comm/sendEmailVerify", Access::Guest, &PanelApi::sendEmailVerify},
        {"POST", "/api/v1/passport/auth/register", Access::Guest, &PanelApi::registerUser},
        {"POST", "/api/v2/passport/auth/register", Access::Guest, &PanelApi::registerUser},
        {"POST", "/api/v1/passport/auth/login", Access::Guest, &PanelApi::login},
        {"POST", "/api/v2/passport/auth/login", Access::Guest, &PanelApi::login},
        {"GET", "/api/v1/user/logout", Access::User, &PanelApi::logout},
        {"GET", "/api/v1/user/info", Access::User, &PanelApi::userInfo},
        {"GET", "/api/v2/user/info", Access::User, &PanelApi::userInfo},
        {"GET", "/api/v1/user/checkLogin", Access::User, &PanelApi::checkLogin},
        {"POST", "/api/v1/user/changePassword", Access::User, &PanelApi::changePassword},
        {"GET", "/api/v1/user/getSubscribe", Access::User, &PanelApi::getSubscribe},
        {"GET", "/api/v1/user/notice/fetch", Access::User, &PanelApi::notices},
        {"GET", "/api/v1/user/server/fetch", Access::User, &PanelApi::servers},
        {"GET", "/api/v1/user/plan/fetch", Access::User, &PanelApi::plans},
        {"GET", "/api/v1/user/order/fetch", Access::User, &PanelApi::orders},
        {"POST", "/api/v1/user/order/save", Access::User, &PanelApi::saveOrder},
        {"GET", "/api/v1/user/order/detail", Access::User, &PanelApi::orderDetail},
        {"GET", "/api/v1/user/order/details", Access::User, &PanelApi::orderDetail},
        {"GET", "/api/v1/user/order/getPaymentMethod", Access::User, &PanelApi::paymentMethods},
        {"POST", "/api/v1/user/order/checkout", Access::User, &PanelApi::checkout},
        {"GET", "/api/v1/user/order/check", Access::User, &PanelApi::checkOrder},
        {"POST", "/api/v1/user/order/cancel", Access::User, &PanelApi::cancelOrder},
        {"GET", "/api/v1/user/ticket/fetch", Access::User, &PanelApi::tickets},
        {"POST", "/api/v1/user/ticket/save", Access::User, &PanelApi::saveTicket},
        {"POST", "/api/v1/user/ticket/reply", Access::User, &PanelApi::replyTicket},
        {"POST", "/api/v1/user/ticket/close", Access::User, &PanelApi::closeTicket},
        {"GET", "/api/v1/user/stat/getTrafficLog", Access::User, &PanelApi::trafficLog},
        {"GET", "/api/v1/user/invite/fetch", Access::User, &PanelApi::invite},
        {"GET", "/api/v1/user/invite/save", Access::User, &PanelApi::saveInvite},
        {"GET", "/api/v1/user/invite/details", Access::User, &PanelApi::inviteDetails},
        {"POST", "/api/v1/user/transfer", Access::User, &PanelApi::transfer},
        {"GET", "/api/v1/client/subscribe", Access::ClientToken, &PanelApi::clientSubscribe},
        {"GET", "/api/v1/client/app/getVersion", Access::ClientToken, &PanelApi::appVersion},
    };
    return table;
}

HttpResponse PanelApi::handle(const HttpRequest &request)
{
    const QByteArray method = request.method == "HEAD" ? QByteArray("GET") : request.method;
    const Route *found = nullptr;
    bool pathKnown = false;
    for (const Route &route : routes()) {
        if (request.path == QLatin1String(route.path)) {
            pathKnown = true;
            if (method == route.method) {
                found = &route;
                break;
            }
        }
    }
    if (!found) {
        if (pathKnown) {
            return jsonResponse(405, Json{{"message", "The " + request.method.toStdString()
                                                          + " method is not supported for this route."}});
        }
        return jsonResponse(404, Json{{"message", "Not Found"}});
    }

    Call call{request, inputOf(request), nullptr};
    if (found->access == Access::User) {
        const int id = m_state.sessionUser(request.header("authorization"));
        call.user = id > 0 ? m_state.user(id) : nullptr;
        if (!call.user) {
            return refuse(QString::fromUtf8(kNotSignedIn), m_state.settings.authFailureStatus);
        }
        if (jsonInt(*call.user, "banned") != 0) {
            return refuse(QStringLiteral("该账户已被停止使用"), m_state.settings.authFailureStatus);
        }
    } else if (found->access == Access::ClientToken) {
        const QString token = jsonText(call.input, "token");
        if (token.isEmpty()) {
            return refuse(QStringLiteral("token is null"), 403);
        }
        call.user = m_state.userByToken(token);
        if (!call.user) {
            return refuse(QStringLiteral("token is error"), 403);
        }
    }
    return (this->*(found->handler))(call);
}

QList<SubscriptionLine> PanelApi::linesFor(const Json &user) const
{
    QList<SubscriptionLine> out;
    if (!m_state.planActive(user)) {
        return out;
    }
    for (const Json &server : m_state.data["servers"]) {
        const int id = int(jsonInt(server, "id"));
        SubscriptionLine line;
        line.server = server;
        line.host = m_lines.address(id).toString();
        line.port = m_lines.port(id);
        if (line.port == 0) {
            continue;
        }
        out << line;
    }
    return out;
}

// ---- guest and passport

HttpResponse PanelApi::guestConfig(Call &)
{
    const Json &site = m_state.data["site"];
    const Json suffixes = site.value("email_whitelist_suffix", Json::array());
    return ok(Json{{"tos_url", site.value("tos_url", Json())},
                   {"is_email_verify", site.value("is_email_verify", 0)},
                   {"is_invite_force", site.value("is_invite_force", 0)},
                   // Panels send 0 when no list is set.
                   {"email_whitelist_suffix", suffixes.is_array() && !suffixes.empty() ? suffixes : Json(0)},
                   {"is_recaptcha", site.value("is_recaptcha", 0)},
                   {"recaptcha_site_key", nullptr},
                   {"app_description", site.value("app_description", Json())},
                   {"app_url", site.value("app_url", Json())},
                   {"logo", nullptr}});
}

HttpResponse PanelApi::officialSite(Call &)
{
    const Json &site = m_state.data["site"];
    return ok(Json{{"url", site.value("app_url", Json(""))}, {"official_url", site.value("official_url", Json(""))}});
}

HttpResponse PanelApi::sendEmailVerify(Call &call)
{
    const QString email = jsonText(call.input, "email").trimmed();
    if (email.isEmpty()) {
        return invalid("email", QStringLiteral("邮箱不能为空"));
    }
    if (!validEmail(email)) {
        return invalid("email", QStringLiteral("邮箱格式不正确"));
    }
    QString refusal;
    const QString code = m_state.sendEmailCode(email, &refusal);
    if (code.isEmpty()) {
        return refuse(refusal);
    }
    const QString appName = jsonText(m_state.data["site"], "app_name");
    Mail mail;
    mail.to = email;
    mail.subject = appName + QStringLiteral("邮箱验证码");
    mail.body = QStringLiteral("您的邮箱验证码是：%1，请在 5 分钟内进行验证。如果该验证码不为您本人申请，请无视。").arg(code);
    mail.code = code;
    mail.sentAt = PanelState::now();
    m_state.outbox << mail;
    // The simulator's "mail server": the code is shown where a developer looks.
    std::fprintf(stderr, "panel-sim: mail to %s | %s | %s\n", qPrintable(mail.to), qPrintable(mail.subject),
                 qPrintable(mail.body));
    std::fflush(stderr);
    return ok(true);
}

Json PanelApi::signInResult(const Json &user)
{
    return Json{{"token", user.value("token", Json(""))},
                {"is_admin", jsonInt(user, "is_admin") != 0},
                {"auth_data", toStd(m_state.openSession(int(jsonInt(user, "id"))))}};
}

HttpResponse PanelApi::registerUser(Call &call)
{
    const Json &site = m_state.data["site"];
    const QString email = jsonText(call.input, "email").trimmed();
    const QString password = jsonText(call.input, "password");
    const QString code = jsonText(call.input, "email_code").trimmed();
    const QString inviteCode = jsonText(call.input, "invite_code").trimmed();
    if (email.isEmpty()) {
        return invalid("email", QStringLiteral("邮箱不能为空"));
    }
    if (!validEmail(email)) {
        return invalid("email", QStringLiteral("邮箱格式不正确"));
    }
    if (password.isEmpty()) {
        return invalid("password", QStringLiteral("密码不能为空"));
    }
    if (password.size() < 8) {
        return invalid("password", QStringLiteral("密码必须大于8个字符"));
    }
    const Json suffixes = site.value("email_whitelist_suffix", Json::array());
    if (suffixes.is_array() && !suffixes.empty()
        && std::none_of(suffixes.begin(), suffixes.end(), [&](const Json &suffix) {
               return suffix.is_string()
                      && QString::fromStdString(suffix.get<std::string>()).toLower() == emailDomain(email);
           })) {
        return refuse(QStringLiteral("邮箱后缀不处于白名单中"));
    }
    if (jsonInt(site, "is_invite_force") != 0 && inviteCode.isEmpty()) {
        return refuse(QStringLiteral("必须使用邀请码才可以注册"));
    }
    if (jsonInt(site, "is_email_verify") != 0) {
        if (code.isEmpty()) {
            return refuse(QStringLiteral("邮箱验证码不能为空"));
        }
        if (!m_state.takeEmailCode(email, code)) {
            return refuse(QStringLiteral("邮箱验证码有误"));
        }
    }
    if (m_state.userByEmail(email)) {
        return refuse(QStringLiteral("邮箱已在数据库中存在"));
    }
    Json inviter = nullptr;
    if (!inviteCode.isEmpty()) {
        const Json *found = nullptr;
        for (const Json &item : m_state.data["invite_codes"]) {
            if (jsonText(item, "code") == inviteCode && jsonInt(item, "status") == 0) {
                found = &item;
                break;
            }
        }
        if (!found) {
            return refuse(QStringLiteral("邀请码无效"));
        }
        inviter = (*found)["user_id"];
        if (Json *owner = m_state.user(int(jsonInt(*found, "user_id")))) {
            (*owner)["invite_register_count"] = jsonInt(*owner, "invite_register_count") + 1;
        }
    }
    const qint64 now = PanelState::now();
    Json user = {{"id", m_state.nextId("users")},
                 {"email", toStd(email)},
                 {"password", toStd(password)},
                 {"token", QCryptographicHash::hash(QUuid::createUuid().toByteArray(), QCryptographicHash::Md5)
                               .toHex()
                               .toStdString()},
                 {"uuid", toStd(QUuid::createUuid().toString(QUuid::WithoutBraces))},
                 {"balance", 0},
                 {"commission_balance", 0},
                 {"commission_rate", nullptr},
                 {"discount", nullptr},
                 {"plan_id", nullptr},
                 {"expired_at", 0},
                 {"u", 0},
                 {"d", 0},
                 {"transfer_enable", 0},
                 {"reset_day", nullptr},
                 {"is_admin", 0},
                 {"banned", 0},
                 {"remind_expire", 1},
                 {"remind_traffic", 1},
                 {"telegram_id", nullptr},
                 {"invite_user_id", inviter},
                 {"invite_register_count", 0},
                 {"last_login_at", now},
                 {"created_at", now}};
    m_state.data["users"].push_back(user);
    std::fprintf(stderr, "panel-sim: registered %s (user %lld)\n", qPrintable(email),
                 static_cast<long long>(jsonInt(user, "id")));
    std::fflush(stderr);
    return ok(signInResult(user));
}

HttpResponse PanelApi::login(Call &call)
{
    const QString email = jsonText(call.input, "email").trimmed();
    const QString password = jsonText(call.input, "password");
    if (email.isEmpty()) {
        return invalid("email", QStringLiteral("邮箱不能为空"));
    }
    if (!validEmail(email)) {
        return invalid("email", QStringLiteral("邮箱格式不正确"));
    }
    if (password.isEmpty()) {
        return invalid("password", QStringLiteral("密码不能为空"));
    }
    Json *user = m_state.userByEmail(email);
    if (!user || jsonText(*user, "password") != password) {
        return refuse(QStringLiteral("邮箱或密码错误"));
    }
    if (jsonInt(*user, "banned") != 0) {
        return refuse(QStringLiteral("该账户已被停止使用"));
    }
    (*user)["last_login_at"] = PanelState::now();
    return ok(signInResult(*user));
}

// ---- user

HttpResponse PanelApi::logout(Call &call)
{
    m_state.closeSession(call.request.header("authorization"));
    return ok(true);
}

HttpResponse PanelApi::userInfo(Call &call)
{
    const Json &u = *call.user;
    return ok(Json{{"email", u.value("email", Json(""))},
                   {"transfer_enable", u.value("transfer_enable", Json(0))},
                   {"device_limit", nullptr},
                   {"last_login_at", u.value("last_login_at", Json())},
                   {"created_at", u.value("created_at", Json())},
                   {"banned", u.value("banned", Json(0))},
                   {"remind_expire", u.value("remind_expire", Json(0))},
                   {"remind_traffic", u.value("remind_traffic", Json(0))},
                   {"expired_at", u.value("expired_at", Json())},
                   {"balance", u.value("balance", Json(0))},
                   {"commission_balance", u.value("commission_balance", Json(0))},
                   {"plan_id", u.value("plan_id", Json())},
                   {"discount", u.value("discount", Json())},
                   {"commission_rate", u.value("commission_rate", Json())},
                   {"telegram_id", u.value("telegram_id", Json())},
                   {"uuid", u.value("uuid", Json(""))},
                   {"avatar_url", "https://cravatar.cn/avatar/"
                                      + QCryptographicHash::hash(jsonText(u, "email").toLower().toUtf8(),
                                                                 QCryptographicHash::Md5)
                                            .toHex()
                                            .toStdString()
                                      + "?s=64&d=identicon"}});
}

HttpResponse PanelApi::checkLogin(Call &call)
{
    Json data = {{"is_login", true}};
    if (jsonInt(*call.user, "is_admin") != 0) {
        data["is_admin"] = true;
    }
    return ok(data);
}

HttpResponse PanelApi::changePassword(Call &call)
{
    const QString oldPassword = jsonText(call.input, "old_password");
    const QString newPassword = jsonText(call.input, "new_password");
    if (oldPassword.isEmpty()) {
        return invalid("old_password", QStringLiteral("旧密码不能为空"));
    }
    if (newPassword.isEmpty()) {
        return invalid("new_password", QStringLiteral("新密码不能为空"));
    }
    if (newPassword.size() < 8) {
        return invalid("new_password", QStringLiteral("密码必须大于8个字符"));
    }
    if (jsonText(*call.user, "password") != oldPassword) {
        return refuse(QStringLiteral("旧密码有误"));
    }
    (*call.user)["password"] = toStd(newPassword);
    return ok(true);
}

HttpResponse PanelApi::getSubscribe(Call &call)
{
    const Json &u = *call.user;
    const Json *plan = m_state.plan(int(jsonInt(u, "plan_id")));
    const qint64 nextReset = m_state.nextResetAt(u);
    const QString token = jsonText(u, "token");
    const QString url = call.request.localBase() + QStringLiteral("/api/v1/client/subscribe?token=")
                        + QString::fromLatin1(QUrl::toPercentEncoding(token));
    return ok(Json{{"plan_id", u.value("plan_id", Json())},
                   {"token", toStd(token)},
                   {"expired_at", u.value("expired_at", Json())},
                   {"u", u.value("u", Json(0))},
                   {"d", u.value("d", Json(0))},
                   {"transfer_enable", u.value("transfer_enable", Json(0))},
                   {"device_limit", plan ? plan->value("device_limit", Json()) : Json()},
                   {"email", u.value("email", Json(""))},
                   {"uuid", u.value("uuid", Json(""))},
                   {"plan", plan ? publicView(*plan) : Json()},
                   {"alive_ip", 0},
                   {"subscribe_url", toStd(url)},
                   {"reset_day", u.value("reset_day", Json())},
                   {"next_reset_at", nextReset > 0 ? Json(nextReset) : Json()}});
}

HttpResponse PanelApi::notices(Call &call)
{
    constexpr qint64 kPageSize = 5;
    Json shown = Json::array();
    for (const Json &notice : m_state.data["notices"]) {
        if (jsonInt(notice, "show", 1) != 0) {
            shown.push_back(publicView(notice));
        }
    }
    const qint64 page = std::max<qint64>(1, jsonInt(call.input, "current", 1));
    Json items = Json::array();
    for (qint64 i = (page - 1) * kPageSize; i < qint64(shown.size()) && i < page * kPageSize; ++i) {
        items.push_back(shown[size_t(i)]);
    }
    Json body = {{"status", "success"}, {"message", "操作成功"}, {"data", items}, {"total", shown.size()}};
    return jsonResponse(200, body);
}

HttpResponse PanelApi::servers(Call &call)
{
    Json list = Json::array();
    for (const SubscriptionLine &line : linesFor(*call.user)) {
        const Json &s = line.server;
        list.push_back(Json{{"id", s.value("id", Json(0))},
                            {"type", s.value("type", Json(""))},
                            {"name", s.value("name", Json(""))},
                            {"rate", s.value("rate", Json(1))},
                            {"tags", s.value("tags", Json())},
                            {"is_online", s.value("is_online", Json(0))},
                            {"cache_key", toStd(QStringLiteral("%1-%2").arg(jsonText(s, "type")).arg(jsonInt(s, "id")))},
                            {"last_check_at", PanelState::now() - 30}});
    }
    // Board panels let clients revalidate the list with an ETag.
    const QByteArray listText = dumpBody(list);
    Json stable = list;
    for (Json &item : stable) {
        item.erase("last_check_at");
    }
    const QByteArray etag =
        '"' + QCryptographicHash::hash(dumpBody(stable), QCryptographicHash::Sha1).toHex() + '"';
    if (call.request.header("if-none-match") == etag) {
        HttpResponse notModified;
        notModified.status = 304;
        notModified.headers << qMakePair(QByteArray("ETag"), etag);
        return notModified;
    }
    HttpResponse response = ok(list);
    response.headers << qMakePair(QByteArray("ETag"), etag);
    return response;
}

HttpResponse PanelApi::plans(Call &)
{
    Json list = Json::array();
    for (const Json &plan : m_state.data["plans"]) {
        if (jsonInt(plan, "show", 1) != 0) {
            list.push_back(publicView(plan));
        }
    }
    return ok(list);
}

Json PanelApi::orderView(const Json &order)
{
    Json view = publicView(order);
    view.erase("user_id");
    const Json *plan = m_state.plan(int(jsonInt(order, "plan_id")));
    view["plan"] = plan ? publicView(*plan) : Json();
    return view;
}

Json *PanelApi::ownOrder(Call &call, const QString &tradeNo)
{
    Json *order = m_state.order(tradeNo.trimmed());
    return order && ownedBy(*order, *call.user) ? order : nullptr;
}

HttpResponse PanelApi::orders(Call &call)
{
    m_state.settleOrders();
    const bool filtered = call.input.contains("status") && !jsonText(call.input, "status").isEmpty();
    const qint64 status = jsonInt(call.input, "status");
    QList<const Json *> mine;
    for (const Json &order : m_state.data["orders"]) {
        if (ownedBy(order, *call.user) && (!filtered || jsonInt(order, "status") == status)) {
            mine << &order;
        }
    }
    std::stable_sort(mine.begin(), mine.end(), [](const Json *a, const Json *b) {
        return jsonInt(*a, "created_at") > jsonInt(*b, "created_at");
    });
    Json list = Json::array();
    for (const Json *order : mine) {
        list.push_back(orderView(*order));
    }
    return ok(list);
}

HttpResponse PanelApi::saveOrder(Call &call)
{
    Json &user = *call.user;
    if (!call.input.contains("plan_id") || jsonText(call.input, "plan_id").isEmpty()) {
        return invalid("plan_id", QStringLiteral("套餐不能为空"));
    }
    const QString period = jsonText(call.input, "period").trimmed();
    if (period.isEmpty()) {
        return invalid("period", QStringLiteral("套餐周期不能为空"));
    }
    if (!standardPeriods().contains(period)) {
        return invalid("period", QStringLiteral("套餐周期格式有误"));
    }
    m_state.settleOrders();
    for (const Json &order : m_state.data["orders"]) {
        const qint64 status = jsonInt(order, "status");
        if (ownedBy(order, user) && (status == 0 || status == 1)) {
            return refuse(QStringLiteral("您有未付款或开通中的订单，请稍后再试或将其取消"));
        }
    }
    const Json *plan = m_state.plan(int(jsonInt(call.input, "plan_id")));
    if (!plan || jsonInt(*plan, "show", 1) == 0) {
        return refuse(QStringLiteral("该订阅不存在"));
    }
    const Json price = PanelState::price(*plan, toStd(period));
    if (price.is_null()) {
        return refuse(QStringLiteral("该订阅周期无法进行购买，请选择其他周期"));
    }
    const bool active = m_state.planActive(user);
    const bool samePlan = jsonInt(user, "plan_id") == jsonInt(*plan, "id");
    if (period == QLatin1String("reset_price") && (!active || !samePlan)) {
        return refuse(QStringLiteral("订阅已过期或无有效订阅，无法购买重置包"));
    }
    if (!active && jsonInt(*plan, "renew", 1) == 0 && samePlan) {
        return refuse(QStringLiteral("该订阅无法续费，请更换其他订阅"));
    }
    const int type = period == QLatin1String("reset_price") ? 4 : !active ? 1 : samePlan ? 2 : 3;
    const qint64 listPrice = jsonInt(Json{{"p", price}}, "p");
    const qint64 balanceUsed = std::min(listPrice, std::max<qint64>(0, jsonInt(user, "balance")));
    user["balance"] = jsonInt(user, "balance") - balanceUsed;
    const qint64 now = PanelState::now();
    const QString tradeNo = m_state.newTradeNo();
    m_state.data["orders"].push_back(Json{{"id", m_state.nextId("orders")},
                                          {"user_id", user["id"]},
                                          {"plan_id", (*plan)["id"]},
                                          {"coupon_id", nullptr},
                                          {"payment_id", nullptr},
                                          {"type", type},
                                          {"period", toStd(period)},
                                          {"trade_no", toStd(tradeNo)},
                                          {"callback_no", nullptr},
                                          {"total_amount", listPrice - balanceUsed},
                                          {"handling_amount", nullptr},
                                          {"discount_amount", nullptr},
                                          {"surplus_amount", nullptr},
                                          {"refund_amount", nullptr},
                                          {"balance_amount", balanceUsed > 0 ? Json(balanceUsed) : Json()},
                                          {"surplus_order_ids", nullptr},
                                          {"status", 0},
                                          {"commission_status", 0},
                                          {"commission_balance", 0},
                                          {"paid_at", nullptr},
                                          {"created_at", now},
                                          {"updated_at", now}});
    return ok(toStd(tradeNo));
}

HttpResponse PanelApi::orderDetail(Call &call)
{
    m_state.settleOrders();
    const QString tradeNo = jsonText(call.input, "trade_no");
    if (tradeNo.trimmed().isEmpty()) {
        return invalid("trade_no", QStringLiteral("订单号不能为空"));
    }
    const Json *order = ownOrder(call, tradeNo);
    if (!order) {
        return refuse(QStringLiteral("订单不存在或已支付"));
    }
    Json view = orderView(*order);
    view["try_out_plan_id"] = 0;
    return ok(view);
}

HttpResponse PanelApi::paymentMethods(Call &)
{
    Json list = Json::array();
    for (const Json &method : m_state.data["payment_methods"]) {
        list.push_back(publicView(method));
    }
    return ok(list);
}

HttpResponse PanelApi::checkout(Call &call)
{
    const QString tradeNo = jsonText(call.input, "trade_no");
    if (tradeNo.trimmed().isEmpty()) {
        return invalid("trade_no", QStringLiteral("订单号不能为空"));
    }
    Json *order = ownOrder(call, tradeNo);
    if (!order || jsonInt(*order, "status") != 0) {
        return refuse(QStringLiteral("订单不存在或已支付"));
    }
    if (jsonInt(*order, "total_amount") <= 0) {
        // Nothing left to pay (the balance covered it): the order opens at once.
        m_state.markPaid(*order);
        return jsonResponse(200, Json{{"type", -1}, {"data", true}});
    }
    const qint64 methodId = jsonInt(call.input, "method");
    const Json *method = nullptr;
    for (const Json &item : m_state.data["payment_methods"]) {
        if (jsonInt(item, "id") == methodId && jsonInt(item, "enable", 1) != 0) {
            method = &item;
        }
    }
    if (!method) {
        return refuse(QStringLiteral("支付方式不可用"));
    }
    (*order)["payment_id"] = methodId;
    (*order)["updated_at"] = PanelState::now();
    (*order)["_checked_out"] = true;
    (*order)["_checks"] = 0;
    const QString page = call.request.localBase() + QStringLiteral("/pay/") + jsonText(*order, "trade_no");
    if (jsonText(*method, "_checkout") == QLatin1String("page")) {
        return jsonResponse(200, Json{{"type", 1}, {"data", toStd(page)}});
    }
    if (jsonText(*method, "payment").contains(QLatin1String("Wechat"), Qt::CaseInsensitive)) {
        return jsonResponse(200, Json{{"type", 0},
                                      {"data", "weixin://wxpay/bizpayurl?pr=" + jsonText(*order, "trade_no").right(8).toStdString()}});
    }
    // The QR code leads to the simulator's own payment page, so "scanning" it works.
    return jsonResponse(200, Json{{"type", 0}, {"data", toStd(page)}});
}

HttpResponse PanelApi::checkOrder(Call &call)
{
    const QString tradeNo = jsonText(call.input, "trade_no");
    if (tradeNo.trimmed().isEmpty()) {
        return invalid("trade_no", QStringLiteral("订单号不能为空"));
    }
    m_state.settleOrders();
    Json *order = ownOrder(call, tradeNo);
    if (!order) {
        return refuse(QStringLiteral("订单不存在"));
    }
    const int payAfter = m_state.settings.payAfterChecks;
    if (payAfter > 0 && jsonInt(*order, "status") == 0 && order->value("_checked_out", false)) {
        const qint64 checks = jsonInt(*order, "_checks") + 1;
        (*order)["_checks"] = checks;
        if (checks >= payAfter) {
            m_state.markPaid(*order);
            std::fprintf(stderr, "panel-sim: order %s paid after %lld status checks\n", qPrintable(tradeNo),
                         static_cast<long long>(checks));
            std::fflush(stderr);
        }
    }
    return ok(jsonInt(*order, "status"));
}

HttpResponse PanelApi::cancelOrder(Call &call)
{
    const QString tradeNo = jsonText(call.input, "trade_no");
    if (tradeNo.trimmed().isEmpty()) {
        return invalid("trade_no", QStringLiteral("订单号不能为空"));
    }
    Json *order = ownOrder(call, tradeNo);
    if (!order) {
        return refuse(QStringLiteral("订单不存在"));
    }
    if (jsonInt(*order, "status") != 0) {
        return refuse(QStringLiteral("只可以取消待支付订单"));
    }
    (*order)["status"] = 2;
    (*order)["updated_at"] = PanelState::now();
    // What the balance paid goes back to it.
    const qint64 refund = jsonInt(*order, "balance_amount");
    if (refund > 0) {
        (*call.user)["balance"] = jsonInt(*call.user, "balance") + refund;
    }
    return ok(true);
}

// ---- tickets

HttpResponse PanelApi::tickets(Call &call)
{
    if (call.input.contains("id") && !jsonText(call.input, "id").isEmpty()) {
        const Json *ticket = m_state.ticket(int(jsonInt(call.input, "id")));
        if (!ticket || !ownedBy(*ticket, *call.user)) {
            return refuse(QStringLiteral("工单不存在"));
        }
        Json view = publicView(*ticket);
        Json messages = Json::array();
        for (const Json &message : ticket->value("message", Json::array())) {
            Json item = publicView(message);
            item["is_me"] = ownedBy(message, *call.user);
            messages.push_back(std::move(item));
        }
        view["message"] = messages;
        return ok(view);
    }
    QList<const Json *> mine;
    for (const Json &ticket : m_state.data["tickets"]) {
        if (ownedBy(ticket, *call.user)) {
            mine << &ticket;
        }
    }
    std::stable_sort(mine.begin(), mine.end(), [](const Json *a, const Json *b) {
        return jsonInt(*a, "created_at") > jsonInt(*b, "created_at");
    });
    Json list = Json::array();
    for (const Json *ticket : mine) {
        Json view = publicView(*ticket);
        view.erase("message");
        list.push_back(std::move(view));
    }
    return ok(list);
}

HttpResponse PanelApi::saveTicket(Call &call)
{
    const QString subject = jsonText(call.input, "subject").trimmed();
    const QString message = jsonText(call.input, "message").trimmed();
    if (subject.isEmpty()) {
        return invalid("subject", QStringLiteral("工单主题不能为空"));
    }
    if (message.isEmpty()) {
        return invalid("message", QStringLiteral("消息不能为空"));
    }
    const qint64 level = jsonInt(call.input, "level", 1);
    if (level < 0 || level > 2) {
        return invalid("level", QStringLiteral("工单级别格式不正确"));
    }
    for (const Json &ticket : m_state.data["tickets"]) {
        if (ownedBy(ticket, *call.user) && jsonInt(ticket, "status") == 0) {
            return refuse(QStringLiteral("存在未关闭的工单"));
        }
    }
    const qint64 now = PanelState::now();
    const int id = m_state.nextId("tickets");
    m_state.data["tickets"].push_back(
        Json{{"id", id},
             {"user_id", (*call.user)["id"]},
             {"subject", toStd(subject)},
             {"level", level},
             {"status", 0},
             {"reply_status", 0},
             {"created_at", now},
             {"updated_at", now},
             {"message", Json::array({Json{{"id", messageTop(m_state.data["tickets"]) + 1},
                                           {"user_id", (*call.user)["id"]},
                                           {"ticket_id", id},
                                           {"message", toStd(message)},
                                           {"created_at", now},
                                           {"updated_at", now}}})}});
    return ok(true);
}

HttpResponse PanelApi::replyTicket(Call &call)
{
    const QString message = jsonText(call.input, "message").trimmed();
    if (!call.input.contains("id")) {
        return invalid("id", QStringLiteral("工单ID不能为空"));
    }
    if (message.isEmpty()) {
        return invalid("message", QStringLiteral("消息不能为空"));
    }
    Json *ticket = m_state.ticket(int(jsonInt(call.input, "id")));
    if (!ticket || !ownedBy(*ticket, *call.user)) {
        return refuse(QStringLiteral("工单不存在"));
    }
    if (jsonInt(*ticket, "status") != 0) {
        return refuse(QStringLiteral("工单已关闭，无法回复"));
    }
    const Json &thread = (*ticket)["message"];
    if (thread.is_array() && !thread.empty() && ownedBy(thread.back(), *call.user)) {
        return refuse(QStringLiteral("请等待技术支持回复"));
    }
    const qint64 now = PanelState::now();
    const int messageId = messageTop(m_state.data["tickets"]) + 1;
    (*ticket)["message"].push_back(Json{{"id", messageId},
                                        {"user_id", (*call.user)["id"]},
                                        {"ticket_id", (*ticket)["id"]},
                                        {"message", toStd(message)},
                                        {"created_at", now},
                                        {"updated_at", now}});
    (*ticket)["reply_status"] = 0;
    (*ticket)["updated_at"] = now;
    return ok(true);
}

HttpResponse PanelApi::closeTicket(Call &call)
{
    if (!call.input.contains("id")) {
        return invalid("id", QStringLiteral("工单ID不能为空"));
    }
    Json *ticket = m_state.ticket(int(jsonInt(call.input, "id")));
    if (!ticket || !ownedBy(*ticket, *call.user)) {
        return refuse(QStringLiteral("工单不存在"));
    }
    (*ticket)["status"] = 1;
    (*ticket)["updated_at"] = PanelState::now();
    return ok(true);
}

// ---- traffic and invitations

HttpResponse PanelApi::trafficLog(Call &call)
{
    Json list = Json::array();
    for (const Json &row : m_state.data["traffic_log"]) {
        if (ownedBy(row, *call.user)) {
            list.push_back(publicView(row));
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const Json &a, const Json &b) {
        return jsonInt(a, "record_at") > jsonInt(b, "record_at");
    });
    return ok(list);
}

HttpResponse PanelApi::invite(Call &call)
{
    const Json &user = *call.user;
    Json codes = Json::array();
    for (const Json &code : m_state.data["invite_codes"]) {
        if (ownedBy(code, user) && jsonInt(code, "status") == 0) {
            codes.push_back(publicView(code));
        }
    }
    qint64 total = 0;
    qint64 pending = 0;
    for (const Json &entry : m_state.data["commission_log"]) {
        if (!ownedBy(entry, user, "invite_user_id")) {
            continue;
        }
        const qint64 status = jsonInt(entry, "status");
        const qint64 amount = jsonInt(entry, "get_amount");
        if (status == 2) {
            total += amount;
        } else if (status == 0 || status == 1) {
            pending += amount;
        }
    }
    const Json rate = user.contains("commission_rate") && !user["commission_rate"].is_null()
                          ? user["commission_rate"]
                          : m_state.data["site"].value("commission_rate", Json(0));
    return ok(Json{{"codes", codes},
                   {"stat",
                    {{"register_count", jsonInt(user, "invite_register_count")},
                     {"total_commission", total},
                     {"pending_commission", pending},
                     {"commission_rate", rate},
                     {"available_commission", jsonInt(user, "commission_balance")}}}});
}

HttpResponse PanelApi::saveInvite(Call &call)
{
    int open = 0;
    for (const Json &code : m_state.data["invite_codes"]) {
        if (ownedBy(code, *call.user) && jsonInt(code, "status") == 0) {
            ++open;
        }
    }
    if (open >= jsonInt(m_state.data["site"], "invite_gen_limit", 5)) {
        return refuse(QStringLiteral("已达到创建数量上限"));
    }
    const qint64 now = PanelState::now();
    m_state.data["invite_codes"].push_back(Json{{"id", m_state.nextId("invite_codes")},
                                                {"user_id", (*call.user)["id"]},
                                                {"code", toStd(randomCode(8))},
                                                {"status", 0},
                                                {"pv", 0},
                                                {"created_at", now},
                                                {"updated_at", now}});
    return ok(true);
}

HttpResponse PanelApi::inviteDetails(Call &call)
{
    const qint64 page = std::max<qint64>(1, jsonInt(call.input, "current", 1));
    const qint64 size = std::clamp<qint64>(jsonInt(call.input, "page_size", 10), 1, 100);
    QList<const Json *> mine;
    for (const Json &entry : m_state.data["commission_log"]) {
        if (ownedBy(entry, *call.user, "invite_user_id")) {
            mine << &entry;
        }
    }
    std::stable_sort(mine.begin(), mine.end(),
                     [](const Json *a, const Json *b) { return jsonInt(*a, "id") > jsonInt(*b, "id"); });
    Json items = Json::array();
    for (qint64 i = (page - 1) * size; i < mine.size() && i < page * size; ++i) {
        Json view = publicView(*mine[i]);
        view.erase("invite_user_id");
        items.push_back(std::move(view));
    }
    return jsonResponse(200, Json{{"status", "success"}, {"message", "操作成功"}, {"data", items},
                                  {"total", mine.size()}});
}

HttpResponse PanelApi::transfer(Call &call)
{
    if (!call.input.contains("transfer_amount")) {
        return invalid("transfer_amount", QStringLiteral("划转金额不能为空"));
    }
    const qint64 amount = jsonInt(call.input, "transfer_amount");
    if (amount <= 0) {
        return invalid("transfer_amount", QStringLiteral("划转金额参数错误"));
    }
    Json &user = *call.user;
    if (amount > jsonInt(user, "commission_balance")) {
        return refuse(QStringLiteral("推广佣金余额不足"));
    }
    user["commission_balance"] = jsonInt(user, "commission_balance") - amount;
    user["balance"] = jsonInt(user, "balance") + amount;
    return ok(true);
}

// ---- client token calls

HttpResponse PanelApi::clientSubscribe(Call &call)
{
    const Json &user = *call.user;
    const QList<SubscriptionLine> lines = linesFor(user);
    const QString flag = jsonText(call.input, "flag").toLower();
    // Board panels answer the flag of the client; anything they do not know
    // gets the base64 list of share links.
    const QString form = flag.contains(QLatin1String("sing")) ? m_state.settings.subscribeForm
                                                              : QStringLiteral("uri-base64");
    HttpResponse response;
    const bool verbatim = flag.contains(QLatin1String("sing")) && !m_state.settings.subscribeBody.isEmpty();
    response.body = verbatim ? m_state.settings.subscribeBody.toUtf8()
                             : subscriptionBody(form, user, lines, call.request.localBase() + QStringLiteral("/generate_204"));
    response.contentType = form == QLatin1String("json") || form == QLatin1String("legacy")
                               ? QByteArray("application/json; charset=utf-8")
                               : QByteArray("text/plain; charset=utf-8");
    const QString appName = jsonText(m_state.data["site"], "app_name");
    response.headers << qMakePair(QByteArray("subscription-userinfo"),
                                  QStringLiteral("upload=%1; download=%2; total=%3; expire=%4")
                                      .arg(jsonInt(user, "u"))
                                      .arg(jsonInt(user, "d"))
                                      .arg(jsonInt(user, "transfer_enable"))
                                      .arg(jsonInt(user, "expired_at"))
                                      .toLatin1());
    response.headers << qMakePair(QByteArray("profile-update-interval"), QByteArray("24"));
    response.headers << qMakePair(QByteArray("content-disposition"),
                                  "attachment;filename*=UTF-8''" + QUrl::toPercentEncoding(appName));
    return response;
}

HttpResponse PanelApi::appVersion(Call &)
{
    const Json &site = m_state.data["site"];
    return ok(Json{{"windows_version", site.value("windows_version", Json(""))},
                   {"windows_download_url", site.value("windows_download_url", Json(""))},
                   {"macos_version", site.value("macos_version", Json(""))},
                   {"macos_download_url", site.value("macos_download_url", Json(""))}});
}

// ---- payments

bool PanelApi::payOrder(const QString &tradeNo, QString *error)
{
    m_state.settleOrders();
    Json *order = m_state.order(tradeNo.trimmed());
    if (!order) {
        *error = QStringLiteral("no order %1").arg(tradeNo);
        return false;
    }
    if (jsonInt(*order, "status") != 0) {
        *error = QStringLiteral("order %1 is not waiting for payment (status %2)").arg(tradeNo).arg(jsonInt(*order, "status"));
        return false;
    }
    m_state.markPaid(*order);
    return true;
}

HttpResponse PanelApi::paymentPage(const HttpRequest &request)
{
    const QString tradeNo = request.path.mid(QStringLiteral("/pay/").size());
    HttpResponse response;
    response.contentType = "text/html; charset=utf-8";
    const Json *order = m_state.order(tradeNo);
    if (!order) {
        response.status = 404;
        response.body = "<!doctype html><meta charset=utf-8><title>panel-sim</title><p>订单不存在</p>";
        return response;
    }
    QString note;
    if (request.method == "POST") {
        QString error;
        note = payOrder(tradeNo, &error) ? QStringLiteral("<p><b>支付成功</b>，可以回到客户端。</p>")
                                         : QStringLiteral("<p>%1</p>").arg(error.toHtmlEscaped());
    }
    const qint64 status = jsonInt(*order, "status");
    response.body = QStringLiteral("<!doctype html><meta charset=utf-8><title>panel-sim 支付</title>"
                                   "<h1>模拟支付</h1><p>订单 %1</p><p>应付 ¥%2</p><p>状态 %3</p>%4"
                                   "<form method=post><button %5>模拟支付成功</button></form>")
                        .arg(tradeNo.toHtmlEscaped())
                        .arg(double(jsonInt(*order, "total_amount")) / 100.0, 0, 'f', 2)
                        .arg(status)
                        .arg(note, status == 0 ? QString() : QStringLiteral("disabled"))
                        .toUtf8();
    return response;
}

} // namespace panelsim
