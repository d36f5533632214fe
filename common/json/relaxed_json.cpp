#include "json/relaxed_json.h"

#include "json/json_limits.h"
#include "json/json_scan.h"

namespace vexil::json {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

std::string blankExtensions(std::string_view source)
{
    std::string text(source);
    blankExtensionsInPlace(text.data(), text.size());
    return text;
}

std::size_t commentEnd(const char *text, std::size_t n, std::size_t i)
{
    if (text[i] == '#' || (text[i] == '/' && i + 1 < n && text[i + 1] == '/')) {
        while (i < n && text[i] != '\n') ++i;
        return i;
    }
    if (text[i] == '/' && i + 1 < n && text[i + 1] == '*') {
        for (i += 2; i + 1 < n && !(text[i] == '*' && text[i + 1] == '/'); ++i) {
        }
        return i + 1 < n ? i + 2 : n;
    }
    return i;
}

namespace {

void blankRange(char *text, std::size_t from, std::size_t to)
{
    // Line breaks stay, so that line numbers in a later syntax error stay right.
    for (std::size_t k = from; k < to; ++k) {
        if (text[k] != '\n') text[k] = ' ';
    }
}

} // namespace

void blankExtensionsInPlace(char *text, std::size_t n)
{
    // Outside strings only four characters can start anything to change, and
    // inside a string only a quote or a backslash matters: the loops skip the
    // rest a byte at a time without looking further (a body can be megabytes).
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            i = pastString(text, n, i);
        } else if (c == '/' || c == '#') {
            const std::size_t end = commentEnd(text, n, i);
            if (end == i) {
                ++i; // a lone slash: a syntax error the parser will name
            } else {
                blankRange(text, i, end);
                i = end;
            }
        } else if (c == ',') {
            // A comma is trailing when only blanks and comments stand between
            // it and the closing bracket.
            std::size_t j = i + 1;
            while (j < n) {
                if (isBlank(text[j])) {
                    ++j;
                } else if (const std::size_t end = commentEnd(text, n, j); end != j) {
                    j = end;
                } else {
                    break;
                }
            }
            if (j < n && (text[j] == ']' || text[j] == '}')) text[i] = ' ';
            ++i;
        } else {
            ++i;
        }
    }
}

namespace {

// The parser ends a "//" comment at a carriage return or a NUL byte as well as
// at the line break; the engine (and blanking) only at the line break. Where
// one of those stands alone, skipping comments in the parser could read a
// document that the engine sees as comment.
bool parserSkipsCommentsAlike(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos) {
        return false;
    }
    for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
        if (at + 1 == text.size() || text[at + 1] != '\n') {
            return false;
        }
    }
    return true;
}

} // namespace

nlohmann::ordered_json parseRelaxed(std::string_view text)
{
    // Most bodies are plain JSON or carry only "//" and "/* */" comments, which
    // the parser itself can skip: the blanking pass and its copy are for the
    // rest ("#" comments, trailing commas).
    checkNesting(text);
    if (parserSkipsCommentsAlike(text)) {
        try {
            return parseOrParseError(text.data(), text.data() + text.size(), true);
        } catch (const nlohmann::json::parse_error &) {
        }
    }
    const std::string blanked = blankExtensions(text);
    return parseOrParseError(blanked.data(), blanked.data() + blanked.size(), false);
}

nlohmann::ordered_json parseRelaxedBuffer(char *text, std::size_t size)
{
    checkNesting(std::string_view(text, size));
    if (parserSkipsCommentsAlike(std::string_view(text, size))) {
        try {
            return parseOrParseError(text, text + size, true);
        } catch (const nlohmann::json::parse_error &) {
        }
    }
    blankExtensionsInPlace(text, size);
    return parseOrParseError(text, text + size, false);
}

std::string parseErrorText(const nlohmann::json::parse_error &error)
{
    std::string what = error.what();
    if (what.starts_with('[')) {
        if (const std::size_t cut = what.find("] "); cut != std::string::npos) {
            what.erase(0, cut + 2);
        }
    }
    return what;
}

} // namespace vexil::json
