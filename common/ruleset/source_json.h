#pragma once

// sing-box's source form of a rule set, the JSON its "rule-set compile" takes:
//   {"version": 2, "rules": [{"domain_suffix": ["cn", "qq.com"]}, {"ip_cidr": "1.0.1.0/24"}]}
// Each item takes one string or a list of them; a rule may be
//   {"type": "logical", "mode": "and"|"or", "rules": [...], "invert": true}.
// Comments and trailing commas are allowed, as the engine allows them.

#include "ruleset/rule_set.h"

#include <string_view>

namespace vexil::ruleset {

// Throws Error naming the place ("rules[2].ip_cidr[0]: ...", "line 3, column 9: ...").
RuleSet fromSourceJson(std::string_view text);

} // namespace vexil::ruleset
