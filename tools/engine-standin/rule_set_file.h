#pragma once

// A local rule-set file as the engine opens it at start. A binary file must
// begin with the bytes "SRS", a version byte the release knows and a zlib
// stream header; the compressed rules themselves are not read. A source file
// must be a rule-set document of a known version whose rules use known keys.

#include <QString>

namespace standin {

// Empty when the file would load; otherwise the engine's error, without the
// "initialize rule-set[tag]: " head.
QString readLocalRuleSet(const QString &path, const QString &format, int minor);

} // namespace standin
