#pragma once

// sing-box's binary rule-set file (".srs"): the bytes "SRS", one version byte,
// then a zlib stream holding the rules. Counts and lengths inside are unsigned
// varints (but for the number of address ranges, a big-endian 64-bit word);
// each default rule is a list of items, each an item type byte and its values,
// ended by 0xFF and the rule's invert flag.

#include "ruleset/rule_set.h"

#include <string>
#include <string_view>

namespace vexil::ruleset {

// The whole file. Throws Error when the version is outside
// kOldestVersion..kNewestVersion or a rule cannot be written (the text names it).
std::string writeBinary(const RuleSet &set);

// Throws Error for anything that is not a complete rule set of a version the
// program accepts, or that holds items it does not write.
RuleSet readBinary(std::string_view file);

} // namespace vexil::ruleset
