// The panel's answers through every typed record reader. The first byte picks
// the reader, the rest is the body as the bridge hands it over.

#include "fuzz_support.h"

#include "connection/line.h"
#include "panel/account_api.h"
#include "panel/commerce_api.h"
#include "panel/panel_client.h"
#include "panel/panel_errors.h"
#include "panel/support_api.h"

#include <functional>

using namespace vexil::panel;

namespace {

// Readers that take a value already parsed get the body's "data" member, as
// the list readers hand their items over.
void withValue(const QString &body, const std::function<void(const Json &)> &read)
{
    const Json parsed = Json::parse(body.toStdString(), nullptr, false);
    if (!parsed.is_discarded()) read(dataOrRoot(parsed));
}

// A fixed clock keeps every run of an input the same.
constexpr qint64 kNowMs = 1735689600000;

const std::function<void(const QString &)> kReaders[] = {
    [](const QString &b) { SignInResult::fromBody(b); },
    [](const QString &b) { UserInfo::fromBody(b); },
    [](const QString &b) { SubscriptionRecord::fromBody(b, kNowMs); },
    [](const QString &b) { OfficialSite::fromBody(b); },
    [](const QString &b) { AppVersion::fromBody(b, true); },
    [](const QString &b) { AppVersion::fromBody(b, false, false); },
    [](const QString &b) { noticesFromBody(b); },
    [](const QString &b) {
        for (const vexil::connection::Line &line : linesFromBody(b)) line.toLineJson();
    },
    [](const QString &b) { adminFromBody(b); },
    [](const QString &b) { withValue(b, [](const Json &v) { Plan::fromJson(v); }); },
    [](const QString &b) { withValue(b, [](const Json &v) { OrderSummary::fromJson(v); }); },
    [](const QString &b) { OrderDetail::fromBody(b); },
    [](const QString &b) { CheckoutResult::fromBody(b); },
    [](const QString &b) { plansFromBody(b); },
    [](const QString &b) { ordersFromBody(b); },
    [](const QString &b) { tradeNoFromBody(b); },
    [](const QString &b) { paymentMethodsFromBody(b); },
    [](const QString &b) { withValue(b, [](const Json &v) { Ticket::fromJson(v); }); },
    [](const QString &b) { ticketsFromBody(b); },
    [](const QString &b) { ticketDetailFromBody(b); },
    [](const QString &b) { trafficFromBody(b); },
    [](const QString &b) { InviteData::fromBody(b); },
    [](const QString &b) { CommissionPage::fromBody(b); },
    [](const QString &b) {
        withValue(b, [](const Json &v) {
            normalisePriceCents(&v);
            planResetPriceCents(&v);
            eitherFlag(v, {"is_admin", "admin"});
            vexil::connection::Line::fromJson(v);
        });
    },
    [](const QString &b) { checkEnvelope(b); },
    [](const QString &b) { bodyMessage(b); },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const auto &read = kReaders[data[0] % std::size(kReaders)];
    try {
        read(vexil::fuzz::utf8Text(data + 1, size - 1));
    } catch (const PassportApiError &) {
    } catch (const PlainError &) {
    }
    return 0;
}
