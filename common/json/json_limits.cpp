/*
 * Guards nlohmann's parser against texts that nest too deep. One pass over the raw bytes counts
 * open brackets, and the strict readers parse only after it has passed. The relaxed reader uses
 * the same check and the same error conversion around its own handling of comments. Nothing is
 * kept between calls.
 */
#include "json/json_limits.h"

#include "json/json_scan.h"
#include "json/relaxed_json.h"

#include <string>

namespace vexil::json {

namespace {

// checkNesting writes these words and isNestingError searches for them, so both must use this
// constant.
constexpr std::string_view kNestingWords = "nested deeper than ";

} // namespace

void checkNesting(std::string_view text, int limit)
{
    int depth = 0;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            i = pastString(text.data(), n, i);
        } else if (c == '[' || c == '{') {
            // With a limit of 2, "[[[" throws at index 2, reported as byte 3.
            if (++depth > limit) {
                throw nlohmann::json::parse_error::create(
                    101, i + 1, std::string(kNestingWords) + std::to_string(limit) + " levels", nullptr);
            }
            ++i;
        } else if (c == ']' || c == '}') {
            --depth; // below zero is a syntax error the parser will name
            ++i;
        } else if (c == '\0') {
            // The parser takes a NUL byte for the end of the text and would
            // quietly drop whatever follows it.
            throw nlohmann::json::parse_error::create(101, i + 1, "a NUL byte outside a string", nullptr);
        } else if (c == '/' || c == '#') {
            const std::size_t end = commentEnd(text.data(), n, i);
            // For a lone slash commentEnd returns i itself; without the step of one the loop would
            // never end.
            i = end == i ? i + 1 : end;
        } else {
            ++i;
        }
    }
}

bool isNestingError(const nlohmann::json::parse_error &error)
{
    return std::string_view(error.what()).find(kNestingWords) != std::string_view::npos;
}

nlohmann::ordered_json parseOrParseError(const char *begin, const char *end, bool skipComments)
{
    try {
        return nlohmann::ordered_json::parse(begin, end, nullptr, true, skipComments);
    } catch (const nlohmann::json::out_of_range &e) {
        std::string what = e.what();
        // The old "[json.exception...] " prefix is cut, because create puts its own in front.
        if (const std::size_t cut = what.find("] "); what.starts_with('[') && cut != std::string::npos) {
            what.erase(0, cut + 2);
        }
        throw nlohmann::json::parse_error::create(101, 0, what, nullptr);
    }
}

nlohmann::ordered_json parseLimited(std::string_view text)
{
    checkNesting(text);
    return parseOrParseError(text.data(), text.data() + text.size());
}

nlohmann::ordered_json parseLimitedOrDiscarded(std::string_view text)
{
    try {
        checkNesting(text);
    } catch (const nlohmann::json::parse_error &) {
        return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
    }
    // With exceptions off, a number out of range gives a discarded value too, so parseOrParseError
    // is not needed here.
    return nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
}

} // namespace vexil::json
