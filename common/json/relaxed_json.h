#pragma once

// The engine's configuration reader takes JSON with comments ("//", "/* */"
// and "#") and trailing commas, and subscription bodies written for it use
// both (a "//profile-title: ..." header is common). Everything that reads such
// a document reads it through here, so the client and the engine agree on what
// parses.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vexil::json {

// The text with every comment and every trailing comma replaced by blanks.
// Blanks, not removals: line and column of a later syntax error stay right.
// Linear in the text.
std::string blankExtensions(std::string_view text);

// Blanks the extensions in place: the caller's copy of a large body is the
// only one made.
void blankExtensionsInPlace(char *text, std::size_t size);

// Where a comment ("//", "/* */" or "#") starting at i ends (the index after
// it; n for one left open), or i when none starts there.
std::size_t commentEnd(const char *text, std::size_t n, std::size_t i);

// Parses with the extensions allowed, and no deeper than kMaxNesting
// (json_limits.h). Throws nlohmann::json::parse_error.
nlohmann::ordered_json parseRelaxed(std::string_view text);
// The same on a buffer the caller gives up (its extensions are blanked in place).
nlohmann::ordered_json parseRelaxedBuffer(char *text, std::size_t size);

// The parser's message without nlohmann's "[json.exception.parse_error.101] " prefix.
std::string parseErrorText(const nlohmann::json::parse_error &error);

} // namespace vexil::json
