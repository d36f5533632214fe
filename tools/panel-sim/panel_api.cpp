/*
 * Answers the HTTP calls of a simulated board panel out of the JSON state it shares with the rest
 * of the simulator. A request enters through handle, and route matches it against a static table,
 * finds the calling user, checks the input against the entry's field rules and only then runs the
 * handler. Handlers read and change the shared state directly, so a registration or a new password
 * is seen by the next call. linesFor joins the state's servers with the listeners' addresses, and
 * feeds both the server list and the subscription body. Answers are first written in one envelope
 * and rewritten at the end for the v2board flavour.
 */
#include "panel_api.h"

#include "line_listeners.h"
#include "panel_api_replies.h"
#include "v2board_flavour.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cstdio>

namespace panelsim {

// Both arguments are kept as references, so the state and the listeners must outlive this object.
PanelApi::PanelApi(PanelState &state, LineListeners &lines)
    : m_state(state)
    , m_lines(lines)
{
}

namespace {

// Decodes a narrow literal as UTF-8, so the compiler must store these literals as UTF-8. The
// bracket matters: without it, u8 before a quote is the language's own literal prefix and yields
// no QString.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// The rules of the panels' form requests, with the messages they give in Chinese.
const QList<FieldRule> &signInRules()
{
    // Each message is keyed by the bare rule name, without its argument: "min:8" looks under
    // "min". Registration and login share this list, so a password under 8 characters is refused
    // at login before it is compared with the stored one.
    static const QList<FieldRule> rules = {
        {"email", "required|email|max:64",
         {{"required", u8("邮箱不能为空")}, {"email", u8("邮箱格式不正确")}, {"max", u8("邮箱格式不正确")}}},
        {"password", "required|min:8", {{"required", u8("密码不能为空")}, {"min", u8("密码必须大于8个字符")}}},
    };
    return rules;
}

const QList<FieldRule> &emailCodeRules()
{
    static const QList<FieldRule> rules = {
        {"email", "required|string|email|max:64",
         {{"required", u8("邮箱不能为空")}, {"string", u8("邮箱格式不正确")}, {"email", u8("邮箱格式不正确")},
          {"max", u8("邮箱格式不正确")}}},
    };
    return rules;
}

const QList<FieldRule> &changePasswordRules()
{
    static const QList<FieldRule> rules = {
        {"old_password", "required", {{"required", u8("旧密码不能为空")}}},
        {"new_password", "required|min:8", {{"required", u8("新密码不能为空")}, {"min", u8("密码必须大于8个字符")}}},
    };
    return rules;
}

// The period is the name of a price key, not a number of months. A key outside the list is refused
// before the handler runs, so a new period has to be added here as well.
const QList<FieldRule> &orderSaveRules()
{
    // Any filled plan_id passes; one that names no plan is refused by the call itself.
    static const QList<FieldRule> rules = {
        {"plan_id", "required", {{"required", u8("套餐不能为空")}}},
        {"period", "required|in:month_price,quarter_price,half_year_price,year_price,two_year_price,three_year_price,"
                   "onetime_price,reset_price",
         {{"required", u8("套餐周期不能为空")}, {"in", u8("套餐周期格式有误")}}},
    };
    return rules;
}

// The level must be one of three listed values, and has separate messages for a missing and an
// unlisted one.
const QList<FieldRule> &ticketSaveRules()
{
    static const QList<FieldRule> rules = {
        {"subject", "required", {{"required", u8("工单主题不能为空")}}},
        {"level", "required|in:0,1,2", {{"required", u8("工单级别不能为空")}, {"in", u8("工单级别格式不正确")}}},
        {"message", "required", {{"required", u8("消息不能为空")}}},
    };
    return rules;
}

// With "integer|min:1", zero, negative and fractional amounts stop here. The rules see the input
// alone, so they cannot tell whether the account holds that much.
const QList<FieldRule> &transferRules()
{
    static const QList<FieldRule> rules = {
        {"transfer_amount", "required|integer|min:1",
         {{"required", u8("划转金额不能为空")}, {"integer", u8("划转金额参数错误")}, {"min", u8("划转金额参数错误")}}},
    };
    return rules;
}

} // namespace

// Board panels of the newer family serve passport and the user's own record
// under /api/v2 as well as /api/v1; everything else lives only under /api/v1.
const QList<PanelApi::Route> &PanelApi::routes()
{
    // "nullable" lets a call without a status through, while a filled one must be 0 to 3. No
    // messages are given for these rules.
    static const QList<FieldRule> orderFetchRules = {{"status", "nullable|integer|in:0,1,2,3", {}}};
    // Both spellings of the order detail path share this list, as they share one handler.
    static const QList<FieldRule> tradeNoRules = {{"trade_no", "required|string", {{"required", u8("订单号不能为空")}}}};
    // Built on the first call and kept, with the rule lists copied into the entries. An entry
    // without rules hands its input to the handler unchecked, so that handler has to cope with
    // absent or malformed fields itself.
    static const QList<Route> table = {
        {"GET", "/api/v1/guest/comm/config", Access::Guest, &PanelApi::guestConfig},
        {"GET", "/api/v1/guest/comm/official-site", Access::Guest, &PanelApi::officialSite},
        {"POST", "/api/v1/passport/comm/sendEmailVerify", Access::Guest, &PanelApi::sendEmailVerify, emailCodeRules()},
        {"POST", "/api/v2/passport/comm/sendEmailVerify", Access::Guest, &PanelApi::sendEmailVerify, emailCodeRules()},
        {"POST", "/api/v1/passport/auth/register", Access::Guest, &PanelApi::registerUser, signInRules()},
        {"POST", "/api/v2/passport/auth/register", Access::Guest, &PanelApi::registerUser, signInRules()},
        {"POST", "/api/v1/passport/auth/login", Access::Guest, &PanelApi::login, signInRules()},
        {"POST", "/api/v2/passport/auth/login", Access::Guest, &PanelApi::login, signInRules()},
        {"GET", "/api/v1/user/logout", Access::User, &PanelApi::logout},
        {"GET", "/api/v1/user/info", Access::User, &PanelApi::userInfo},
        {"GET", "/api/v2/user/info", Access::User, &PanelApi::userInfo},
        {"GET", "/api/v1/user/checkLogin", Access::User, &PanelApi::checkLogin},
        {"POST", "/api/v1/user/changePassword", Access::User, &PanelApi::changePassword, changePasswordRules()},
        {"GET", "/api/v1/user/getSubscribe", Access::User, &PanelApi::getSubscribe},
        {"GET", "/api/v1/user/resetSecurity", Access::User, &PanelApi::resetSecurity},
        {"GET", "/api/v1/user/notice/fetch", Access::User, &PanelApi::notices},
        {"GET", "/api/v1/user/server/fetch", Access::User, &PanelApi::servers},
        {"GET", "/api/v1/user/plan/fetch", Access::User, &PanelApi::plans},
        {"GET", "/api/v1/user/order/fetch", Access::User, &PanelApi::orders, orderFetchRules},
        {"POST", "/api/v1/user/order/save", Access::User, &PanelApi::saveOrder, orderSaveRules()},
        {"GET", "/api/v1/user/order/detail", Access::User, &PanelApi::orderDetail, tradeNoRules},
        {"GET", "/api/v1/user/order/details", Access::User, &PanelApi::orderDetail, tradeNoRules},
        {"GET", "/api/v1/user/order/getPaymentMethod", Access::User, &PanelApi::paymentMethods},
        {"POST", "/api/v1/user/order/checkout", Access::User, &PanelApi::checkout},
        {"GET", "/api/v1/user/order/check", Access::User, &PanelApi::checkOrder},
        {"POST", "/api/v1/user/order/cancel", Access::User, &PanelApi::cancelOrder},
        {"GET", "/api/v1/user/ticket/fetch", Access::User, &PanelApi::tickets},
        {"POST", "/api/v1/user/ticket/save", Access::User, &PanelApi::saveTicket, ticketSaveRules()},
        {"POST", "/api/v1/user/ticket/reply", Access::User, &PanelApi::replyTicket},
        {"POST", "/api/v1/user/ticket/close", Access::User, &PanelApi::closeTicket},
        {"GET", "/api/v1/user/stat/getTrafficLog", Access::User, &PanelApi::trafficLog},
        {"GET", "/api/v1/user/invite/fetch", Access::User, &PanelApi::invite},
        {"GET", "/api/v1/user/invite/save", Access::User, &PanelApi::saveInvite},
        {"GET", "/api/v1/user/invite/details", Access::User, &PanelApi::inviteDetails},
        {"POST", "/api/v1/user/transfer", Access::User, &PanelApi::transfer, transferRules()},
        {"GET", "/api/v1/client/subscribe", Access::ClientToken, &PanelApi::clientSubscribe},
        {"GET", "/api/v1/client/app/getVersion", Access::ClientToken, &PanelApi::appVersion},
        {"GET", "/api/v2/client/app/getVersion", Access::ClientToken, &PanelApi::appVersion},
    };
    return table;
}

HttpResponse PanelApi::handle(const HttpRequest &request)
{
    // The older Laravel under V2Board-family panels says nothing about a missing route.
    if (v2board() && request.path.startsWith(QLatin1String("/api/v2/"))) {
        // This answer leaves before toV2BoardAnswer, so it goes out exactly as written here.
        return jsonResponse(404, Json{{"message", ""}});
    }
    HttpResponse response = route(request);
    // The rewrite works on the finished response in place, refusals and 404s from route included.
    // Handlers can therefore use the common envelope and need the flavour only where the data
    // itself differs.
    if (v2board()) {
        toV2BoardAnswer(response);
    }
    return response;
}

HttpResponse PanelApi::route(const HttpRequest &request)
{
    // A HEAD request is matched as GET and runs the same handler, with whatever effects that
    // handler has. The request passed on still says HEAD.
    const QByteArray method = request.method == "HEAD" ? QByteArray("GET") : request.method;
    const Route *found = nullptr;
    // Collects the methods of entries whose path matches, to tell a wrong method from an unknown
    // path. A POST to /api/v1/user/info ends with "GET, HEAD" here and is answered as method not
    // allowed; an unknown path leaves the list empty and is answered as not found.
    QByteArrayList allowed;
    for (const Route &route : routes()) {
        if (request.path == QLatin1String(route.path)) {
            allowed << route.method;
            if (method == route.method) {
                found = &route;
                break;
            }
        }
    }
    if (!found) {
        if (!allowed.isEmpty()) {
            // Laravel lists HEAD beside every GET route.
            if (allowed.contains("GET")) {
                allowed << "HEAD";
            }
            return methodNotAllowed(request, allowed.join(", "));
        }
        return routeNotFound(request);
    }

    // The user stays null for guest routes, so their handlers must not dereference it. For the
    // other two kinds of access it is set before the handler runs, and writing through it changes
    // the stored account.
    Call call{request, laravelInput(request), nullptr};
    if (found->access == Access::User) {
        // An id of 0 or less means no session. A session whose account no longer exists gives a
        // null user and ends in the same refusal.
        const int id = m_state.sessionUser(request.header("authorization"));
        call.user = id > 0 ? m_state.user(id) : nullptr;
        if (!call.user) {
            return refuse(QString::fromUtf8(kNotSignedIn), m_state.settings.authFailureStatus);
        }
        // Checked on each signed-in call and not just at login, so a ban also takes effect on
        // sessions that are already open.
        if (jsonInt(*call.user, "banned") != 0) {
            return refuse(QStringLiteral("该账户已被停止使用"), m_state.settings.authFailureStatus);
        }
    } else if (found->access == Access::ClientToken) {
        // These calls carry the account's token as an input field and need no session. A missing
        // token and an unknown one are both answered with 403, but with different messages.
        const QString token = jsonText(call.input, "token");
        if (token.isEmpty()) {
            return refuse(QStringLiteral("token is null"), 403);
        }
        call.user = m_state.userByToken(token);
        if (!call.user) {
            return refuse(QStringLiteral("token is error"), 403);
        }
    }
    // Runs after the caller check, so a call with neither a session nor valid fields hears about
    // the session first. An empty result means the input passed.
    if (const std::optional<HttpResponse> refused = validate(call.input, found->rules)) {
        return *refused;
    }
    return (this->*(found->handler))(call);
}

QList<SubscriptionLine> PanelApi::linesFor(const Json &user) const
{
    QList<SubscriptionLine> out;
    // Without an active plan the list is empty, not an error: the server list and the subscription
    // are still answered, just with no lines.
    if (!m_state.planActive(user)) {
        return out;
    }
    for (const Json &server : m_state.data["servers"]) {
        if (!PanelState::servesGroupOf(server, user)) {
            continue;
        }
        const LineKey key = lineKeyOf(server);
        SubscriptionLine line;
        line.server = server;
        line.host = m_lines.address(key).toString();
        line.port = m_lines.port(key);
        // A server whose listener reports port 0 is left out, so no line handed to a client
        // carries an address without a usable port.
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
    // The default covers only an absent key. A stored null or other non-array comes through as it
    // is, which is why the type is tested again below before the list is sent.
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
    // Trimmed in the same way as in registerUser, so the code is stored and later looked up under
    // the same address even if one of the calls has stray spaces.
    const QString email = jsonText(call.input, "email").trimmed();
    QString refusal;
    const QString code = m_state.sendEmailCode(email, &refusal);
    // An empty code is the sign of refusal; the reason then comes back through the second
    // argument.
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
    // The mail is kept whole, with the code in a field of its own, so a reader of the outbox need
    // not parse the text. The HTTP answer itself holds only true.
    m_state.outbox << mail;
    // The simulator's "mail server": the code is shown where a developer looks.
    std::fprintf(stderr, "panel-sim: mail to %s | %s | %s\n", qPrintable(mail.to), qPrintable(mail.subject),
                 qPrintable(mail.body));
    std::fflush(stderr);
    return ok(true);
}

// Opens a new session on each call, so it must run only once sign-in has succeeded. The two
// strings serve different routes: auth_data comes from the session, while token is the account's
// lasting one, by which client token calls find the user.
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
    const Json suffixes = site.value("email_whitelist_suffix", Json::array());
    // An absent or empty list lets every domain register. Entries are lowered before the
    // comparison, so "Example.COM" is compared as "example.com"; entries that are not strings
    // match nothing.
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
    // With verification off, a code sent along is ignored and not checked.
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
    // Stays null when no code is given, and is stored that way. A code that is given must exist
    // with status 0, even where invitations are not compulsory.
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
        // No refusal follows this point, so the inviter's count rises only for registrations that
        // go through. If the inviter's account is gone, the count is skipped but the id is still
        // recorded.
        if (Json *owner = m_state.user(int(jsonInt(*found, "user_id")))) {
            (*owner)["invite_register_count"] = jsonInt(*owner, "invite_register_count") + 1;
        }
    }
    const qint64 now = PanelState::now();
    // A new account starts with no plan, no traffic and no balance. The token is the MD5 of a
    // random UUID, 32 hex digits; the uuid is a second, independent one, kept with its hyphens.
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
                 {"is_admin", 0},
                 {"banned", 0},
                 {"remind_expire", 1},
                 {"remind_traffic", 1},
                 {"telegram_id", nullptr},
                 {"invite_user_id", inviter},
                 {"invite_register_count", 0},
                 {"last_login_at", now},
                 {"created_at", now}};
    // The array takes a copy, and growing it can move the accounts already there, so pointers to
    // users taken earlier must not be used afterwards. The local object is still valid for the
    // answer.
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
    Json *user = m_state.userByEmail(email);
    // An unknown address and a wrong password get the same message. The password is compared
    // exactly, without the trimming the address gets, so spaces in it count.
    if (!user || jsonText(*user, "password") != password) {
        return refuse(QStringLiteral("邮箱或密码错误"));
    }
    // Reached only with the right password. This refusal uses the default status of refuse, not
    // the authFailureStatus setting that route applies to signed-in calls.
    if (jsonInt(*user, "banned") != 0) {
        return refuse(QStringLiteral("该账户已被停止使用"));
    }
    (*user)["last_login_at"] = PanelState::now();
    return ok(signInResult(*user));
}

// ---- user

HttpResponse PanelApi::logout(Call &call)
{
    // Uses the same header by which route found the caller, so it is the session of this very call
    // that closes.
    m_state.closeSession(call.request.header("authorization"));
    return ok(true);
}

HttpResponse PanelApi::userInfo(Call &call)
{
    // The fallbacks are themselves Json, so a stored value goes out with its own type, null
    // included; they step in only where the key is absent.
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
    // Getting here already proves the session, since route has refused the rest. The is_admin key
    // is added for administrators only and is absent, not false, for others.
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
    if (jsonText(*call.user, "password") != oldPassword) {
        return refuse(QStringLiteral("旧密码有误"));
    }
    (*call.user)["password"] = toStd(newPassword);
    return ok(true);
}

HttpResponse PanelApi::notices(Call &call)
{
    constexpr qint64 kPageSize = 5;
    Json shown = Json::array();
    for (const Json &notice : m_state.data["notices"]) {
        // A notice without a "show" field counts as shown.
        if (jsonInt(notice, "show", 1) != 0) {
            shown.push_back(publicView(notice));
        }
    }
    // Pages count from 1, and smaller numbers are raised to 1. With 12 shown notices, page 3
    // starts at index 10 and holds the last two; page 4 is an empty list, not an error.
    const qint64 page = std::max<qint64>(1, jsonInt(call.input, "current", 1));
    Json items = Json::array();
    for (qint64 i = (page - 1) * kPageSize; i < qint64(shown.size()) && i < page * kPageSize; ++i) {
        items.push_back(shown[size_t(i)]);
    }
    // Written out by hand because the total stands beside "data" in the envelope. It counts all
    // shown notices, not those on this page.
    Json body = {{"status", "success"}, {"message", "操作成功"}, {"data", items}, {"total", shown.size()}};
    return jsonResponse(200, body);
}

HttpResponse PanelApi::servers(Call &call)
{
    Json list = Json::array();
    for (const SubscriptionLine &line : linesFor(*call.user)) {
        if (v2board()) {
            list.push_back(v2boardServerView(line, PanelState::now()));
            continue;
        }
        const Json &s = line.server;
        // The cache_key joins type and id, so type "abc" with id 3 gives "abc-3". The check time
        // is always 30 seconds ago, which makes each server look freshly checked.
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
    // The check time moves with the clock and would change the tag every second, so clients would
    // never get a 304. It is removed from a copy, and the list that is sent keeps it.
    Json stable = list;
    for (Json &item : stable) {
        item.erase("last_check_at");
    }
    // The quotes are part of an ETag's value, and the header is compared with them as a whole. Any
    // other change in the list, such as a renamed or dropped server, gives a new tag and a full
    // answer.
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

// ---- client token calls

HttpResponse PanelApi::clientSubscribe(Call &call)
{
    const Json &user = *call.user;
    const QList<SubscriptionLine> lines = linesFor(user);
    // Lowered first, so a flag such as "Sing-Box" also contains "sing" below.
    const QString flag = jsonText(call.input, "flag").toLower();
    const bool generic = v2board();
    // Board panels answer the flag of the client; anything they do not know
    // gets the base64 list of share links. Older V2Board-family panels give
    // that generic body to every flag.
    const QString form = flag.contains(QLatin1String("sing")) && !generic ? m_state.settings.subscribeForm
                                                                          : QStringLiteral("uri-base64");
    HttpResponse response;
    // A body set through the settings wins in either flavour: tests hand out crafted ones.
    const bool verbatim = flag.contains(QLatin1String("sing")) && !m_state.settings.subscribeBody.isEmpty();
    // The order matters: the body from the settings must be tried before the flavour, or the
    // v2board branch would hide it.
    if (verbatim) {
        response.body = m_state.settings.subscribeBody.toUtf8();
    } else if (generic) {
        response.body = v2boardShareLinks(user, lines);
    } else {
        response.body = subscriptionBody(form, user, lines, call.request.localBase() + QStringLiteral("/generate_204"));
    }
    // The type follows the chosen form, not the body. A body from the settings is thus sent as
    // JSON only if the configured form is json or legacy, and under v2board it goes out as plain
    // text.
    response.contentType = form == QLatin1String("json") || form == QLatin1String("legacy")
                               ? QByteArray("application/json; charset=utf-8")
                               : QByteArray("text/plain; charset=utf-8");
    const QString appName = jsonText(m_state.data["site"], "app_name");
    // The total is the whole allowance, not what remains: u 100, d 200 and transfer_enable 1000
    // give "upload=100; download=200; total=1000", and the client does the subtraction.
    response.headers << qMakePair(QByteArray("subscription-userinfo"),
                                  QStringLiteral("upload=%1; download=%2; total=%3; expire=%4")
                                      .arg(jsonInt(user, "u"))
                                      .arg(jsonInt(user, "d"))
                                      .arg(jsonInt(user, "transfer_enable"))
                                      .arg(jsonInt(user, "expired_at"))
                                      .toLatin1());
    response.headers << qMakePair(QByteArray("profile-update-interval"), QByteArray("24"));
    // Header values cannot carry raw non-ASCII text reliably, so the name is percent-encoded in
    // the filename* form, which states its charset.
    response.headers << qMakePair(QByteArray("content-disposition"),
                                  "attachment;filename*=UTF-8''" + QUrl::toPercentEncoding(appName));
    return response;
}

HttpResponse PanelApi::appVersion(Call &)
{
    // Versions and links come straight from the site settings; one that is not set is sent as an
    // empty string, so the four keys are present in each answer.
    const Json &site = m_state.data["site"];
    return ok(Json{{"windows_version", site.value("windows_version", Json(""))},
                   {"windows_download_url", site.value("windows_download_url", Json(""))},
                   {"macos_version", site.value("macos_version", Json(""))},
                   {"macos_download_url", site.value("macos_download_url", Json(""))}});
}

} // namespace panelsim
