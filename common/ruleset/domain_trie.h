#pragma once

// The domain item of a binary rule set: sing's domain matcher, a succinct trie
// (LOUDS: one bitmap of the tree's shape in breadth-first order, one byte label
// per edge, one bitmap of the nodes where a key ends) over the names written
// backwards, so that a suffix is a prefix of the key.

#include "ruleset/byte_io.h"

#include <string>
#include <vector>

namespace vexil::ruleset {

struct DomainLists {
    std::vector<std::string> domain;
    std::vector<std::string> domainSuffix;
};

// Throws Error naming the first name that is empty, not UTF-8 or holds a
// control character. Legacy is the encoding of version 1 rule sets.
void writeDomainMatcher(ByteWriter &out, const DomainLists &lists, bool legacy);

// The lists back, sorted; a name that is both exact and a dotted suffix (the
// legacy spelling of one suffix) comes back as that one suffix.
DomainLists readDomainMatcher(ByteReader &in);

} // namespace vexil::ruleset
