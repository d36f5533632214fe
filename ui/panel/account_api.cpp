/*
 * Asks a panel over HTTP for sign-in, account, subscription and version data and turns its JSON
 * answers into plain records. The body readers take text and touch no PanelClient, so the
 * coroutines can hand them to app::offThreadIfLarge with a captured copy of the body. Signing in
 * or registering gives the auth data that the user calls need; getSubscribe then gives the client
 * token that the calls under /api/v1/client take. The coroutines hold the PanelClient by reference
 * across their waits, so it must outlive every task started here, while strings are taken by value
 * and live in the coroutine itself.
 */
#include "account_api.h"

#include "app/off_thread.h"
#include "panel_clock.h"
#include "panel_errors.h"
#include "panel_parse.h"

#include <QDateTime>

#include <cmath>

namespace vexil::panel {

namespace {

qint64 wholeNumber(const Json *value)
{
    return asInteger(value, 0);
}

} // namespace

// Takes the fields from "data" or from the root of the answer, whichever dataOrRoot picks. The
// auth data is what later calls sign in with, so an answer without it counts as a failed sign-in
// even after a good HTTP status; an empty token is let through.
SignInResult SignInResult::fromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    const Json &data = dataOrRoot(parsed);
    SignInResult result{asText(member(data, "token")), asText(member(data, "auth_data"))};
    if (result.authData.isEmpty()) {
        throw PassportApiError(QStringLiteral("missing auth_data"));
    }
    return result;
}

UserInfo UserInfo::fromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    const Json &data = dataOrRoot(parsed);
    return {asText(member(data, "email")), wholeNumber(member(data, "balance")),
            wholeNumber(member(data, "commission_balance"))};
}

// Guesses the unit from the form of the value, since the panel does not name it. A fraction means
// yuan, so 15.5 gives 1550. A whole number from 100 up is taken as cents, so 1500 stays 1500, and
// a smaller one as yuan, so 15 gives 1500. The switch is sharp: 99 gives 9900 and 100 gives 100.
// Zero means no usable price.
qint64 normalisePriceCents(const Json *value)
{
    if (!value || value->is_null()) {
        return 0;
    }
    double number = 0;
    bool hasFraction = false;
    if (value->is_number()) {
        number = value->get<double>();
        hasFraction = number != std::floor(number);
    } else if (value->is_string()) {
        const QString text = QString::fromStdString(value->get<std::string>()).trimmed();
        if (text.isEmpty()) {
            return 0;
        }
        bool ok = false;
        number = text.toDouble(&ok);
        if (!ok) {
            return 0;
        }
        // In a string the written point decides, not the value: "100.00" is yuan and gives 10000,
        // while the JSON number 100.0 has no fraction left to see and gives 100.
        hasFraction = text.contains(u'.');
    } else {
        // Booleans, arrays and objects are no price.
        return 0;
    }
    if (!std::isfinite(number) || number <= 0) {
        return 0;
    }
    if (hasFraction) {
        return clampedRound(number * 100);
    }
    return number >= 100 ? clampedInteger(number) : clampedInteger(number * 100);
}

// Tries the sources from the surest unit to the least sure one and returns the first price above
// zero; 0 means the plan offers none.
qint64 planResetPriceCents(const Json *plan, PanelClient::ApiFamily family)
{
    if (!plan || !plan->is_object()) {
        return 0;
    }
    // The plan's own "reset_price" is already in cents and skips the unit guess: 15 here is 15
    // cents, where normalisePriceCents would make it 1500.
    if (const double direct = amount(member(*plan, "reset_price")); direct > 0) {
        return clampedRound(direct);
    }
    const Json *prices = member(*plan, "prices");
    if (!prices || !prices->is_object()) {
        return 0;
    }
    if (family != PanelClient::ApiFamily::V2Board) {
        // Xboard's own plan model: yuan as the administrator typed them (100.0 is a hundred yuan).
        const double yuan = asNumber(member(*prices, "reset_traffic"));
        // This must come before the guess below, which would take a whole 100 for cents: here
        // 100.0 gives 10000. A missing, zero or negative price falls through to the loop.
        if (std::isfinite(yuan) && yuan > 0) {
            return clampedRound(yuan * 100);
        }
    }
    for (const char *key : {"reset_traffic", "reset_price", "reset"}) {
        if (const qint64 cents = normalisePriceCents(member(*prices, key)); cents > 0) {
            return cents;
        }
    }
    return 0;
}

// Works from the parsed body and the given time alone, so the same input gives the same record.
// Values from the nested "plan" come first, with the flat "plan_id" and "plan_name" as the
// fallback. Fields the panel leaves out keep the defaults of the struct where an absent value has
// a meaning of its own, such as -1 for resetDaysLeft.
SubscriptionRecord SubscriptionRecord::fromBody(const QString &body, qint64 nowMs, PanelClient::ApiFamily family)
{
    const Json parsed = parseBody(body);
    const Json &data = dataOrRoot(parsed);
    const Json *planMember = member(data, "plan");
    // A null "plan" is treated like a missing one, so the later checks need to test one pointer
    // only.
    const Json *plan = planMember && !planMember->is_null() ? planMember : nullptr;

    SubscriptionRecord r;
    const Json *planId = plan ? member(*plan, "id") : nullptr;
    r.planId = wholeNumber(planId && !planId->is_null() ? planId : member(data, "plan_id"));
    const Json *planName = plan ? member(*plan, "name") : nullptr;
    r.planName = asText(planName && !planName->is_null() ? planName : member(data, "plan_name")).trimmed();
    const Json *expiry = member(data, "expired_at");
    // The member must be there and be null: an answer without "expired_at" is not a lifetime plan,
    // nor is a null end without a plan id above zero.
    r.expiresAtMillis = panelTimeMs(expiry);
    // Both panel families treat a plan whose end is null as never expiring.
    r.lifetime = r.planId > 0 && expiry && expiry->is_null();
    if (r.lifetime) {
        r.expireDateLabel = QStringLiteral("长期有效");
    } else if (r.expiresAtMillis > 0) {
        r.expireDateLabel = panelDate(r.expiresAtMillis).toString(QStringLiteral("yyyy-MM-dd"));
    }
    // An end equal to nowMs already counts as expired. A lifetime plan needs the first test, as it
    // has no end time to compare.
    r.isActive = r.lifetime || r.expiresAtMillis > nowMs;
    r.uploadBytes = wholeNumber(member(data, "u"));
    r.downloadBytes = wholeNumber(member(data, "d"));
    r.transferEnableBytes = wholeNumber(member(data, "transfer_enable"));
    const Json *resetDay = member(data, "reset_day");
    r.resetDay = int(wholeNumber(resetDay));
    if (resetDay && !resetDay->is_null()) {
        const qint64 days = wholeNumber(resetDay);
        // Zero is a real answer, a reset due today, so "no reset" has to be -1. Values outside 0
        // to 366 also become -1; resetDay above keeps the number as sent.
        r.resetDaysLeft = days >= 0 && days <= 366 ? int(days) : -1;
    }
    const Json *nextReset = member(data, "next_reset_at");
    // Other JSON types, null among them, give 0 without reaching the time parser.
    r.nextResetAtMillis = nextReset && (nextReset->is_number() || nextReset->is_string()) ? panelTimeMs(nextReset) : 0;
    if (plan) {
        const Json *method = member(*plan, "reset_traffic_method");
        if (method && !method->is_null()) {
            const qint64 m = wholeNumber(method);
            // An unknown method falls back to -1, the site's default, so users of the record see 0
            // to 4 or -1.
            r.resetMethod = m >= 0 && m <= 4 ? int(m) : -1;
        }
        const Json *renew = member(*plan, "renew");
        // A plan that does not mention "renew", or has it null, stays renewable; it takes an
        // explicit value that flag reads as false to turn renewal off.
        r.renewable = !renew || renew->is_null() || flag(renew);
    }
    r.resetPriceCents = planResetPriceCents(plan, family);
    r.token = asText(member(data, "token")).trimmed();
    return r;
}

// Makes sure officialUrl is filled: it falls back to "url", and the call fails when both are
// blank. The url field itself may still be empty.
OfficialSite OfficialSite::fromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    const Json &data = dataOrRoot(parsed);
    OfficialSite site;
    site.url = asText(member(data, "url")).trimmed();
    site.officialUrl = asText(member(data, "official_url")).trimmed();
    if (site.officialUrl.isEmpty()) {
        site.officialUrl = site.url;
    }
    if (site.officialUrl.isEmpty()) {
        throw PassportApiError(QStringLiteral("missing official site url"));
    }
    return site;
}

AppVersion AppVersion::fromBody(const QString &body, bool isMac, bool isWindows)
{
    const Json parsed = parseBody(body);
    const Json &data = dataOrRoot(parsed);
    // The plain key steps in when the platform's key is absent or null. An empty string under the
    // platform's key still wins and gives an empty result.
    const auto pick = [&data](const char *preferred, const char *plain) {
        const Json *v = member(data, preferred);
        return asText(v && !v->is_null() ? v : member(data, plain)).trimmed();
    };
    // Tested before Windows because isWindows defaults to true in the declaration, so a caller
    // that passes only isMac has both set.
    if (isMac) {
        return AppVersion{pick("macos_version", "version"), pick("macos_download_url", "download_url")};
    }
    if (isWindows) {
        return AppVersion{pick("windows_version", "version"), pick("windows_download_url", "download_url")};
    }
    return AppVersion{pick("version", "version"), QString()};
}

// Needs an array under "data"; any other shape gives an empty list, not an error. Entries that are
// not objects are skipped, as are those with neither title nor content left after plainText.
QList<Notice> noticesFromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    QList<Notice> notices;
    const Json *data = member(parsed, "data");
    if (!data || !data->is_array()) {
        return notices;
    }
    for (const Json &item : *data) {
        if (!item.is_object()) {
            continue;
        }
        Notice notice{wholeNumber(member(item, "id")), plainText(asText(member(item, "title"))),
                      plainText(asText(member(item, "content")))};
        if (notice.title.isEmpty() && notice.content.isEmpty()) {
            continue;
        }
        notices << notice;
    }
    return notices;
}

QList<connection::Line> linesFromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    QList<connection::Line> lines;
    const Json *data = member(parsed, "data");
    if (!data || !data->is_array()) {
        return lines;
    }
    // Unlike the notices, no entry is skipped, so the list has one line per array element, in the
    // panel's order.
    for (const Json &item : *data) {
        lines << connection::Line::fromJson(item);
    }
    return lines;
}

bool adminFromBody(const QString &body)
{
    const Json parsed = parseBody(body);
    const Json &data = dataOrRoot(parsed);
    return flag(member(data, "is_login")) && flag(member(data, "is_admin"));
}

QCoro::Task<GuestConfig> fetchGuestCommConfig(PanelClient &panel)
{
    auto task = panel.request(QStringLiteral("/api/v1/guest/comm/config"), getRequest(panel.standardHeaders()));
    const PanelResponse response = co_await task;
    const Json parsed = parseBody(response.body);
    co_return GuestConfig{textList(member(dataOrRoot(parsed), "email_whitelist_suffix"))};
}

QCoro::Task<OfficialSite> fetchOfficialSite(PanelClient &panel)
{
    auto task = panel.request(QStringLiteral("/api/v1/guest/comm/official-site"), getRequest(panel.standardHeaders()));
    const PanelResponse response = co_await task;
    auto reading = app::offThreadIfLarge(response.body, [body = response.body] { return OfficialSite::fromBody(body); });
    co_return co_await reading;
}

// The answer's body is not read; a refusal reaches the caller as an exception from the awaited
// request.
QCoro::Task<> sendEmailVerify(PanelClient &panel, QString email)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    auto task = panel.request(QStringLiteral("/api/v2/passport/comm/sendEmailVerify"), postRequest(panel.standardHeaders(), body));
    co_await task;
}

QCoro::Task<SignInResult> registerAccount(PanelClient &panel, QString email, QString password, QString emailCode,
                                          QString inviteCode)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    body["email_code"] = emailCode.toStdString();
    // A blank invite code is left out of the request rather than sent as an empty string. It is
    // the one field trimmed here; the password must go as typed.
    if (!inviteCode.trimmed().isEmpty()) {
        body["invite_code"] = inviteCode.trimmed().toStdString();
    }
    auto task = panel.request(QStringLiteral("/api/v2/passport/auth/register"), postRequest(panel.standardHeaders(), body));
    const PanelResponse response = co_await task;
    auto reading = app::offThreadIfLarge(response.body, [body = response.body] { return SignInResult::fromBody(body); });
    co_return co_await reading;
}

QCoro::Task<SignInResult> login(PanelClient &panel, QString email, QString password)
{
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    auto task = panel.request(QStringLiteral("/api/v2/passport/auth/login"), postRequest(panel.standardHeaders(), body));
    const PanelResponse response = co_await task;
    auto reading = app::offThreadIfLarge(response.body, [body = response.body] { return SignInResult::fromBody(body); });
    co_return co_await reading;
}

QCoro::Task<UserInfo> getUserInfo(PanelClient &panel, QString authData)
{
    auto task = panel.request(QStringLiteral("/api/v2/user/info"), getRequest(panel.authHeaders(authData)));
    const PanelResponse response = co_await task;
    auto reading = app::offThreadIfLarge(response.body, [body = response.body] { return UserInfo::fromBody(body); });
    co_return co_await reading;
}

QCoro::Task<bool> isAdminLoggedIn(PanelClient &panel, QString authData)
{
    // Without auth data there is nobody to ask about, so the answer is false with no request made.
    if (authData.trimmed().isEmpty()) {
        co_return false;
    }
    auto task = panel.request(QStringLiteral("/api/v1/user/checkLogin"), getRequest(panel.authHeaders(authData)));
    const PanelResponse response = co_await task;
    auto reading = app::offThreadIfLarge(response.body, [body = response.body] { return adminFromBody(body); });
    co_return co_await reading;
}

QCoro::Task<> changePassword(PanelClient &panel, QString authData, QString oldPassword, QString newPassword)
{
    Json body = Json::object();
    body["old_password"] = oldPassword.toStdString();
    body["new_password"] = newPassword.toStdString();
    auto task = panel.request(QStringLiteral("/api/v1/user/changePassword"), postRequest(panel.authHeaders(authData), body));
    co_await task;
}

QCoro::Task<SubscriptionRecord> getSubscribe(PanelClient &panel, QString authData)
{
    auto task = panel.request(QStringLiteral("/api/v1/user/getSubscribe"), getRequest(panel.authHeaders(authData)));
    const PanelResponse response = co_await task;
    // The family is read from the panel here and captured by value, so the reader needs no access
    // to the client. The clock is read when parsing runs, so isActive is judged after the answer
    // has arrived, not when it was asked for.
    auto reading = app::offThreadIfLarge(response.body, [body = response.body, family = panel.apiFamily()] {
        return SubscriptionRecord::fromBody(body, QDateTime::currentMSecsSinceEpoch(), family);
    });
    SubscriptionRecord record = co_await reading;
    // Runs after the wait, back in the coroutine and not in the reader. An empty token is not
    // passed on, so it cannot replace a good one, and the handler is optional.
    if (!record.token.isEmpty() && panel.onClientToken) {
        panel.onClientToken(authData, record.token);
    }
    co_return record;
}

QCoro::Task<QList<Notice>> fetchUserNotices(PanelClient &panel, QString authData)
{
    auto task = panel.request(QStringLiteral("/api/v1/user/notice/fetch?current=1"),
                              getRequest(panel.authHeaders(authData), Envelope::None));
    const PanelResponse response = co_await task;
    auto reading = app::offThreadIfLarge(response.body, [body = response.body] { return noticesFromBody(body); });
    co_return co_await reading;
}

QCoro::Task<QList<connection::Line>> fetchUserServers(PanelClient &panel, QString authData)
{
    QString body;
    try {
        auto task = panel.request(QStringLiteral("/api/v1/user/server/fetch"), getRequest(panel.authHeaders(authData)));
        const PanelResponse response = co_await task;
        body = response.body;
    } catch (const PassportApiError &e) {
        // 304 means "not modified" and brings no body to parse, so it becomes an empty list
        // instead of an error. Errors with another code, or with none, go on to the caller.
        if (e.httpCode() == 304) {
            co_return QList<connection::Line>{};
        }
        throw;
    }
    auto reading = app::offThreadIfLarge(body, [body] { return linesFromBody(body); });
    co_return co_await reading;
}

QCoro::Task<QString> fetchClientSubscribe(PanelClient &panel, QString clientToken)
{
    // The token is encoded because characters such as "&" or "+" would change the query; the flag
    // is already written in encoded form.
    const Headers headers = {{QStringLiteral("Accept"), QStringLiteral("*/*")},
                             {QStringLiteral("User-Agent"), panel.userAgent()}};
    // The flag names the oldest engine release the builder targets: Xboard then
    // writes its current template with port hopping, wyx2685 its sing-box class
    // for 1.12 and later instead of the old one, and V2Board, which only looks
    // for the name in the flag, answers as before.
    auto task = panel.request(QStringLiteral("/api/v1/client/subscribe?token=") + percentEncode(clientToken)
                                  + QStringLiteral("&flag=sing-box%201.12.0"),
                              getRequest(headers, Envelope::None));
    // An account whose plan ended, whose traffic ran out or that was disabled
    // gets a refusal without a word, or nothing at all: left as "HTTP 403" or
    // an empty line list it reads like a fault of the program.
    const QString unavailable = QStringLiteral("订阅不可用：套餐已到期、流量已用尽或账号已停用");
    PanelResponse response;
    try {
        response = co_await task;
    } catch (const PassportApiError &e) {
        const int code = e.httpCode().value_or(0);
        // Only a bare "HTTP 401" or "HTTP 403" is replaced. When the panel gave a reason of its
        // own, that message is more exact and goes through unchanged, as do errors without a code,
        // which count as 0 here.
        if ((code == 401 || code == 403) && e.message() == QStringLiteral("HTTP %1").arg(code)) {
            throw PassportApiError(unavailable, code);
        }
        throw;
    }
    if (response.body.trimmed().isEmpty()) {
        // The request itself succeeded, so this error carries no HTTP code, unlike the one above.
        throw PlainError(unavailable);
    }
    co_return response.body;
}

QCoro::Task<AppVersion> fetchAppVersion(PanelClient &panel, QString clientToken)
{
    auto task = panel.request(QStringLiteral("/api/v1/client/app/getVersion?token=") + percentEncode(clientToken),
                              getRequest(panel.standardHeaders()));
    const PanelResponse response = co_await task;
    // Copied into locals so that the reader captures two values and not the client.
    const bool isMac = panel.isMac();
    const bool isWindows = panel.isWindows();
    auto reading = app::offThreadIfLarge(response.body, [body = response.body, isMac, isWindows] { return AppVersion::fromBody(body, isMac, isWindows); });
    co_return co_await reading;
}

} // namespace vexil::panel
