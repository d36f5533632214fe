#pragma once

// What the engine's outbound constructors refuse once the options decoded:
// `check` builds every outbound, so these stop it as well as `run`.

#include "config_json.h"

namespace standin {

// The constructor's error text, or an empty text when the outbound can be made.
QString constructOutbound(const Json &outbound, const QString &type);

} // namespace standin
