#pragma once

// A local rule-set file as the engine reads it while making the router, so
// under `check` as well. A binary file must
// begin with the bytes "SRS", a version byte the release knows and a zlib
// stream header; the compressed rules themselves are not read. A source file
// must be a rule-set document of a known version whose rules use known keys
// and can be made.

#include <QString>

namespace standin {

// Empty when the file would load; otherwise the engine's error, without the
// "initialize router: parse rule-set[N]: " head.
QString readLocalRuleSet(const QString &path, const QString &format, int minor);

} // namespace standin
