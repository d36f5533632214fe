#pragma once

// The option types whose own decoder checks the value (option/types.go,
// option/dns_record.go, net/netip through badoption, badoption.Duration): a
// name from a fixed list, a DNS type or rcode, an IP prefix, an unsigned
// number, a duration; and the rule actions' own decoders.

#include "config_json.h"
#include "schema_tables.h"

namespace standin {

// Go's zero value test: what the engine means by "the field is set".
bool isSet(const Json *v);

// Each throws DecodeError for a value the engine's decoder refuses.
void checkValue(const Json &value, const QString &path, schema::Shape shape);

// badoption.Duration reads a text through Go's ParseDuration (with "d" for
// days added by sing): a bare number other than "0" has no unit and fails.
void checkDuration(const Json &value, const QString &path);

// What a rule action's options refuse once they are decoded (option/rule_action.go).
void checkRuleAction(const Json &object, const QString &path, std::string_view action, bool dns, int minor);

} // namespace standin
