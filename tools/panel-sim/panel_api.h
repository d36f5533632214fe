#pragma once

// The board panel's HTTP API as the client calls it: /api/v1/... and
// /api/v2/passport/... Answers use the panel's envelope: {"status":"success",
// "message":...,"data":...} on success, a 4xx status with {"status":"fail",
// "message":...} on refusal. The v2board flavour answers as an older
// V2Board-family panel instead (v2board_flavour.h).

#include "http.h"
#include "panel_state.h"
#include "subscription.h"
#include "validation.h"

namespace panelsim {

class LineListeners;

class PanelApi {
public:
    PanelApi(PanelState &state, LineListeners &lines);

    HttpResponse handle(const HttpRequest &request);
    // The lines a user may use now, with the listeners they point at.
    QList<SubscriptionLine> linesFor(const Json &user) const;
    // Pays a pending order as a payment callback would; false when there is none.
    bool payOrder(const QString &tradeNo, QString *error);
    // A page standing in for a payment provider: opening it (GET or POST)
    // pays a waiting order.
    HttpResponse paymentPage(const HttpRequest &request);

private:
    struct Call {
        const HttpRequest &request;
        Json input;
        Json *user = nullptr;
    };
    using Handler = HttpResponse (PanelApi::*)(Call &);
    enum class Access { Guest, User, ClientToken };
    struct Route {
        const char *method;
        const char *path;
        Access access;
        Handler handler;
        // The panel's form-request rules for the call, checked once the caller is known.
        QList<FieldRule> rules = {};
    };
    static const QList<Route> &routes();

    HttpResponse guestConfig(Call &);
    HttpResponse officialSite(Call &);
    HttpResponse sendEmailVerify(Call &);
    HttpResponse registerUser(Call &);
    HttpResponse login(Call &);
    HttpResponse logout(Call &);
    HttpResponse userInfo(Call &);
    HttpResponse checkLogin(Call &);
    HttpResponse changePassword(Call &);
    HttpResponse getSubscribe(Call &);
    HttpResponse resetSecurity(Call &);
    HttpResponse notices(Call &);
    HttpResponse servers(Call &);
    HttpResponse plans(Call &);
    HttpResponse orders(Call &);
    HttpResponse saveOrder(Call &);
    HttpResponse orderDetail(Call &);
    HttpResponse paymentMethods(Call &);
    HttpResponse checkout(Call &);
    HttpResponse checkOrder(Call &);
    HttpResponse cancelOrder(Call &);
    HttpResponse tickets(Call &);
    HttpResponse saveTicket(Call &);
    HttpResponse replyTicket(Call &);
    HttpResponse closeTicket(Call &);
    HttpResponse trafficLog(Call &);
    HttpResponse invite(Call &);
    HttpResponse saveInvite(Call &);
    HttpResponse inviteDetails(Call &);
    HttpResponse transfer(Call &);
    HttpResponse clientSubscribe(Call &);
    HttpResponse appVersion(Call &);

    bool v2board() const { return m_state.settings.flavour == QLatin1String("v2board"); }
    bool xboard2025() const { return m_state.settings.flavour == QLatin1String("xboard-2025"); }
    // Xboard before its 2026-04 migration and V2Board: reply_status 0 is support's answer.
    bool oldTicketMeaning() const { return v2board() || xboard2025(); }
    HttpResponse route(const HttpRequest &request);
    Json signInResult(const Json &user);
    Json orderView(const Json &order);
    // A plan as the flavour's panel writes it: Xboard keeps yuan and sends
    // them times 100 as floats; V2Board keeps and sends whole cents.
    Json planView(const Json &plan) const;
    // The cents an order for this price starts from: Xboard cuts yuan times 100 to an integer.
    qint64 orderPrice(const Json &price) const;
    Json *ownOrder(Call &call, const QString &tradeNo);

    PanelState &m_state;
    LineListeners &m_lines;
};

} // namespace panelsim
