/*
 * Checks a parsed config or rule-set document against the option tables of one release. Walker
 * starts at the root object, finds each key in the tables for that object's kind, checks the
 * value's shape, and descends again where the shape is an object, so the tables steer the
 * recursion. Objects with a type first pick their table by it. The first mismatch ends the walk
 * through fail, wrongKind or unknownField, and the code after such a call relies on its not
 * returning. Keys written in another letter case are moved to their proper names on the way, which
 * later lookups depend on.
 */
#include "schema_check.h"

#include "dns_legacy.h"
#include "engine_version.h"
#include "go_text.h"
#include "schema_tables.h"
#include "schema_values.h"


#include <algorithm>

namespace standin {

namespace {

using schema::Field;
using schema::Fields;
using schema::Kind;
using schema::Shape;
using schema::Variant;

// A value held as a floating-point number fails, even one without a fraction such as 80.0.
bool isInteger(const Json &v)
{
    return v.is_number_integer() || v.is_number_unsigned();
}

// A missing key and an empty string both give an empty view, which callers treat as "no type". The
// view points into the document, so it holds only as long as that string does.
std::string_view typeOf(const Json &object, const QString &path, const char *key = "type")
{
    const Json *type = member(object, key);
    if (!type) {
        return {};
    }
    if (!type->is_string()) {
        wrongKind(join(path, QLatin1String(key)), *type, "string");
    }
    return type->get_ref<const std::string &>();
}

QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Expects an array already known to hold strings only, since get<std::string>() throws on anything
// else.
QStringList stringsIn(const Json &array)
{
    QStringList out;
    for (const Json &item : array) {
        out << toQString(item.get<std::string>());
    }
    return out;
}


// Holds nothing but the release's minor number, which decides the fields and types that exist.
// walk, fields and check call one another in turn: walk picks the tables for an object, fields
// matches its keys, and check judges each value and calls walk for nested objects.
class Walker {
public:
    explicit Walker(int minor)
        : m_minor(minor)
    {
    }

    void walk(const Json &value, const QString &path, Kind kind)
    {
        // Null values of fields are let through by check before they get here, but a null inside
        // an array or map of objects arrives directly and is refused.
        if (!value.is_object()) {
            wrongKind(path, value, "object");
        }
        switch (kind) {
        case Kind::Dns: return dns(value, path);
        case Kind::DnsServer: return dnsServer(value, path);
        case Kind::DnsRule: return rule(value, path, Kind::DnsRule);
        case Kind::RouteRule: return rule(value, path, Kind::RouteRule);
        case Kind::HeadlessRule: return rule(value, path, Kind::HeadlessRule);
        case Kind::RuleSet: return ruleSet(value, path);
        case Kind::Inbound: return inbound(value, path);
        case Kind::Outbound: return outbound(value, path);
        case Kind::Endpoint: return endpoint(value, path);
        case Kind::Transport: return transport(value, path);
        default: break;
        }
        // Both decode through a plain json.Unmarshal (option/outbound.go, option/certificate.go).
        fields(value, path, schema::plainFields(kind), 0, kind == Kind::DomainResolver || kind == Kind::Certificate);
        // Has to follow fields(), so that a key written "Server" has already been moved to
        // "server" and is found.
        if (kind == Kind::DomainResolver && stringOf(value, "server").isEmpty()) {
            fail(path, QStringLiteral("empty domain_resolver.server"));
        }
    }

    // Lets a caller bring its own table for an object that has no Kind, as the root of a rule-set
    // source does.
    void walkFields(const Json &object, const QString &path, const std::vector<Fields> &groups)
    {
        fields(object, path, groups);
    }

private:
    // Go's decoder takes the exact name first and then one that differs only in
    // letter case (contextjson decode.go). Groups before `foldFrom` take the exact
    // name only: badjson strips a typed object's parent keys (type, tag) and a
    // rule's match items by their exact names before the strict decode of the
    // rest, so "Type" or a rule's "Domain" is left over and refused there.
    const Field *find(const std::vector<Fields> &groups, const std::string &key, std::size_t foldFrom) const
    {
        // The exact pass covers all the groups before any folding starts, so an exact name in a
        // later group wins over a mere case variant in an earlier one.
        for (const Fields &group : groups) {
            for (const Field &field : group) {
                if (field.name == key && inRelease(field)) {
                    return &field;
                }
            }
        }
        for (std::size_t g = foldFrom; g < groups.size(); ++g) {
            for (const Field &field : groups[g]) {
                // `type` and `tag` are left out of folding in any group, so "Tag" is not taken for
                // "tag" even when `foldFrom` is 0.
                if (inRelease(field) && field.name != "type" && field.name != "tag"
                    && sameFolded(field.name, key)) {
                    return &field;
                }
            }
        }
        return nullptr;
    }

    bool inRelease(const Field &field) const
    {
        // Both ends are included: a field with sinceMinor 12 and untilMinor 12 exists in 1.12
        // alone.
        return field.sinceMinor <= m_minor && m_minor <= field.untilMinor;
    }

    static bool sameFolded(std::string_view a, std::string_view b)
    {
        return a.size() == b.size()
               && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                      // The cast to uchar comes first because a plain char may be signed, and a
                      // negative value would widen to a huge code point.
                      return QChar::toLower(char32_t(uchar(x))) == QChar::toLower(char32_t(uchar(y)));
                  });
    }

    // `lenient`: a plain json.Unmarshal, which passes over keys it does not know.
    void fields(const Json &object, const QString &path, const std::vector<Fields> &groups, std::size_t foldFrom = 0,
                bool lenient = false)
    {
        // Renames are only noted during the loop and carried out after it, as erasing or adding
        // keys while iterating over the same object would upset the iteration.
        std::vector<std::pair<std::string, std::string_view>> renames;
        for (const auto &[key, value] : object.items()) {
            const Field *field = find(groups, key, foldFrom);
            if (!field && lenient) {
                continue;
            }
            if (!field) {
                unknownField(path, key);
            }
            check(value, join(path, toQString(key)), *field);
            if (field->name != key) {
                renames.emplace_back(key, field->name);
            }
        }
        // The checks after the decode read options by their own names, as the
        // engine's structures hold them; the document is the config's own copy.
        Json &writable = const_cast<Json &>(object);
        // If the proper name is present as well, the moved value takes its place.
        for (const auto &[from, to] : renames) {
            Json value = std::move(writable[from]);
            writable.erase(from);
            writable[std::string(to)] = std::move(value);
        }
    }

    void check(const Json &v, const QString &path, const Field &field)
    {
        // A null passes for any shape, as if the option had been left out. This does not reach
        // into lists: a null among strings is refused by listOf.
        if (v.is_null()) {
            return;
        }
        switch (field.shape) {
        case Shape::String:
            if (!v.is_string()) {
                wrongKind(path, v, "string");
            }
            return;
        case Shape::Bool:
            if (!v.is_boolean()) {
                wrongKind(path, v, "bool");
            }
            return;
        case Shape::Integer:
            if (!isInteger(v)) {
                wrongKind(path, v, "int");
            }
            return;
        case Shape::Port:
            // 0 and 65535 pass, -1 and 65536 do not. The integer test has to come first, since
            // get<qint64>() would throw on a text.
            if (!isInteger(v) || v.get<qint64>() < 0 || v.get<qint64>() > 65535) {
                wrongKind(path, v, "uint16");
            }
            return;
        case Shape::Duration:
            if (!v.is_string()) {
                wrongKind(path, v, "string");
            }
            return checkDuration(v, path);
        case Shape::UdpTimeout:
            // The one difference from Duration: a bare integer is accepted as it stands, and only
            // a text goes through checkDuration.
            if (isInteger(v)) {
                return;
            }
            if (!v.is_string()) {
                wrongKind(path, v, "string");
            }
            return checkDuration(v, path);
        case Shape::Network:
            // Must run before the names are read, because it guarantees the strings that the
            // get<std::string>() calls need. Both "tcp" and ["tcp", "udp"] are accepted.
            listOf(v, path, [](const Json &item) { return item.is_string(); }, "string");
            for (const QString &name : v.is_array() ? stringsIn(v) : QStringList{toQString(v.get<std::string>())}) {
                if (name != QLatin1String("tcp") && name != QLatin1String("udp")) {
                    fail(path, QStringLiteral("unknown network: ") + name);
                }
            }
            return;
        case Shape::Mark:
        case Shape::Scalar:
            // Both shapes take a text or a number; they differ only in the type name shown in the
            // error.
            if (!v.is_string() && !v.is_number()) {
                wrongKind(path, v, field.shape == Shape::Mark ? "option.FwMark" : "string");
            }
            return;
        case Shape::Bytes:
            if (!v.is_string()) {
                wrongKind(path, v, "[]uint8");
            }
            // Decoded only to see whether it is valid base64; the length is not judged here.
            if (const QString problem = go::base64StdError(QByteArray::fromStdString(v.get<std::string>()));
                !problem.isEmpty()) {
                fail(path, problem);
            }
            return;
        case Shape::Strings:
            return listOf(v, path, [](const Json &item) { return item.is_string(); }, "string");
        case Shape::Integers:
            return listOf(v, path, isInteger, "int");
        case Shape::StringArray:
            // Unlike Strings, a lone text is refused here, because listOf by itself would take it
            // as a list of one.
            if (!v.is_array()) {
                wrongKind(path, v, "[]string");
            }
            return listOf(v, path, [](const Json &item) { return item.is_string(); }, "string");
        case Shape::Headers:
            if (!v.is_object()) {
                wrongKind(path, v, "badoption.HTTPHeader");
            }
            // Header names are free. Each value may be one text or a list of them, and the path in
            // an error includes the header's name.
            for (const auto &[name, value] : v.items()) {
                listOf(value, join(path, toQString(name)), [](const Json &item) { return item.is_string(); },
                       "string");
            }
            return;
        case Shape::Any:
            return;
        case Shape::Object:
            return walk(v, path, field.kind);
        case Shape::ObjectArray: {
            if (!v.is_array()) {
                wrongKind(path, v, "[]object");
            }
            int i = 0;
            for (const Json &item : v) {
                walk(item, indexed(path, i++), field.kind);
            }
            return;
        }
        case Shape::ObjectMap:
            if (!v.is_object()) {
                wrongKind(path, v, "map");
            }
            // The names in the map are free and serve only to build the path; each value must be
            // an object of the field's kind.
            for (const auto &[name, value] : v.items()) {
                walk(value, join(path, toQString(name)), field.kind);
            }
            return;
        case Shape::Resolver:
            // A text is accepted without looking at what it names. Anything else must be the
            // object form, which walk also holds to a non-empty `server`.
            if (!v.is_string()) {
                walk(v, path, Kind::DomainResolver);
            }
            return;
        case Shape::BoolOrObject:
            if (!v.is_boolean()) {
                walk(v, path, field.kind);
            }
            return;
        case Shape::Uint32:
        case Shape::DomainStrategy:
        case Shape::NetworkStrategy:
        case Shape::InterfaceTypes:
        case Shape::QueryTypes:
        case Shape::Rcode:
        case Shape::Prefixes:
            // These shapes have rules of their own, kept in checkValue instead of this switch.
            return checkValue(v, path, field.shape);
        }
    }

    // A value that is not an array is taken as a list of one and reported under the plain path.
    // Within an array the error points at the item, so ["a", 5] fails at index 1. An empty array
    // passes.
    template<typename Pred>
    void listOf(const Json &v, const QString &path, Pred accepts, const char *goType)
    {
        if (!v.is_array()) {
            if (!accepts(v)) {
                wrongKind(path, v, goType);
            }
            return;
        }
        int i = 0;
        for (const Json &item : v) {
            if (!accepts(item)) {
                wrongKind(indexed(path, i), item, goType);
            }
            ++i;
        }
    }

    // For notes that may mean either a report or a removal, depending on what reportOrRemoved
    // answers. An empty answer lets the walk go on.
    static void reportOrRefuse(const DeprecationNote &note, const QString &path)
    {
        if (const QString removed = reportOrRemoved(note); !removed.isEmpty()) {
            fail(path, removed);
        }
    }

    void dns(const Json &object, const QString &path)
    {
        // The legacy fakeip block is read before the rest of the section.
        if (const Json *fakeip = member(object, "fakeip"); fakeip && boolOf(*fakeip, "enabled")) {
            // Placed ahead of fields(), so a refused fakeip block is reported before an unknown
            // key elsewhere in the section.
            reportOrRefuse(notes::kLegacyDnsFakeIpOptions, join(path, QStringLiteral("fakeip")));
        }
        fields(object, path, schema::plainFields(Kind::Dns));
    }

    void dnsServer(const Json &object, const QString &path)
    {
        std::string_view type = typeOf(object, path);
        // A type spelled out as "legacy" is treated like a missing one, so both forms share a
        // table, the deprecation note and the address check below.
        if (type == "legacy") {
            type = {};
        }
        const Variant variant = schema::dnsServerVariant(type);
        if (!variant.known) {
            fail(path, QStringLiteral("unknown transport type: ") + text(type));
        }
        if (type.empty()) {
            reportOrRefuse(notes::kLegacyDnsServers, path);
        }
        fields(object, path, variant.groups);
        // The address is read after fields(), when it is known to have the right shape and to
        // stand under its proper name.
        if (type.empty()) {
            const LegacyDnsUpgrade upgrade = upgradeLegacyDnsAddress(stringOf(object, "address"));
            if (!upgrade.error.isEmpty()) {
                fail(path, upgrade.error);
            }
        }
    }

    void outbound(const Json &object, const QString &path)
    {
        const std::string_view type = typeOf(object, path);
        if (type == "dns") {
            // From 1.13 on this ends the walk. Earlier releases only report the deprecation and
            // then go on to check the outbound as usual.
            if (m_minor >= 13) {
                fail(path, QStringLiteral("dns outbound is deprecated in sing-box 1.11.0 and removed in sing-box "
                                          "1.13.0, use rule actions instead"));
            }
            reportDeprecated(notes::kSpecialOutbounds);
        }
        const Variant variant = schema::outboundVariant(type, m_minor);
        if (!variant.known) {
            fail(path, QStringLiteral("unknown outbound type: ") + text(type));
        }
        // A type can be known without being checked; then its keys are not examined at all. An
        // unknown type was refused just above.
        if (variant.checked) {
            fields(object, path, variant.groups);
        }
        // Either field is enough, and the order matters: a misspelt key or a wrong value is
        // reported by fields() before this deprecation.
        if (type == "direct" && (isSet(member(object, "override_address")) || isSet(member(object, "override_port")))) {
            if (m_minor >= 13) {
                fail(path, QStringLiteral("destination override fields in direct outbound are deprecated in sing-box "
                                          "1.11.0 and removed in sing-box 1.13.0, use route options instead"));
            }
            reportDeprecated(notes::kDestinationOverrideFields);
        }
    }

    void inbound(const Json &object, const QString &path)
    {
        const std::string_view type = typeOf(object, path);
        const Variant variant = schema::inboundVariant(type, m_minor);
        if (!variant.known) {
            fail(path, QStringLiteral("unknown inbound type: ") + text(type));
        }
        // As with outbounds, a known type whose table is not checked passes whatever keys it
        // holds.
        if (variant.checked) {
            fields(object, path, variant.groups);
        }
        // The legacy inbound fields (sniff, domain_strategy, ...) are refused by
        // neither release: the only deprecation check sits in the outbound
        // decoder (option/outbound.go); 1.12 still applies them, 1.13 ignores them.
    }

    void endpoint(const Json &object, const QString &path)
    {
        const std::string_view type = typeOf(object, path);
        const Variant variant = schema::endpointVariant(type);
        if (!variant.known) {
            fail(path, QStringLiteral("unknown endpoint type: ") + text(type));
        }
        if (variant.checked) {
            fields(object, path, variant.groups);
        }
    }

    void transport(const Json &object, const QString &path)
    {
        const std::string_view type = typeOf(object, path);
        const Variant variant = schema::transportVariant(type);
        if (!variant.known) {
            fail(path, QStringLiteral("unknown transport type: ") + text(type));
        }
        fields(object, path, variant.groups);
    }

    void ruleSet(const Json &object, const QString &path)
    {
        const std::string_view type = typeOf(object, path);
        // Runs before the type is looked up, so a rule set with neither a tag nor a known type is
        // reported for the tag. A tag that is not a text gets through here and is left to the
        // shape check in fields().
        if (const Json *tag = member(object, "tag"); !tag || (tag->is_string() && tag->get_ref<const std::string &>().empty())) {
            fail(path, QStringLiteral("missing tag"));
        }
        const Variant variant = schema::ruleSetVariant(type);
        if (!variant.known) {
            fail(path, QStringLiteral("unknown rule-set type: ") + text(type));
        }
        fields(object, path, variant.groups);
        // An inline rule set carries its rules in the config itself, so there is no format to
        // settle.
        if (type.empty() || type == "inline") {
            return;
        }
        QString format = stringOf(object, "format");
        // Query and fragment are cut off before the extension is compared: "geo.srs?v=2" becomes
        // "geo.srs" and counts as binary. A name with neither extension is refused, not guessed
        // at.
        if (format.isEmpty()) {
            // Without `format` the engine goes by the extension of the path or URL.
            QString where = stringOf(object, type == "local" ? "path" : "url");
            where = where.section(u'?', 0, 0).section(u'#', 0, 0);
            if (where.endsWith(QLatin1String(".json"))) {
                format = QStringLiteral("source");
            } else if (where.endsWith(QLatin1String(".srs"))) {
                format = QStringLiteral("binary");
            } else {
                fail(path, QStringLiteral("missing format"));
            }
        }
        if (format != QLatin1String("source") && format != QLatin1String("binary")) {
            fail(path, QStringLiteral("unknown rule-set format: ") + format);
        }
    }

    // Route, DNS and rule-set rules: a default or logical body plus, for the
    // first two, the keys of the rule's action.
    void rule(const Json &object, const QString &path, Kind kind)
    {
        const std::string_view type = typeOf(object, path);
        const bool logical = type == "logical";
        if (!type.empty() && type != "default" && !logical) {
            fail(path, QStringLiteral("unknown rule type: ") + text(type));
        }
        // The first group is the rule's body and the action's groups follow it. The 1 passed to
        // fields() below relies on that order: it keeps the body to exact names and allows case
        // variants only in the action's keys.
        std::vector<Fields> groups;
        if (logical) {
            groups.push_back(schema::logicalRuleItems());
        } else if (kind == Kind::RouteRule) {
            groups.push_back(schema::routeRuleItems());
        } else if (kind == Kind::DnsRule) {
            groups.push_back(schema::dnsRuleItems());
        } else {
            groups.push_back(schema::headlessRuleItems());
        }
        // Headless rules have no action, so their keys are matched against the body alone.
        if (kind != Kind::HeadlessRule) {
            const std::string_view action = typeOf(object, path, "action");
            const Variant variant =
                kind == Kind::RouteRule ? schema::routeActionVariant(action, m_minor) : schema::dnsActionVariant(action);
            if (!variant.known) {
                fail(path, (kind == Kind::RouteRule ? QStringLiteral("unknown rule action: ")
                                                    : QStringLiteral("unknown DNS rule action: "))
                               + text(action));
            }
            groups.insert(groups.end(), variant.groups.begin(), variant.groups.end());
            fields(object, path, groups, 1, schema::actionIgnoresUnknownKeys(action, kind == Kind::DnsRule));
            // Comes after fields(), so it can read the action's options knowing that their shapes
            // hold and that their names are the proper ones.
            checkRuleAction(object, path, action, kind == Kind::DnsRule, m_minor);
        } else {
            fields(object, path, groups, 1);
            // The table for logical rules is the same for all three kinds of rule, so a headless
            // one needs its own refusal of `action`.
            if (logical && member(object, "action")) {
                unknownField(path, "action");
            }
        }
        if (logical) {
            const Json *inner = member(object, "rules");
            if (inner && !inner->is_array()) {
                wrongKind(join(path, QStringLiteral("rules")), *inner, "[]object");
            }
            if (inner) {
                int i = 0;
                for (const Json &item : *inner) {
                    // Children are walked as the same kind as their parent, and may be logical
                    // rules again. walk also refuses a child that is not an object.
                    walk(item, indexed(join(path, QStringLiteral("rules")), i++), kind);
                }
            }
        }
    }


    int m_minor;
};

} // namespace

// Bounds both the version byte of a binary rule set and the `version` of a source document, so the
// two forms accept the same releases.
int newestRuleSetVersion(int minor)
{
    return minor >= 13 ? 4 : 3;
}

void checkRuleSetSource(const Json &root, int minor)
{
    if (!root.is_object()) {
        wrongKind({}, root, "option._PlainRuleSetCompat");
    }
    const Json *version = member(root, "version");
    if (version && !isInteger(*version)) {
        wrongKind(QStringLiteral("version"), *version, "uint8");
    }
    // A missing version and a written 0 end in the same message. The integer test above has to
    // precede this read.
    const qint64 number = version ? version->get<qint64>() : 0;
    if (number == 0) {
        fail({}, QStringLiteral("missing rule-set version"));
    }
    // On 1.12 a version 4 document is refused here, before its keys are looked at, so the error
    // names the version and not some key that the older release lacks.
    if (number < 0 || number > newestRuleSetVersion(minor)) {
        fail({}, QStringLiteral("unknown rule-set version: %1").arg(number));
    }
    static constexpr Field kPlainRuleSet[] = {
        {"version", Shape::Integer},
        {"rules", Shape::ObjectArray, Kind::HeadlessRule},
    };
    Walker walker(minor);
    // The `rules` entry leads the walker into each rule as a headless rule. A document without
    // `rules` passes, since the tables only judge keys that are present.
    walker.walkFields(root, {}, {kPlainRuleSet});
}

// The root goes through the plain tables like any object without a type of its own, and its
// sections are reached from there. Returning at all means that nothing was refused.
void checkSchema(const Json &root, int minor)
{
    Walker walker(minor);
    if (!root.is_object()) {
        wrongKind({}, root, "option._Options");
    }
    walker.walk(root, {}, Kind::Root);
}

} // namespace standin
