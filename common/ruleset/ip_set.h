#pragma once

// The ip_cidr item of a binary rule set: the addresses as a set of ranges,
// sorted and merged the way go4.org/netipx builds an IPSet, so the file holds
// what the engine's own compiler would write for the same list.

#include "ruleset/byte_io.h"

#include <string>
#include <vector>

namespace vexil::ruleset {

// Each entry is a prefix ("1.0.1.0/24", "240e::/20") or a bare address.
// Throws Error naming the first entry that is neither.
void writeIpSet(ByteWriter &out, const std::vector<std::string> &cidrs);

// The set back as the fewest prefixes that cover it, IPv4 first, each in
// canonical form ("1.0.1.0/24", "2001:db8::/32").
std::vector<std::string> readIpSet(ByteReader &in);

} // namespace vexil::ruleset
