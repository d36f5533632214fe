#pragma once

// Documents from outside (panel answers, subscription bodies, endpoint
// documents, the engine's answers) are walked, copied and rewritten by
// recursive code. The parser itself keeps its own stack, but what comes after
// it does not: a 120 KB answer nested 60,000 levels deep would overflow the
// call stack. Every such document is measured before it is parsed.

#include <nlohmann/json.hpp>

#include <string_view>

namespace vexil::json {

// Far above anything a configuration or a panel answer needs (about ten).
inline constexpr int kMaxNesting = 128;

// Throws nlohmann::json::parse_error (id 101) when an array or object opens
// deeper than `limit` levels, or at a NUL byte outside a string. Strings and the comments the relaxed reader
// accepts ("//", "/* */", "#") are skipped as that reader skips them, so the
// count is the one the parser will meet. Linear in the text.
void checkNesting(std::string_view text, int limit = kMaxNesting);
// Whether a parse error is checkNesting's.
bool isNestingError(const nlohmann::json::parse_error &error);

// The parser on [begin, end) with every way a text fails raised as a
// parse_error: the parser itself reports a number beyond a double (1e400) as
// out_of_range, which no reader here expects from a bad text. No nesting check.
nlohmann::ordered_json parseOrParseError(const char *begin, const char *end, bool skipComments = false);

// Strict JSON with the nesting limit. Throws nlohmann::json::parse_error.
nlohmann::ordered_json parseLimited(std::string_view text);
// The same, giving a discarded value instead of throwing.
nlohmann::ordered_json parseLimitedOrDiscarded(std::string_view text);

} // namespace vexil::json
