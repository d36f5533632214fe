#pragma once

// Pieces of the key tables that several parts share: the dial and server
// fields, the type/tag pair, the outbound TLS block, and the way a variant is
// put together. Only the table sources include this.

#include "schema_tables.h"

#include <initializer_list>

namespace standin::schema::detail {

Fields dialFields();
Fields serverFields();
Fields typeTagFields();
Fields tlsOutboundContainer();
Fields multiplexContainer();
Fields transportContainer();

Variant known(std::initializer_list<Fields> groups);
// A type the release knows whose keys this stand-in does not look into.
Variant unchecked();

// The plain kinds each table source holds; empty when the kind is not one of its own.
std::vector<Fields> proxyPlainFields(Kind kind);
std::vector<Fields> routingPlainFields(Kind kind);

} // namespace standin::schema::detail
