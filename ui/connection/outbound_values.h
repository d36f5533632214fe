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

// The engine matches a key exactly, else without letter case as Go's JSON
// decoder folds names (ASCII case, and ſ for s, K for k: sing's contextjson
// decode.go). Every check of ours reads the lower-case key, so the keys of a
// subscription outbound are brought to it first, nested objects included
// (not a header map's names); a folded key whose lower-case form is there too
// is dropped. What changed goes to `repairs`.
void foldOutboundKeys(Json &outbound, QStringList &repairs);

// Dial fields that name something on this machine, which no panel can know:
// a network namespace to enter (`netns`) and a socket that is handed every
// connection's descriptor (`protect_path`). The engine runs as root in TUN
// mode, so they are dropped.
void dropLocalDialFields(Json &outbound, QStringList &repairs);

} // namespace vexil::connection
