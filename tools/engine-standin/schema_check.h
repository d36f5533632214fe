#pragma once

// The decode step of `check` and `run`: every object of the configuration is
// held against the engine's table of known keys in document order, so the
// first refusal is the one the engine would print. The refusals the engine's
// decoder makes on its own (removed outbound types, legacy inbound fields,
// unknown rule actions, rule-set formats) and the deprecation notes it
// reports while decoding are made at the same place in the walk.

#include "config_json.h"

namespace standin {

// Throws DecodeError (text without the "decode config at ..." head) or
// DeprecationStop.
void checkSchema(const Json &root, int minor);

// The newest rule-set format the release reads (binary header byte and source "version").
int newestRuleSetVersion(int minor);

// A rule-set source file ({"version": N, "rules": [...]}), held against the
// same tables. Throws DecodeError.
void checkRuleSetSource(const Json &root, int minor);

} // namespace standin
