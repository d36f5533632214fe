#pragma once

#include <cstddef>

namespace vexil::json {

// The index just past the string whose opening quote is at `i` (or `n` for a
// string left open): the scanners that look at a body outside its strings
// skip them this way, escapes included.
inline std::size_t pastString(const char *text, std::size_t n, std::size_t i)
{
    for (++i; i < n && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
    }
    return i < n ? i + 1 : n;
}

} // namespace vexil::json
