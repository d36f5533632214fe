#pragma once

// What every harness shares. A harness catches the typed errors its readers
// document for bad input; any other exception leaves LLVMFuzzerTestOneInput,
// and libFuzzer reports it like a crash.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vexil::fuzz {

// Bodies reach the readers as the bridge hands them over: bytes read as UTF-8.
inline QString utf8Text(const std::uint8_t *data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A broken promise between two readers: abort so that libFuzzer keeps the input.
[[noreturn]] inline void broken(const char *what)
{
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char *what)
{
    if (!holds) broken(what);
}

} // namespace vexil::fuzz
