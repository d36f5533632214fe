#pragma once

// What tls.NewClient refuses in an outbound's enabled `tls` block, in the
// engine's order: the standard client, or uTLS, or Reality over uTLS.

#include "config_json.h"

namespace standin {

// The client's error text, or an empty text when it can be made.
QString makeTlsClient(const Json &tls);

} // namespace standin
