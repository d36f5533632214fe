#pragma once

// Making one rule (route/rule/rule_default.go, rule_dns.go, rule_headless.go):
// what the engine refuses after the decode, while box.New builds the router,
// the DNS router and each rule set. The texts are without the head that names
// the rule ("parse rule[N]: ").

#include "config_json.h"

namespace standin {

enum class RuleKind { Route, Dns, Headless };

// `top` is false for the rules inside a logical rule: they are made without
// the check that a DNS route names its server. May throw DeprecationStop.
QString makeRule(const Json &rule, RuleKind kind, int minor, bool top = true);

// The rules of an inline rule set or a rule-set source file, each headed
// "parse rule_set.rules.[N]: " as the rule set's loader heads them.
QString makeHeadlessRules(const Json &rules, int minor);

} // namespace standin
