// Runs one typed panel call through the program's own panel client and host
// bridge, and prints its record as JSON: "does this panel answer what the
// client expects?"

#include "panel_command.h"

#include "account/account_view.h"
#include "app/blocking_wait.h"
#include "app/settings_access.h"
#include "commands/core_commands.h"
#include "http/passport_http.h"
#include "panel/account_api.h"
#include "panel/commerce_api.h"
#include "panel/support_api.h"
#include "panel/endpoints.h"
#include "panel/panel_client.h"
#include "panel/panel_errors.h"
#include "platform/platform.h"
#include "secret_input.h"
#include "vexil/build_settings.h"

#include <QHash>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <cstdio>
#include <functional>

namespace {

using vexil::panel::Json;
using Options = QHash<QString, QString>;

// With the replace handler, dump() substitutes invalid UTF-8 instead of throwing. That matters
// most in the catch blocks of runPanelCommand, where an exception text of unknown encoding is
// printed and a second throw would escape.
void print(FILE *out, const Json &json)
{
    const std::string text = json.dump(2, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
}

// Json holds its strings as UTF-8 std::string, so each QString passes through here on its way into
// a record.
std::string s(const QString &text) { return text.toStdString(); }

// Missing text and text that is not a whole number both give 0, with no error. Entries that want
// another default therefore test contains() before they call this.
qint64 num(const Options &o, const char *name) { return o.value(QString::fromLatin1(name)).toLongLong(); }

// Shared by fetchUserOrders and fetchFirstPendingOrder, so both print an order in the same shape.
// fetchOrderDetail builds its own, larger record.
Json orderJson(const vexil::panel::OrderSummary &o)
{
    return {{"tradeNo", s(o.tradeNo)}, {"planId", o.planId}, {"period", s(o.period)}, {"status", o.status},
            {"createdAtMillis", o.createdAtMillis}, {"planName", s(o.planName)}, {"totalAmountCents", o.totalAmountCents}};
}

// Used for the ticket list and for a single ticket alike. The messages start as an explicit array,
// so a ticket without them prints [] and not null.
Json ticketJson(const vexil::panel::Ticket &t)
{
    Json messages = Json::array();
    for (const auto &m : t.messages) {
        messages.push_back({{"id", m.id}, {"message", s(m.message)}, {"isMe", m.isMe}, {"createdAtMillis", m.createdAtMillis}});
    }
    return {{"id", t.id}, {"subject", s(t.subject)}, {"status", t.status}, {"replyStatus", t.replyStatus},
            {"createdAtMillis", t.createdAtMillis}, {"updatedAtMillis", t.updatedAtMillis}, {"messages", messages}};
}

// The line gives its JSON as text. Parsing it again nests it in the output as an object; added
// directly, it would appear as one quoted string.
Json lineJson(const vexil::connection::Line &line) { return Json::parse(line.toLineJson().toStdString()); }

// One table entry: what the user must supply, and the coroutine that makes the call and turns its
// typed result into JSON. A failure is not part of the return value; it leaves run as an exception
// that runPanelCommand prints.
struct Call {
    // Option names without the leading dashes. The order counts for passwords: runPanelCommand
    // reads them from standard input in this order, so changePassword expects the old one on the
    // first line and the new one on the second. Optional arguments are not listed here, only read
    // inside run.
    QStringList required;
    // The client and the options come in by reference and are used across suspension points, so
    // both must outlive the returned task. runPanelCommand ensures this by waiting for the task
    // while they are still its locals.
    std::function<QCoro::Task<Json>(vexil::panel::PanelClient &, const Options &)> run;
};

// Every call by the name the client uses for it.
const QHash<QString, Call> &calls()
{
    using namespace vexil::panel;
    static const QHash<QString, Call> table = {
        {QStringLiteral("fetchGuestCommConfig"), {{}, [](PanelClient &p, const Options &) -> QCoro::Task<Json> {
             auto t = fetchGuestCommConfig(p);
             const GuestConfig c = co_await t;
             Json list = Json::array();
             for (const QString &d : c.emailWhitelistSuffix) list.push_back(s(d));
             co_return Json{{"emailWhitelistSuffix", list}};
         }}},
        {QStringLiteral("fetchOfficialSite"), {{}, [](PanelClient &p, const Options &) -> QCoro::Task<Json> {
             auto t = fetchOfficialSite(p);
             const OfficialSite o = co_await t;
             co_return Json{{"url", s(o.url)}, {"officialUrl", s(o.officialUrl)}};
         }}},
        {QStringLiteral("sendEmailVerify"), {{"email"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = sendEmailVerify(p, o.value("email"));
             co_await t;
             co_return Json(nullptr);
         }}},
        {QStringLiteral("register"), {{"email", "password", "email-code"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = registerAccount(p, o.value("email"), o.value("password"), o.value("email-code"), o.value("invite-code"));
             const SignInResult r = co_await t;
             co_return Json{{"token", s(r.token)}, {"authData", s(r.authData)}};
         }}},
        {QStringLiteral("login"), {{"email", "password"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = login(p, o.value("email"), o.value("password"));
             const SignInResult r = co_await t;
             co_return Json{{"token", s(r.token)}, {"authData", s(r.authData)}};
         }}},
        {QStringLiteral("getUserInfo"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = getUserInfo(p, o.value("auth"));
             const UserInfo u = co_await t;
             co_return Json{{"email", s(u.email)}, {"balanceCents", u.balanceCents}, {"commissionBalanceCents", u.commissionBalanceCents}};
         }}},
        {QStringLiteral("isAdminLoggedIn"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = isAdminLoggedIn(p, o.value("auth"));
             const bool admin = co_await t;
             co_return Json(admin);
         }}},
        {QStringLiteral("changePassword"), {{"auth", "old-password", "new-password"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = changePassword(p, o.value("auth"), o.value("old-password"), o.value("new-password"));
             co_await t;
             co_return Json(nullptr);
         }}},
        // Not one call: what the account tab and the traffic screen show.
        {QStringLiteral("account"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = vexil::account::readAccountView(p, o.value("auth"));
             co_return co_await t;
         }}},
        {QStringLiteral("getSubscribe"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = getSubscribe(p, o.value("auth"));
             const SubscriptionRecord r = co_await t;
             co_return Json{{"planId", r.planId}, {"planName", s(r.planName)}, {"expireDateLabel", s(r.expireDateLabel)},
                            {"isActive", r.isActive}, {"uploadBytes", r.uploadBytes}, {"downloadBytes", r.downloadBytes},
                            {"transferEnableBytes", r.transferEnableBytes}, {"resetDay", r.resetDay},
                            {"nextResetAtMillis", r.nextResetAtMillis}, {"resetPriceCents", r.resetPriceCents}};
         }}},
        {QStringLiteral("fetchUserNotices"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchUserNotices(p, o.value("auth"));
             const QList<Notice> notices = co_await t;
             Json list = Json::array();
             for (const Notice &n : notices) list.push_back({{"id", n.id}, {"title", s(n.title)}, {"content", s(n.content)}});
             co_return list;
         }}},
        {QStringLiteral("fetchUserServers"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchUserServers(p, o.value("auth"));
             const QList<vexil::connection::Line> lines = co_await t;
             Json list = Json::array();
             for (const auto &line : lines) list.push_back(lineJson(line));
             co_return list;
         }}},
        {QStringLiteral("fetchClientSubscribe"), {{"token"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchClientSubscribe(p, o.value("token"));
             const QString body = co_await t;
             co_return Json(s(body)); // printed as the raw text, see below
         }}},
        {QStringLiteral("fetchAppVersion"), {{"token"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchAppVersion(p, o.value("token"));
             const AppVersion v = co_await t;
             co_return Json{{"version", s(v.version)}, {"downloadUrl", s(v.downloadUrl)}};
         }}},
        {QStringLiteral("fetchUserPlans"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchUserPlans(p, o.value("auth"));
             const QList<Plan> plans = co_await t;
             Json list = Json::array();
             for (const Plan &plan : plans) {
                 Json prices = Json::object();
                 for (auto it = plan.prices.cbegin(); it != plan.prices.cend(); ++it) prices[s(it.key())] = it.value();
                 list.push_back({{"id", plan.id}, {"name", s(plan.name)}, {"content", s(plan.content)}, {"prices", prices}});
             }
             co_return list;
         }}},
        {QStringLiteral("fetchUserOrders"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchUserOrders(p, o.value("auth"), o.contains("status") ? std::optional<int>(int(num(o, "status"))) : std::nullopt);
             const QList<OrderSummary> orders = co_await t;
             Json list = Json::array();
             for (const auto &order : orders) list.push_back(orderJson(order));
             co_return list;
         }}},
        {QStringLiteral("fetchFirstPendingOrder"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchFirstPendingOrder(p, o.value("auth"));
             const auto order = co_await t;
             co_return order ? orderJson(*order) : Json(nullptr);
         }}},
        {QStringLiteral("createOrder"), {{"auth", "plan-id", "period"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = createOrder(p, o.value("auth"), num(o, "plan-id"), o.value("period"));
             const QString tradeNo = co_await t;
             co_return Json(s(tradeNo));
         }}},
        {QStringLiteral("fetchOrderDetail"), {{"auth", "trade-no"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchOrderDetail(p, o.value("auth"), o.value("trade-no"));
             const OrderDetail d = co_await t;
             co_return Json{{"tradeNo", s(d.tradeNo)}, {"period", s(d.period)}, {"planName", s(d.planName)},
                            {"listPriceCents", d.listPriceCents}, {"surplusAmountCents", d.surplusAmountCents},
                            {"balanceAmountCents", d.balanceAmountCents}, {"discountAmountCents", d.discountAmountCents},
                            {"totalAmountCents", d.totalAmountCents}, {"status", d.status}, {"createdAtMillis", d.createdAtMillis},
                            {"transferEnableBytes", d.transferEnableBytes}};
         }}},
        {QStringLiteral("fetchPaymentMethods"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchPaymentMethods(p, o.value("auth"));
             const QList<PaymentMethod> methods = co_await t;
             Json list = Json::array();
             for (const auto &m : methods) list.push_back({{"id", m.id}, {"name", s(m.name)}, {"payment", s(m.payment)}, {"icon", s(m.icon)}});
             co_return list;
         }}},
        {QStringLiteral("checkoutOrder"), {{"auth", "trade-no", "method"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = checkoutOrder(p, o.value("auth"), o.value("trade-no"), num(o, "method"));
             const CheckoutResult r = co_await t;
             co_return Json{{"type", r.type}, {"data", s(r.data)}};
         }}},
        {QStringLiteral("checkOrderStatus"), {{"auth", "trade-no"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = checkOrderStatus(p, o.value("auth"), o.value("trade-no"));
             const int status = co_await t;
             co_return Json(status);
         }}},
        {QStringLiteral("cancelOrder"), {{"auth", "trade-no"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = cancelOrder(p, o.value("auth"), o.value("trade-no"));
             co_await t;
             co_return Json(nullptr);
         }}},
        {QStringLiteral("fetchUserTickets"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchUserTickets(p, o.value("auth"));
             const QList<Ticket> tickets = co_await t;
             Json list = Json::array();
             for (const auto &ticket : tickets) list.push_back(ticketJson(ticket));
             co_return list;
         }}},
        {QStringLiteral("fetchUserTicketDetail"), {{"auth", "id"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchUserTicketDetail(p, o.value("auth"), num(o, "id"));
             const Ticket ticket = co_await t;
             co_return ticketJson(ticket);
         }}},
        {QStringLiteral("createTicket"), {{"auth", "subject", "message"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = createTicket(p, o.value("auth"), o.value("subject"), o.value("message"), o.contains("level") ? int(num(o, "level")) : 1);
             co_await t;
             co_return Json(nullptr);
         }}},
        {QStringLiteral("replyTicket"), {{"auth", "id", "message"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = replyTicket(p, o.value("auth"), num(o, "id"), o.value("message"));
             co_await t;
             co_return Json(nullptr);
         }}},
        {QStringLiteral("closeTicket"), {{"auth", "id"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = closeTicket(p, o.value("auth"), num(o, "id"));
             co_await t;
             co_return Json(nullptr);
         }}},
        {QStringLiteral("fetchTrafficLog"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchTrafficLog(p, o.value("auth"));
             const QList<TrafficRecord> records = co_await t;
             Json list = Json::array();
             for (const auto &r : records) list.push_back({{"uploadBytes", r.uploadBytes}, {"downloadBytes", r.downloadBytes}, {"recordAtSec", r.recordAtSec}, {"serverRate", r.serverRate}});
             co_return list;
         }}},
        {QStringLiteral("fetchInvite"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchInvite(p, o.value("auth"));
             const InviteData d = co_await t;
             Json codes = Json::array();
             for (const auto &c : d.codes) codes.push_back({{"code", s(c.code)}, {"status", c.status}});
             co_return Json{{"codes", codes}, {"registeredCount", d.registeredCount}, {"totalCommissionCents", d.totalCommissionCents},
                            {"pendingCommissionCents", d.pendingCommissionCents}, {"commissionRatePercent", d.commissionRatePercent}};
         }}},
        {QStringLiteral("createInviteCode"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = createInviteCode(p, o.value("auth"));
             co_await t;
             co_return Json(nullptr);
         }}},
        {QStringLiteral("fetchInviteCommissionLogs"), {{"auth"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = fetchInviteCommissionLogs(p, o.value("auth"), o.contains("page") ? int(num(o, "page")) : 1,
                                                o.contains("page-size") ? int(num(o, "page-size")) : 10);
             const CommissionPage page = co_await t;
             Json items = Json::array();
             for (const auto &e : page.items) items.push_back({{"inviteeEmail", s(e.inviteeEmail)}, {"amountCents", e.amountCents}, {"status", e.status}, {"createdAtMillis", e.createdAtMillis}, {"typeLabel", s(e.typeLabel)}});
             co_return Json{{"items", items}, {"total", page.total}};
         }}},
        {QStringLiteral("transferCommission"), {{"auth", "amount"}, [](PanelClient &p, const Options &o) -> QCoro::Task<Json> {
             auto t = transferCommission(p, o.value("auth"), num(o, "amount"));
             co_await t;
             co_return Json(nullptr);
         }}},
    };
    return table;
}

int usage()
{
    std::fputs("usage: vexil-tool panel CALL [--ARG VALUE]... [--base-url URL] [--endpoint-docs URL,URL]\n"
               "secrets are never options: --auth comes from VEXIL_AUTH, --token from VEXIL_TOKEN, --password from\n"
               "VEXIL_PASSWORD (VEXIL_OLD_PASSWORD, VEXIL_NEW_PASSWORD); those unset are read from standard input,\n"
               "one a line, in that order\n"
               "calls:", stderr);
    QStringList names = calls().keys();
    names.sort();
    for (const QString &name : names) {
        std::fprintf(stderr, " %s", qPrintable(name));
    }
    std::fputc('\n', stderr);
    return 2;
}

} // namespace

int runPanelCommand(const QStringList &args)
{
    using namespace vexil;
    if (args.size() < 3 || !calls().contains(args.at(2))) {
        return usage();
    }
    const QString name = args.at(2);
    Options options;
    for (int i = 3; i < args.size(); i += 2) {
        if (!args.at(i).startsWith(QLatin1StringView("--")) || i + 1 >= args.size()) {
            std::fprintf(stderr, "options come as --name value: %s\n", qPrintable(args.at(i)));
            return 2;
        }
        options.insert(args.at(i).mid(2), args.at(i + 1));
    }
    for (const QString &option : options.keys()) {
        if (tool::isSecretOption(option)) {
            std::fprintf(stderr, "%s\n", qPrintable(tool::secretOptionRefusal(option, QStringLiteral("on standard input"))));
            return 2;
        }
    }
    const Call &call = calls().value(name);
    QTextStream input(stdin);
    for (const QString &secret : tool::secretNames()) {
        if (!call.required.contains(secret)) {
            continue;
        }
        const QString value = tool::readSecret(secret, input);
        if (!value.isEmpty()) {
            options.insert(secret, value);
        }
    }
    for (const QString &needed : call.required) {
        if (!options.contains(needed)) {
            if (tool::isSecretOption(needed)) {
                std::fprintf(stderr, "%s needs the %s: pass it in %s or on standard input\n", qPrintable(name),
                             qPrintable(needed), qPrintable(tool::secretVariable(needed)));
                return 2;
            }
            std::fprintf(stderr, "%s needs --%s\n", qPrintable(name), qPrintable(needed));
            return 2;
        }
    }

    // The endpoint keys this run learns go to a throw-away store, never into the
    // user's own settings.
    QTemporaryDir scratch;
    const platform::Paths paths(platform::currentOs(), [&scratch] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), scratch.path());
        for (const char *v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) env.remove(QString::fromLatin1(v));
        return env;
    }());
    settings::SettingsRegistry registry([&paths] { return paths.appDataDir(); });
    commands::HostCommands host;
    commands::registerCoreCommands(host, {paths, &registry, [](const QUrl &) { return false; }});
    http::PassportHttp bridge;
    bridge.registerCommand(host);
    app::SettingsAccess settingsAccess(host);

    const QString baseUrl = options.value(QStringLiteral("base-url"), build::kPanelBaseUrl);
    const QStringList docs = options.contains(QStringLiteral("endpoint-docs"))
        ? panel::endpointDocumentUrls(options.value(QStringLiteral("endpoint-docs")), {})
        : panel::builtEndpointDocumentUrls();
    panel::EndpointList endpoints(host, settingsAccess, {QUrl(baseUrl).host(), docs, nullptr});
    panel::PanelClient client(host, endpoints, {baseUrl, platform::currentOs() == platform::Os::MacOS,
                                                platform::currentOs() == platform::Os::Windows});
    try {
        app::blockingWait(endpoints.refreshEndpoints());
        const Json result = app::blockingWait(call.run(client, options));
        if (name == QLatin1StringView("fetchClientSubscribe")) {
            const std::string body = result.get<std::string>();
            std::fwrite(body.data(), 1, body.size(), stdout);
            return 0;
        }
        print(stdout, result);
        return 0;
    } catch (const panel::PassportApiError &e) {
        Json error = {{"message", s(e.message())}, {"httpCode", e.httpCode() ? Json(*e.httpCode()) : Json(nullptr)}};
        print(stderr, error);
    } catch (const panel::PlainError &e) {
        print(stderr, Json{{"message", s(e.message())}, {"httpCode", nullptr}});
    } catch (const std::exception &e) {
        print(stderr, Json{{"message", e.what()}, {"httpCode", nullptr}});
    }
    return 1;
}
