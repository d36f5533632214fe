#pragma once

// Which engine release the stand-in plays, and the deprecation notes whose
// handling differs between them. VEXIL_STANDIN_VERSION picks the release
// ("1.13" by default, "1.12", "1.14", a full "1.12.N" / "1.13.N" / "1.14.N",
// or a 1.14.0 pre-release such as "1.14.0-alpha.2").
//
// The engine treats a deprecated item by how close its removal is: a note
// scheduled for the running minor release or the next one is "impending" and
// ends the process (an ERROR line, then a FATAL line naming the environment
// variable that would let it pass); a note further off is only a warning.
// Once its release is out the note is gone from the engine's code and the item
// is refused outright, with no variable to lift it (1.13.1 did that to every
// 1.13 note); the pre-releases of that minor still carry the notes.

#include <QString>

namespace standin {

struct EngineVersion {
    int minor = 13;
    QString full = QStringLiteral("1.13.2");
    bool preRelease = false; // "-alpha.N", "-beta.N", "-rc.N"

    bool atLeast(int wantedMinor) const { return minor >= wantedMinor; }
};

// The version chosen from the environment, or an error text for a value the
// stand-in does not play.
struct VersionChoice {
    EngineVersion version;
    QString error;
};
VersionChoice chooseVersion();

// The release in use for this process; set once by main().
const EngineVersion &engineVersion();
void setEngineVersion(const EngineVersion &version);

struct DeprecationNote {
    const char *name;
    const char *description;
    const char *deprecatedIn;
    int scheduledMinor; // removed in 1.<scheduledMinor>.0
    const char *envName;
    const char *migrationLink;
};

namespace notes {
extern const DeprecationNote kLegacyDnsServers;
extern const DeprecationNote kLegacyDnsFakeIpOptions;
extern const DeprecationNote kOutboundDnsRuleItem;
extern const DeprecationNote kMissingDomainResolver;
extern const DeprecationNote kLegacyDomainStrategy;
extern const DeprecationNote kSpecialOutbounds;
extern const DeprecationNote kInboundOptions;
extern const DeprecationNote kDestinationOverrideFields;
extern const DeprecationNote kWireGuardOutbound;
} // namespace notes

// Thrown once an impending note has printed its FATAL line: the engine exits 1
// there, before any later error could show.
struct DeprecationStop {};

// Reports a note the way the running release does: a warning, or ERROR and
// FATAL lines followed by DeprecationStop. A note is reported once per process.
void reportDeprecated(const DeprecationNote &note);

// The text of the warning or error line, without the level prefix.
QString deprecationMessage(const DeprecationNote &note);

// The refusal of an item whose note the running release has dropped with the
// item itself, or an empty text while the note still stands.
QString removedText(const DeprecationNote &note);

// Where the engine meets a deprecated item: the refusal of a removed one (the
// caller refuses with it there), or an empty text once the note is reported.
QString reportOrRemoved(const DeprecationNote &note);

} // namespace standin
