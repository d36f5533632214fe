#pragma once

// What the account tab and the traffic screen show for the signed-in user, in
// one JSON object, worked out by the rules those screens use: for a support
// person or a user without a desktop (vexil-tool account).

#include "panel/panel_client.h"
#include "panel/panel_parse.h"

#include <QDateTime>
#include <QString>

#include <QCoroTask>

namespace vexil::account {

// Keys: planName, expiresOn ("YYYY-MM-DD" in the panel's zone, "长期有效", or
// null without a plan), renewable, trafficUsedBytes, trafficTotalBytes,
// trafficRemainingBytes, nextResetOn, cycleFirstDay, cycleLastDay,
// cycleMonthly, cycleFromDay, cycleUploadBytes, cycleDownloadBytes,
// cycleBilledBytes, openTicketAnswered (null without an open ticket),
// unpaidOrders, commissionBalanceCents, commissionEntries
// [{tradeNo, orderAmountCents, amountCents, credited, createdOn}].
QCoro::Task<panel::Json> readAccountView(panel::PanelClient &panel, QString authData,
                                         QDateTime now = QDateTime::currentDateTime());

} // namespace vexil::account
