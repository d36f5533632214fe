#include "json/relaxed_json.h"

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
    enum { Plain, InString, LineComment, BlockComment } state = Plain;
    // Where the last comma outside a string stands while only blanks and
    // comments have followed it; npos once anything else has.
    std::size_t pendingComma = std::string::npos;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        const char next = i + 1 < n ? text[i + 1] : '\0';
        switch (state) {
        case Plain:
            if (c == '"') {
                state = InString;
                pendingComma = std::string::npos;
            } else if (c == '/' && next == '/') {
                text[i] = text[i + 1] = ' ';
                ++i;
                state = LineComment;
            } else if (c == '/' && next == '*') {
                text[i] = text[i + 1] = ' ';
                ++i;
                state = BlockComment;
            } else if (c == '#') {
                text[i] = ' ';
                state = LineComment;
            } else if (c == ',') {
                pendingComma = i;
            } else if (c == ']' || c == '}') {
                if (pendingComma != std::string::npos) {
                    text[pendingComma] = ' ';
                }
                pendingComma = std::string::npos;
            } else if (!isBlank(c)) {
                pendingComma = std::string::npos;
            }
            break;
        case InString:
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                state = Plain;
            }
            break;
        case LineComment:
            if (c == '\n') {
                state = Plain;
            } else {
                text[i] = ' ';
            }
            break;
        case BlockComment:
            if (c == '*' && next == '/') {
                text[i] = text[i + 1] = ' ';
                ++i;
                state = Plain;
            } else if (c != '\n') {
                text[i] = ' ';
            }
            break;
        }
    }
    return text;
}

nlohmann::ordered_json parseRelaxed(std::string_view text)
{
    const std::string blanked = blankExtensions(text);
    return nlohmann::ordered_json::parse(blanked.begin(), blanked.end());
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
