#pragma once

// How an older V2Board-family panel answers where it differs from the newer
// board panels: the bare envelope, refusals as HTTP 500, decimals as text,
// the days until the next traffic reset, its server records and the share
// links its generic subscription renders.

#include "http.h"
#include "subscription.h"

#include <QByteArray>
#include <QList>

namespace panelsim {

// Rewrites an answer of the panel API: success loses "status" and "message"
// (paged lists keep "total"); a refusal becomes {"message"} with HTTP 500,
// except the session and token refusals (401, 403), which keep their status.
// Validation failures (422 with "errors") pass as they are.
void toV2BoardAnswer(HttpResponse &response);

// A decimal column as MySQL hands it to PHP: text with `places` decimals
// ("1.00"). Null and anything not a number stay as they are.
Json decimalText(const Json &value, int places);

// A server's rate, a text column: text stays as stored, a number becomes the
// text PHP would write for it ("1", "1.5").
Json rateText(const Json &value);

// reset_day as both panels send it (UserService::getResetDay): whole days
// until the next traffic reset by the plan's reset method (the site's when
// the plan names none), or null when the plan never resets, has no end, or
// the account has run out.
Json resetDaysLeft(const Json &user, const Json *plan, const Json &site, qint64 now);
// Newer Xboard's next_reset_at: 00:00 in the panel's zone of the day that
// count lands on; 0 when there is none.
qint64 nextResetAt(const Json &user, const Json *plan, const Json &site, qint64 now);

// A line of /api/v1/user/server/fetch as V2Board lists it: the whole record
// with where its listener is, the group list as text, the rate as text.
Json v2boardServerView(const SubscriptionLine &line, qint64 now);

// The generic subscription: base64 of one share link per line, CRLF-ended.
QByteArray v2boardShareLinks(const Json &user, const QList<SubscriptionLine> &lines);

} // namespace panelsim
