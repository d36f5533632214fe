#pragma once

// Bringing a subscription written for an older engine to the schema the
// shipped engine reads, and making sure that what the built configuration
// names exists and can start.

#include "connection/subscription.h"

#include <map>
#include <set>
#include <string>

namespace vexil::connection::config {

// Per-server `strategy` / `client_subnet` of legacy DNS servers, by tag: typed
// servers have no field for them, the DNS rules that route to the server do.
using DnsHints = std::map<std::string, Json>;

DnsHints migrateDnsServers(Json &doc);
void migrateDnsRulesByOutbound(Json &doc);
// Puts the hints on the DNS rules (and dns.client_subnet for the final server)
// that do not say otherwise. Hints for `skipTag` are left out.
void applyDnsHints(Json &doc, const DnsHints &hints, const std::string &skipTag = {});
// geosite / geoip / source_geoip items, removed from the engine, become the
// bundled rule sets where one stands for them; the rest are dropped.
void migrateGeoItems(Json &doc);
// clash_api's store_* and cache fields moved to experimental.cache_file.
void migrateClashApiCache(Json &doc);

// The "local" DNS server and the "direct" outbound that the built rules name.
void ensureNamedTargets(Json &doc, const char *selectorTag);
// Rule sets that no rule names are left out: the engine loads every one at
// start, and a local file the program does not ship, or a download that
// cannot happen yet, stops it there. `keep` are loaded all the same.
void dropUnusedRuleSets(Json &doc, const std::set<std::string> &keep);
// Every domain resolver (route default, outbounds, DNS servers given by name)
// names a server that answers without the proxy and without a name of its own
// to resolve: the proxy's own server name must never wait on the proxy.
void fixDomainResolvers(Json &doc);

} // namespace vexil::connection::config
