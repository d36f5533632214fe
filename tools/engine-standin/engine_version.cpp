/*
 * Reads the engine release to play from the environment and turns a deprecation note into a
 * warning, a stop or a refusal to suit that release. chooseVersion() only computes a choice;
 * setEngineVersion() has to store it before the first note is handled, or the default 1.13.2
 * decides. reportOrRemoved() asks removedText() for a refusal and, if there is none, passes the
 * note to reportDeprecated(), which logs it and may throw DeprecationStop. The stored version and
 * the set of reported names last as long as the process.
 */
#include "engine_version.h"

#include "engine_log.h"

#include <QRegularExpression>
#include <QSet>

namespace standin {

namespace {

EngineVersion &current()
{
    static EngineVersion version;
    return version;
}

// Go's strconv.ParseBool, which the engine uses on ENABLE_DEPRECATED_*.
bool parseGoBool(const QByteArray &text, bool *value)
{
    // The match is exact, so "yes", "tRUE" and the empty text of an unset variable belong to
    // neither set; the function then returns false and leaves `value` untouched.
    static const QSet<QByteArray> yes = {"1", "t", "T", "true", "TRUE", "True"};
    static const QSet<QByteArray> no = {"0", "f", "F", "false", "FALSE", "False"};
    if (yes.contains(text)) {
        *value = true;
        return true;
    }
    if (no.contains(text)) {
        *value = false;
        return true;
    }
    return false;
}

// Measures the distance in minor releases: a note scheduled for 14 is impending on 1.13 (14 - 13 =
// 1) but not on 1.12 (14 - 12 = 2). A note whose release has passed gives a negative distance and
// counts as impending too, so removedText() has to be asked first.
bool impending(const DeprecationNote &note)
{
    return note.scheduledMinor - engineVersion().minor <= 1;
}

} // namespace

// Tries the short names first, then the two full patterns. An unset or blank variable keeps the
// defaults of EngineVersion. On an unknown value only `error` is filled and `version` still holds
// the default, so the caller has to look at `error` before using it.
VersionChoice chooseVersion()
{
    VersionChoice choice;
    const QString wanted = qEnvironmentVariable("VEXIL_STANDIN_VERSION").trimmed();
    if (wanted.isEmpty() || wanted == QLatin1String("1.13")) {
        return choice;
    }
    if (wanted == QLatin1String("1.12")) {
        choice.version = EngineVersion{12, QStringLiteral("1.12.12")};
        return choice;
    }
    if (wanted == QLatin1String("1.14")) {
        choice.version = EngineVersion{14, QStringLiteral("1.14.0")};
        return choice;
    }
    // The anchors make the whole value count: "1.13.5" gives minor 13 and keeps its full text,
    // while "1.15.0" and "1.13.5-rc.1" do not match.
    static const QRegularExpression full(QStringLiteral(R"(^1\.(12|13|14)\.(\d+)$)"));
    if (const QRegularExpressionMatch match = full.match(wanted); match.hasMatch()) {
        choice.version = EngineVersion{match.captured(1).toInt(), wanted};
        return choice;
    }
    static const QRegularExpression pre(QStringLiteral(R"(^1\.14\.0-(alpha|beta|rc)\.\d+$)"));
    if (pre.match(wanted).hasMatch()) {
        choice.version = EngineVersion{14, wanted, true};
        return choice;
    }
    choice.error = QStringLiteral("VEXIL_STANDIN_VERSION=%1: this engine stand-in plays 1.12, 1.13 or 1.14").arg(wanted);
    return choice;
}

const EngineVersion &engineVersion()
{
    return current();
}

void setEngineVersion(const EngineVersion &version)
{
    current() = version;
}

namespace notes {
// `name` is the key for reporting once, and `envName` is the tail of the ENABLE_DEPRECATED_
// variable. The notes scheduled for 14 warn on 1.12, stop 1.13 unless their variable is set, and
// are refused by the 1.14.0 release.
const DeprecationNote kLegacyDnsServers = {
    "legacy-dns-transport", "legacy DNS servers", "1.12.0", 14, "LEGACY_DNS_SERVERS",
    "https://sing-box.sagernet.org/migration/#migrate-to-new-dns-server-formats"};
const DeprecationNote kLegacyDnsFakeIpOptions = {
    "legacy-dns-fakeip-options", "legacy DNS fakeip options", "1.12.0", 14, "LEGACY_DNS_FAKEIP_OPTIONS",
    "https://sing-box.sagernet.org/migration/#migrate-to-new-dns-server-formats"};
const DeprecationNote kOutboundDnsRuleItem = {
    "outbound-dns-rule-item", "outbound DNS rule item", "1.12.0", 14, "OUTBOUND_DNS_RULE_ITEM",
    "https://sing-box.sagernet.org/migration/#migrate-outbound-dns-rule-items-to-domain-resolver"};
const DeprecationNote kMissingDomainResolver = {
    "missing-domain-resolver", "missing `route.default_domain_resolver` or `domain_resolver` in dial fields", "1.12.0",
    14, "MISSING_DOMAIN_RESOLVER",
    "https://sing-box.sagernet.org/migration/#migrate-outbound-dns-rule-items-to-domain-resolver"};
const DeprecationNote kLegacyDomainStrategy = {
    "legacy-domain-strategy-options", "legacy domain strategy options", "1.12.0", 14, "LEGACY_DOMAIN_STRATEGY_OPTIONS",
    "https://sing-box.sagernet.org/migration/#migrate-domain-strategy-options"};
// From here on the notes are scheduled for 13, one minor earlier: 1.12 already stops on them
// unless the variable is set (13 - 12 = 1), and 1.13.2 refuses the item.
const DeprecationNote kSpecialOutbounds = {
    "special-outbounds", "legacy special outbounds", "1.11.0", 13, "SPECIAL_OUTBOUNDS",
    "https://sing-box.sagernet.org/migration/#migrate-legacy-special-outbounds-to-rule-actions"};
// The engine's own note points at the special-outbounds section here.
const DeprecationNote kInboundOptions = {
    "inbound-options", "legacy inbound fields", "1.11.0", 13, "INBOUND_OPTIONS",
    "https://sing-box.sagernet.org/migration/#migrate-legacy-special-outbounds-to-rule-actions"};
const DeprecationNote kDestinationOverrideFields = {
    "destination-override-fields", "destination override fields in direct outbound", "1.11.0", 13,
    "DESTINATION_OVERRIDE_FIELDS",
    "https://sing-box.sagernet.org/migration/#migrate-destination-override-fields-to-route-options"};
const DeprecationNote kWireGuardOutbound = {
    "wireguard-outbound", "legacy wireguard outbound", "1.11.0", 13, "WIREGUARD_OUTBOUND",
    "https://sing-box.sagernet.org/migration/#migrate-wireguard-outbound-to-endpoint"};
} // namespace notes

namespace {

// The first arg() call fills %1 to %3 in one pass; the next two then take the lowest marker left,
// %4 and %5, so their order matters.
QString noteSentence(const DeprecationNote &note, const char *removal)
{
    return QStringLiteral("%1 is deprecated in sing-box %2 and %3 in sing-box 1.%4.0, checkout documentation for "
                          "migration: %5")
        .arg(QLatin1String(note.description), QLatin1String(note.deprecatedIn), QLatin1String(removal))
        .arg(note.scheduledMinor)
        .arg(QLatin1String(note.migrationLink));
}

} // namespace

QString deprecationMessage(const DeprecationNote &note)
{
    return noteSentence(note, "will be removed");
}

QString removedText(const DeprecationNote &note)
{
    const EngineVersion &running = engineVersion();
    if (note.scheduledMinor > running.minor || running.preRelease) {
        return {};
    }
    // Worded as the engine words the items 1.13.1 removed; the note's link
    // stays, it is where the replacement is described.
    return noteSentence(note, "removed");
}

QString reportOrRemoved(const DeprecationNote &note)
{
    // The refusal is looked up before anything is logged; the other way round, a removed item
    // would print a note offering a variable that cannot bring it back.
    QString removed = removedText(note);
    if (removed.isEmpty()) {
        reportDeprecated(note);
    }
    return removed;
}

void reportDeprecated(const DeprecationNote &note)
{
    static QSet<QByteArray> reported;
    if (reported.contains(note.name)) {
        return;
    }
    // Recorded before the outcome is known, so a second meeting with the same note returns
    // silently whichever branch the first one took.
    reported.insert(note.name);
    const QString message = deprecationMessage(note);
    if (!impending(note)) {
        log::console(Level::Warn, message);
        return;
    }
    bool enabled = false;
    const QByteArray envName = QByteArrayLiteral("ENABLE_DEPRECATED_") + note.envName;
    // Both conditions count: "false" parses well but leaves `enabled` false, and an unset variable
    // does not parse at all. Either way the note stays fatal.
    if (parseGoBool(qgetenv(envName.constData()), &enabled) && enabled) {
        log::console(Level::Warn, message);
        return;
    }
    log::console(Level::Error, message);
    log::fatal(QStringLiteral("to continuing using this feature, set environment variable %1=true")
                   .arg(QString::fromLatin1(envName)));
    // log::fatal() only prints, so this throw is what keeps the caller from going on to later
    // checks.
    throw DeprecationStop{};
}

} // namespace standin
