#pragma once

// The values inside a subscription outbound that the engine's constructors
// refuse (the TLS client, the protocols, multiplex), for the table of
// engine_refusals: a value whose fault has one meaning is put right, the rest
// leaves the outbound out.

#include "connection/subscription.h"

#include <QStringList>

namespace vexil::connection {

// Repairs `outbound` of `type` for engine release 1.`minor`, adding what it
// changed to `repairs`; returns why the outbound cannot run, or an empty text.
QString judgeOutboundValues(Json &outbound, const QString &type, int minor, QStringList &repairs);

} // namespace vexil::connection
