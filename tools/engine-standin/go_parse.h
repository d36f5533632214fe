#pragma once

// The texts of the Go standard library parsers the engine hands option values
// to (net/netip, strconv, regexp), for the values a configuration can get
// wrong. Each returns an empty text when Go would accept the value.

#include <QString>

namespace standin::go {

// netip.ParseAddr and netip.ParsePrefix. The detail after ParseAddr("...") is
// Go's for the common mistakes and "unable to parse IP" for the rest.
QString parseAddrError(const QString &text);
QString parsePrefixError(const QString &text);

// regexp.Compile (RE2 syntax): look-aheads, look-behinds (read as bad group
// names) and back references are refused, as are unbalanced brackets and bare
// repetitions.
QString compileRegexpError(const QString &expression);

} // namespace standin::go
