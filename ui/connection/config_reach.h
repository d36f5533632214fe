#pragma once

// What the engine may reach beyond its outbounds: the sockets it listens on and
// the files it opens. A subscription is the panel's text, and the engine runs
// as root in TUN mode, so neither is left to it.

#include "connection/subscription.h"

namespace vexil::connection::config {

// The one inbound the program talks to: in proxy mode the mixed inbound on
// loopback at `proxyPort`, with nothing of the subscription's but its tag (its
// rules may name it); in TUN mode the TUN inbound with the program's settings.
// Every other inbound is left out, by name in the log.
void keepOwnInbound(Json &doc, bool tunMode, bool isMac, int proxyPort);

// Leaves out every listener and every file path a subscription may add outside
// the inbounds: the controller's web UI and its download, the cache file,
// local rule sets other than the shipped ones (with the rules that name them),
// the v2ray API, the debug server, services. The log goes to box.log.
void dropForeignReach(Json &doc);

} // namespace vexil::connection::config
