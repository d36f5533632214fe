// The engine-compatible JSON reader (comments and trailing commas) on raw bytes.

#include "fuzz_support.h"

#include "json/json_limits.h"
#include "json/relaxed_json.h"

#include <string>
#include <string_view>

using vexil::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    // Blanking keeps every offset and every line break where it was, and only
    // ever writes blanks.
    const std::string blanked = vexil::json::blankExtensions(text);
    require(blanked.size() == text.size(), "blanking keeps the length");
    for (std::size_t i = 0; i < size; ++i) {
        require(blanked[i] == text[i] || (blanked[i] == ' ' && text[i] != '\n'), "blanking writes blanks only");
    }

    // Both entry points read the same documents the same way.
    std::string buffer(text);
    nlohmann::ordered_json fromView;
    nlohmann::ordered_json fromBuffer;
    bool viewParsed = false;
    bool bufferParsed = false;
    try {
        fromView = vexil::json::parseRelaxed(text);
        viewParsed = true;
    } catch (const nlohmann::json::parse_error &e) {
        vexil::json::parseErrorText(e);
    }
    try {
        fromBuffer = vexil::json::parseRelaxedBuffer(buffer.data(), buffer.size());
        bufferParsed = true;
    } catch (const nlohmann::json::parse_error &e) {
        vexil::json::parseErrorText(e);
    }
    require(viewParsed == bufferParsed, "both readers accept the same texts");
    require(fromView == fromBuffer, "both readers read the same document");
    // What the reader reads is defined by the blanked text within the limits
    // (nesting, no NUL byte outside strings): its shortcut (the parser
    // skipping comments itself) must never read anything else.
    bool withinLimits = true;
    try {
        vexil::json::checkNesting(text);
    } catch (const nlohmann::json::parse_error &) {
        withinLimits = false;
    }
    require(withinLimits || !viewParsed, "the reader refuses what is beyond the limits");
    if (withinLimits) {
        const nlohmann::ordered_json slow = nlohmann::ordered_json::parse(blanked, nullptr, false);
        require(slow.is_discarded() != viewParsed, "the reader accepts what the blanked text holds, and only that");
        require(!viewParsed || slow == fromView, "the reader reads what the blanked text holds");
    }
    if (viewParsed) {
        // Written out as the builder writes, and read back.
        const std::string written = fromView.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        require(!nlohmann::ordered_json::parse(written, nullptr, false).is_discarded(), "what is written reads back");
    }
    return 0;
}
