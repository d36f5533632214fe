/*
 * Turns configuration text into an EngineConfig of typed specs. loadConfig reads the file and
 * hands its bytes to decodeConfig, which parses them, drops empty members, checks the schema and
 * then runs one decoder per section. A DecodeError thrown on the way ends the work and becomes the
 * error text of the result. The parsed document stays in the config, and the specs carry an index
 * into its arrays, so later steps can read fields the specs leave out; entries of those arrays
 * must therefore keep their positions.
 */
#include "engine_config.h"

#include "dns_legacy.h"
#include "engine_log.h"
#include "engine_version.h"
#include "json/relaxed_json.h"
#include "schema_check.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>

#include <cerrno>
#include <cstring>

namespace standin {

namespace {

// Go prints its errno texts in lower case ("no such file or directory").
QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code)).toLower();
}

Json parseDocument(const QByteArray &raw)
{
    try {
        // The view borrows the bytes of raw, which has to stay alive until the parse returns.
        return vexil::json::parseRelaxed(std::string_view(raw.constData(), std::size_t(raw.size())));
    } catch (const Json::parse_error &e) {
        // The engine's reader says just what went wrong, without nlohmann's exception id.
        throw DecodeError{QString::fromStdString(vexil::json::parseErrorText(e))};
    }
}

const Json *section(const Json &root, const char *key)
{
    // A missing key and a value of another kind both come back as null, so callers treat either as
    // an absent section.
    const Json *value = member(root, key);
    return value && value->is_object() ? value : nullptr;
}

const Json *list(const Json *holder, const char *key)
{
    // A null holder is accepted so that the result of section() can be passed straight in, as
    // decodeRuleSets does when there is no route object.
    const Json *value = holder ? member(*holder, key) : nullptr;
    return value && value->is_array() ? value : nullptr;
}

int portOf(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    // Yields 0 for a missing key and for anything but an integer; 443.0 is a float to nlohmann and
    // gives 0 too.
    return value && value->is_number_integer() ? int(value->get<qint64>()) : 0;
}

LogSpec decodeLog(const Json &root)
{
    LogSpec spec;
    const Json *log = section(root, "log");
    if (!log) {
        return spec;
    }
    spec.disabled = boolOf(*log, "disabled");
    spec.timestamp = boolOf(*log, "timestamp");
    spec.output = stringOf(*log, "output");
    const QString level = stringOf(*log, "level");
    if (!level.isEmpty()) {
        Level parsed;
        // The parsed value serves only this check. The spec keeps the level as written, and an
        // empty one leaves the spec's default in place.
        if (!log::parseLevel(level, &parsed)) {
            fail(QStringLiteral("log.level"), QStringLiteral("not a valid level: \"%1\"").arg(level));
        }
        spec.level = level;
    }
    return spec;
}

QList<InboundSpec> decodeInbounds(const Json &root)
{
    QList<InboundSpec> out;
    QSet<QString> seen;
    int i = 0;
    if (const Json *inbounds = list(&root, "inbounds")) {
        for (const Json &item : *inbounds) {
            InboundSpec spec;
            spec.index = i;
            spec.type = stringOf(item, "type");
            spec.tag = stringOf(item, "tag");
            spec.listen = stringOf(item, "listen");
            if (!spec.listen.isEmpty() && QHostAddress(spec.listen).isNull()) {
                fail(indexed(QStringLiteral("inbounds"), i) + QStringLiteral(".listen"),
                     QStringLiteral("ParseAddr(\"%1\"): unable to parse IP").arg(spec.listen));
            }
            spec.listenPort = portOf(item, "listen_port");
            spec.hasUsers = member(item, "users") != nullptr;
            spec.proxyProtocol = boolOf(item, "proxy_protocol") || boolOf(item, "proxy_protocol_accept_no_header");
            // Only tags written in the document take part in the duplicate check. An inbound
            // without one is named after its position, so the third in the list becomes "2".
            if (!spec.tag.isEmpty()) {
                if (seen.contains(spec.tag)) {
                    throw DecodeError{QStringLiteral("duplicate inbound tag: ") + spec.tag};
                }
                seen.insert(spec.tag);
            } else {
                spec.tag = QString::number(i);
            }
            out << spec;
            ++i;
        }
    }
    return out;
}

// The index leads back to the entry's place in the document, while the position only names an
// entry without a tag. They differ for endpoints.
OutboundSpec decodeOutbound(const Json &item, int index, int position)
{
    OutboundSpec spec;
    spec.index = index;
    spec.type = stringOf(item, "type");
    spec.tag = stringOf(item, "tag");
    if (spec.isGroup()) {
        spec.members = stringsOf(item, "outbounds");
        spec.defaultMember = stringOf(item, "default");
        spec.interruptExisting = boolOf(item, "interrupt_exist_connections");
    }
    spec.detour = stringOf(item, "detour");
    spec.server = stringOf(item, "server");
    spec.serverPort = portOf(item, "server_port");
    const QString network = stringOf(item, "network");
    spec.udp = network.isEmpty() || network == QLatin1String("udp");
    if (spec.tag.isEmpty()) {
        spec.tag = QString::number(position);
    }
    // protocol/direct/outbound.go compares the dial options with their zero value.
    spec.emptyDirect = spec.type == QLatin1String("direct");
    for (const auto &[key, value] : item.items()) {
        // A direct outbound counts as empty while every key besides type and tag holds a zero
        // value: a detour of "" keeps it so, a detour of "a" ends it. nlohmann's empty() is false
        // for any string, even "", so strings need the test of their own.
        const bool zero = value.is_null() || (value.is_boolean() && !value.get<bool>())
                          || (value.is_number() && value.get<double>() == 0)
                          || ((value.is_string() || value.is_object() || value.is_array()) && value.empty())
                          || (value.is_string() && value.get_ref<const std::string &>().empty());
        spec.emptyDirect = spec.emptyDirect && (key == "type" || key == "tag" || zero);
    }
    return spec;
}

QList<OutboundSpec> decodeOutbounds(const Json &root)
{
    QList<OutboundSpec> out;
    QSet<QString> seen;
    // Outbounds and endpoints share one set, so an endpoint cannot repeat an outbound's tag.
    // Entries without a tag are passed over.
    const auto remember = [&seen](const Json &item) {
        const QString tag = stringOf(item, "tag");
        if (tag.isEmpty()) {
            return;
        }
        if (seen.contains(tag)) {
            throw DecodeError{QStringLiteral("duplicate outbound/endpoint tag: ") + tag};
        }
        seen.insert(tag);
    };
    // Runs on across both lists, while i and e each start at 0. After two outbounds, a first
    // endpoint without a tag gets index 2 and the tag "0". An endpoint's index is thus no position
    // in the endpoints array.
    int index = 0;
    if (const Json *outbounds = list(&root, "outbounds")) {
        int i = 0;
        for (const Json &item : *outbounds) {
            remember(item);
            out << decodeOutbound(item, index++, i++);
        }
    }
    if (const Json *endpoints = list(&root, "endpoints")) {
        int e = 0;
        for (const Json &item : *endpoints) {
            remember(item);
            OutboundSpec spec = decodeOutbound(item, index++, e++);
            spec.endpoint = true;
            out << spec;
        }
    }
    // With no outbound at all the engine routes through a direct one of its own.
    if (out.isEmpty()) {
        OutboundSpec direct;
        direct.type = QStringLiteral("direct");
        direct.tag = QStringLiteral("direct");
        direct.emptyDirect = true;
        out << direct;
    }
    return out;
}

void decodeDns(const Json &root, EngineConfig *config)
{
    const Json *dns = section(root, "dns");
    if (!dns) {
        return;
    }
    config->dnsFinal = stringOf(*dns, "final");
    const Json *servers = list(dns, "servers");
    if (!servers) {
        return;
    }
    int i = 0;
    for (const Json &item : *servers) {
        DnsServerSpec spec;
        spec.index = i;
        spec.tag = stringOf(item, "tag");
        if (spec.tag.isEmpty()) {
            spec.tag = QString::number(i);
        }
        spec.type = stringOf(item, "type");
        spec.detour = stringOf(item, "detour");
        spec.server = stringOf(item, "server");
        spec.resolver = resolverTag(item, "domain_resolver");
        if (spec.type.isEmpty() || spec.type == QLatin1String("legacy")) {
            // Only 1.12 gets here: 1.13 stopped at the deprecation note.
            const LegacyDnsUpgrade upgrade = upgradeLegacyDnsAddress(stringOf(item, "address"));
            spec.legacy = true;
            spec.type = upgrade.type;
            spec.server = upgrade.server;
            spec.resolver = stringOf(item, "address_resolver");
            // An rcode address makes no server, so only its tag is kept. The counter must still
            // advance, or later servers would get an index one too low and createService would
            // read the wrong entry.
            if (upgrade.type == QLatin1String("rcode")) {
                config->rcodeServers << spec.tag;
                ++i;
                continue;
            }
        }
        config->dnsServers << spec;
        ++i;
    }
}

QList<RuleSetSpec> decodeRuleSets(const Json &root)
{
    QList<RuleSetSpec> out;
    int i = 0;
    if (const Json *sets = list(section(root, "route"), "rule_set")) {
        for (const Json &item : *sets) {
            RuleSetSpec spec;
            spec.index = i++;
            spec.type = stringOf(item, "type");
            if (spec.type.isEmpty()) {
                spec.type = QStringLiteral("inline");
            }
            spec.tag = stringOf(item, "tag");
            spec.path = stringOf(item, "path");
            spec.format = stringOf(item, "format");
            if (spec.format.isEmpty()) {
                // Cutting at "?" keeps a query from hiding the extension: "rules.json?v=2" is read
                // as "rules.json" and gives source, while "rules.srs" gives binary.
                const QString where = spec.type == QLatin1String("remote") ? stringOf(item, "url") : spec.path;
                spec.format = where.section(u'?', 0, 0).endsWith(QLatin1String(".json")) ? QStringLiteral("source")
                                                                                        : QStringLiteral("binary");
            }
            spec.downloadDetour = stringOf(item, "download_detour");
            out << spec;
        }
    }
    return out;
}

// The controller's modes: the `clash_mode` values of route and DNS rules, in order.
void collectModes(const Json *rules, QStringList *modes)
{
    if (!rules) {
        return;
    }
    // A rule's own mode is added before those of the rules nested in it. Case is ignored and the
    // first spelling stays: "Direct", "global", "direct" leaves Direct and global.
    for (const Json &rule : *rules) {
        const QString mode = stringOf(rule, "clash_mode");
        bool listed = mode.isEmpty();
        for (const QString &known : std::as_const(*modes)) {
            listed = listed || known.compare(mode, Qt::CaseInsensitive) == 0;
        }
        if (!listed) {
            modes->append(mode);
        }
        collectModes(list(&rule, "rules"), modes);
    }
}

std::optional<ControllerSpec> decodeController(const Json &root)
{
    const Json *clash = section(root, "experimental") ? section(*section(root, "experimental"), "clash_api") : nullptr;
    if (!clash) {
        return std::nullopt;
    }
    ControllerSpec spec;
    spec.address = stringOf(*clash, "external_controller");
    spec.secret = stringOf(*clash, "secret");
    spec.allowedOrigins = stringsOf(*clash, "access_control_allow_origin");
    spec.allowPrivateNetwork = boolOf(*clash, "access_control_allow_private_network");
    spec.defaultMode = stringOf(*clash, "default_mode");
    if (spec.defaultMode.isEmpty()) {
        spec.defaultMode = QStringLiteral("Rule");
    }
    // Route modes come before DNS ones, and a default that no rule names goes to the front: Direct
    // and Global with the default "Rule" become Rule, Direct, Global.
    collectModes(list(section(root, "route"), "rules"), &spec.modes);
    collectModes(list(section(root, "dns"), "rules"), &spec.modes);
    bool listed = false;
    for (const QString &mode : std::as_const(spec.modes)) {
        listed = listed || mode.compare(spec.defaultMode, Qt::CaseInsensitive) == 0;
    }
    if (!listed) {
        spec.modes.prepend(spec.defaultMode);
    }
    // Without an address there is no controller, whatever else the section holds.
    if (spec.address.isEmpty()) {
        return std::nullopt;
    }
    return spec;
}

} // namespace

const OutboundSpec *EngineConfig::outbound(const QString &tag) const
{
    // The pointer returned leads into this config's own list and holds only while that list is
    // neither changed nor destroyed.
    for (const OutboundSpec &spec : outbounds) {
        if (spec.tag == tag) {
            return &spec;
        }
    }
    return nullptr;
}

const DnsServerSpec *EngineConfig::dnsServer(const QString &tag) const
{
    // Legacy servers that turned out to be an rcode are not in this list, so their tags give null
    // here.
    for (const DnsServerSpec &spec : dnsServers) {
        if (spec.tag == tag) {
            return &spec;
        }
    }
    return nullptr;
}

QString EngineConfig::defaultOutboundTag() const
{
    // The tag from the route section is returned without checking that such an outbound exists;
    // otherwise the first in document order is used.
    if (!routeFinal.isEmpty()) {
        return routeFinal;
    }
    return outbounds.isEmpty() ? QString() : outbounds.first().tag;
}

namespace {

// badjson's JSONObject leaves out every member whose value is an empty object
// or array, at any depth, when it re-marshals a typed object before the strict
// decode (sing common/json/badjson/object.go, merge_objects.go).
bool dropEmptyMembers(Json &value)
{
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            // The call empties the child first and then reports whether anything is left, so
            // emptiness travels upwards: in {"tls":{"utls":{}}} utls goes, then tls. Empty strings
            // and nulls stay.
            if ((it->is_object() || it->is_array()) && dropEmptyMembers(*it)) {
                it = value.erase(it);
            } else {
                ++it;
            }
        }
    } else if (value.is_array()) {
        // Array elements are cleaned but never removed, so [{"a":{}}] becomes [{}] and its holder
        // keeps it.
        for (Json &item : value) {
            if (item.is_object()) {
                dropEmptyMembers(item);
            }
        }
    }
    return (value.is_object() || value.is_array()) && value.empty();
}

// Every outbound, inbound, endpoint, DNS server, rule and rule set is one of them.
void dropEmptyInTypedObjects(Json &root)
{
    const auto each = [](Json *holder, const char *key) {
        // The contains test has to come first, because operator[] on a non-const object would
        // insert the missing key as null.
        if (!holder || !holder->is_object() || !holder->contains(key) || !(*holder)[key].is_array()) {
            return;
        }
        for (Json &item : (*holder)[key]) {
            if (item.is_object()) {
                // The result is ignored on purpose: an entry left empty must stay in its array, or
                // the indexes in the specs would no longer match.
                dropEmptyMembers(item);
            }
        }
    };
    each(&root, "outbounds");
    each(&root, "inbounds");
    each(&root, "endpoints");
    Json *dns = root.is_object() && root.contains("dns") ? &root["dns"] : nullptr;
    each(dns, "servers");
    each(dns, "rules");
    Json *route = root.is_object() && root.contains("route") ? &root["route"] : nullptr;
    each(route, "rules");
    each(route, "rule_set");
}

} // namespace

LoadResult decodeConfig(const QByteArray &text, const QString &pathForMessages)
{
    LoadResult result;
    try {
        EngineConfig config;
        config.document = parseDocument(text);
        // Has to run before checkSchema, so that the check sees the document without the empty
        // members.
        dropEmptyInTypedObjects(config.document);
        const Json &root = config.document;
        checkSchema(root, engineVersion().minor);
        config.log = decodeLog(root);
        config.inbounds = decodeInbounds(root);
        config.outbounds = decodeOutbounds(root);
        decodeDns(root, &config);
        config.ruleSets = decodeRuleSets(root);
        if (const Json *route = section(root, "route")) {
            config.routeFinal = stringOf(*route, "final");
            config.defaultDomainResolver = resolverTag(*route, "default_domain_resolver");
        }
        config.controller = decodeController(root);
        // Assigned only after every decoder has passed, so a failed decode hands out no
        // half-filled config. The root reference must not be used after this move.
        result.config = std::move(config);
    } catch (const DecodeError &e) {
        result.error = QStringLiteral("decode config at ") + pathForMessages + QStringLiteral(": ") + e.text;
    }
    return result;
}

LoadResult loadConfig(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The cause is inferred from whether the path exists: an existing file that will not open
        // is reported as "permission denied", anything else as "no such file or directory".
        const int code = QFileInfo::exists(path) ? EACCES : ENOENT;
        LoadResult result;
        // Passing both texts to one arg() call fills the markers in a single pass, so a "%2"
        // inside the path is left alone.
        result.error = QStringLiteral("read config at %1: open %1: %2").arg(path, errnoText(code));
        return result;
    }
    return decodeConfig(file.readAll(), path);
}

} // namespace standin
