#include "engine_config.h"

#include "engine_log.h"
#include "json/relaxed_json.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>

namespace standin {

namespace {

struct DecodeError {
    QString text;
};

// Go prints its errno texts in lower case ("no such file or directory").
QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code)).toLower();
}

QString toQString(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString jsonString(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return {};
    }
    return toQString(it->get<std::string>());
}

bool jsonBool(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

const char *kindOf(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::null: return "null";
    default: return "number";
    }
}

QString join(const QString &path, const QString &key)
{
    return path.isEmpty() ? key : path + u'.' + key;
}

QString indexed(const QString &path, int index)
{
    return path + u'[' + QString::number(index) + u']';
}

[[noreturn]] void fail(const QString &path, const QString &message)
{
    throw DecodeError{path.isEmpty() ? message : path + QStringLiteral(": ") + message};
}

[[noreturn]] void wrongKind(const QString &path, const Json &value, const char *expected)
{
    fail(path, QStringLiteral("json: cannot unmarshal %1 into %2").arg(QLatin1String(kindOf(value)), QLatin1String(expected)));
}

// A member that is absent or null counts as not written, as in Go.
const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

const Json *objectMember(const Json &object, const char *key, const QString &path)
{
    const Json *value = member(object, key);
    if (value && !value->is_object()) {
        wrongKind(join(path, QLatin1String(key)), *value, "object");
    }
    return value;
}

const Json *arrayMember(const Json &object, const char *key, const QString &path)
{
    const Json *value = member(object, key);
    if (value && !value->is_array()) {
        wrongKind(join(path, QLatin1String(key)), *value, "array");
    }
    return value;
}

QString stringMember(const Json &object, const char *key, const QString &path)
{
    const Json *value = member(object, key);
    if (!value) {
        return {};
    }
    if (!value->is_string()) {
        wrongKind(join(path, QLatin1String(key)), *value, "string");
    }
    return toQString(value->get<std::string>());
}

int portMember(const Json &object, const char *key, const QString &path)
{
    const Json *value = member(object, key);
    if (!value) {
        return 0;
    }
    if (!value->is_number_integer() || value->get<qint64>() < 0 || value->get<qint64>() > 65535) {
        wrongKind(join(path, QLatin1String(key)), *value, "uint16");
    }
    return int(value->get<qint64>());
}

// Listable string options take one text or a list of texts.
QStringList stringListMember(const Json &object, const char *key, const QString &path)
{
    const Json *value = member(object, key);
    if (!value) {
        return {};
    }
    if (value->is_string()) {
        return {toQString(value->get<std::string>())};
    }
    if (!value->is_array()) {
        wrongKind(join(path, QLatin1String(key)), *value, "[]string");
    }
    QStringList out;
    int i = 0;
    for (const Json &item : *value) {
        if (!item.is_string()) {
            wrongKind(indexed(join(path, QLatin1String(key)), i), item, "string");
        }
        out << toQString(item.get<std::string>());
        ++i;
    }
    return out;
}

void rejectUnknownKeys(const Json &object, const QString &path, std::initializer_list<const char *> known)
{
    for (const auto &[key, value] : object.items()) {
        bool found = false;
        for (const char *k : known) {
            if (key == k) {
                found = true;
                break;
            }
        }
        if (!found) {
            const QString name = toQString(key);
            fail(join(path, name), QStringLiteral("json: unknown field \"%1\"").arg(name));
        }
    }
}

void rejectRemoved(const Json &object, const QString &path, std::initializer_list<const char *> keys, const QString &message)
{
    for (const char *key : keys) {
        if (object.contains(key)) {
            fail(path, message);
        }
    }
}

Json parseRelaxed(const QByteArray &raw)
{
    try {
        return vexil::json::parseRelaxed(std::string_view(raw.constData(), std::size_t(raw.size())));
    } catch (const Json::parse_error &e) {
        // The engine's reader says just what went wrong, without nlohmann's exception id.
        throw DecodeError{QString::fromStdString(vexil::json::parseErrorText(e))};
    }
}

// ---------------------------------------------------------------------------
// Sections.

const QStringList kInboundTypes = {
    QStringLiteral("direct"), QStringLiteral("mixed"),     QStringLiteral("socks"),    QStringLiteral("http"),
    QStringLiteral("shadowsocks"), QStringLiteral("vmess"), QStringLiteral("trojan"),  QStringLiteral("naive"),
    QStringLiteral("hysteria"), QStringLiteral("shadowtls"), QStringLiteral("vless"),  QStringLiteral("tuic"),
    QStringLiteral("hysteria2"), QStringLiteral("anytls"),  QStringLiteral("tun"),     QStringLiteral("redirect"),
    QStringLiteral("tproxy")};

const QStringList kOutboundTypes = {
    QStringLiteral("direct"),  QStringLiteral("block"),     QStringLiteral("socks"),   QStringLiteral("http"),
    QStringLiteral("shadowsocks"), QStringLiteral("vmess"), QStringLiteral("trojan"),  QStringLiteral("naive"),
    QStringLiteral("hysteria"), QStringLiteral("shadowtls"), QStringLiteral("vless"),  QStringLiteral("tuic"),
    QStringLiteral("hysteria2"), QStringLiteral("anytls"),  QStringLiteral("tor"),     QStringLiteral("ssh"),
    QStringLiteral("selector"), QStringLiteral("urltest")};

const QStringList kEndpointTypes = {QStringLiteral("wireguard"), QStringLiteral("tailscale")};

LogSpec decodeLog(const Json &root)
{
    LogSpec spec;
    const Json *log = objectMember(root, "log", {});
    if (!log) {
        return spec;
    }
    rejectUnknownKeys(*log, QStringLiteral("log"), {"disabled", "level", "output", "timestamp"});
    spec.disabled = jsonBool(*log, "disabled");
    spec.timestamp = jsonBool(*log, "timestamp");
    spec.output = stringMember(*log, "output", QStringLiteral("log"));
    const QString level = stringMember(*log, "level", QStringLiteral("log"));
    if (!level.isEmpty()) {
        Level parsed;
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
    const Json *inbounds = arrayMember(root, "inbounds", {});
    if (!inbounds) {
        return out;
    }
    int i = 0;
    for (const Json &item : *inbounds) {
        const QString path = indexed(QStringLiteral("inbounds"), i);
        if (!item.is_object()) {
            wrongKind(path, item, "object");
        }
        InboundSpec spec;
        spec.index = i;
        spec.type = stringMember(item, "type", path);
        if (!kInboundTypes.contains(spec.type)) {
            fail(path, QStringLiteral("unknown inbound type: ") + spec.type);
        }
        spec.tag = stringMember(item, "tag", path);
        rejectRemoved(item, path,
                      {"sniff", "sniff_override_destination", "sniff_timeout", "domain_strategy",
                       "udp_disable_domain_unmapping"},
                      QStringLiteral("legacy inbound fields are deprecated in sing-box 1.11.0 and removed in sing-box "
                                     "1.13.0, use rule actions instead"));
        if (spec.type == QLatin1String("mixed")) {
            rejectUnknownKeys(item, path,
                              {"type", "tag", "listen", "listen_port", "bind_interface", "routing_mark", "reuse_addr",
                               "netns", "tcp_fast_open", "tcp_multi_path", "disable_tcp_keep_alive", "tcp_keep_alive",
                               "tcp_keep_alive_interval", "udp_fragment", "udp_timeout", "detour", "users",
                               "set_system_proxy"});
        } else if (spec.type == QLatin1String("tun")) {
            // Merged into `address` / `route_address` / `route_exclude_address` long ago.
            for (const char *legacy : {"inet4_address", "inet6_address", "inet4_route_address", "inet6_route_address",
                                       "inet4_route_exclude_address", "inet6_route_exclude_address"}) {
                if (item.contains(legacy)) {
                    const QString name = QLatin1String(legacy);
                    fail(join(path, name), QStringLiteral("json: unknown field \"%1\"").arg(name));
                }
            }
        }
        spec.listen = stringMember(item, "listen", path);
        if (!spec.listen.isEmpty() && QHostAddress(spec.listen).isNull()) {
            fail(join(path, QStringLiteral("listen")),
                 QStringLiteral("ParseAddr(\"%1\"): unable to parse IP").arg(spec.listen));
        }
        spec.listenPort = portMember(item, "listen_port", path);
        spec.hasUsers = member(item, "users") != nullptr;
        if (spec.tag.isEmpty()) {
            spec.tag = QString::number(i);
        }
        out << spec;
        ++i;
    }
    return out;
}

OutboundSpec decodeOutbound(const Json &item, const QString &path, int index)
{
    if (!item.is_object()) {
        wrongKind(path, item, "object");
    }
    OutboundSpec spec;
    spec.index = index;
    spec.type = stringMember(item, "type", path);
    spec.tag = stringMember(item, "tag", path);
    if (spec.type == QLatin1String("dns")) {
        fail(path, QStringLiteral("dns outbound is deprecated in sing-box 1.11.0 and removed in sing-box 1.13.0, use "
                                  "rule actions instead"));
    }
    if (spec.type == QLatin1String("wireguard")) {
        fail(path, QStringLiteral("WireGuard outbound is deprecated in sing-box 1.11.0 and removed in sing-box 1.13.0, "
                                  "use WireGuard endpoint instead"));
    }
    if (!kOutboundTypes.contains(spec.type)) {
        fail(path, QStringLiteral("unknown outbound type: ") + spec.type);
    }
    if (spec.type == QLatin1String("selector")) {
        rejectUnknownKeys(item, path, {"type", "tag", "outbounds", "default", "interrupt_exist_connections"});
    } else if (spec.type == QLatin1String("urltest")) {
        rejectUnknownKeys(item, path,
                          {"type", "tag", "outbounds", "url", "interval", "tolerance", "idle_timeout",
                           "interrupt_exist_connections"});
    } else if (spec.type == QLatin1String("block")) {
        rejectUnknownKeys(item, path, {"type", "tag"});
    } else if (spec.type == QLatin1String("direct")) {
        rejectRemoved(item, path, {"override_address", "override_port"},
                      QStringLiteral("destination override fields in direct outbound are deprecated in sing-box 1.11.0 "
                                     "and removed in sing-box 1.13.0, use route options instead"));
    }
    if (spec.isGroup()) {
        spec.members = stringListMember(item, "outbounds", path);
        spec.defaultMember = stringMember(item, "default", path);
        spec.interruptExisting = jsonBool(item, "interrupt_exist_connections");
    }
    spec.detour = stringMember(item, "detour", path);
    spec.server = stringMember(item, "server", path);
    spec.serverPort = portMember(item, "server_port", path);
    const QString network = stringMember(item, "network", path);
    spec.udp = network.isEmpty() || network == QLatin1String("udp");
    if (spec.tag.isEmpty()) {
        spec.tag = QString::number(index);
    }
    return spec;
}

QList<OutboundSpec> decodeOutbounds(const Json &root)
{
    QList<OutboundSpec> out;
    int i = 0;
    if (const Json *outbounds = arrayMember(root, "outbounds", {})) {
        for (const Json &item : *outbounds) {
            out << decodeOutbound(item, indexed(QStringLiteral("outbounds"), i), i);
            ++i;
        }
    }
    if (const Json *endpoints = arrayMember(root, "endpoints", {})) {
        int e = 0;
        for (const Json &item : *endpoints) {
            const QString path = indexed(QStringLiteral("endpoints"), e);
            if (!item.is_object()) {
                wrongKind(path, item, "object");
            }
            OutboundSpec spec;
            spec.index = i++;
            spec.type = stringMember(item, "type", path);
            if (!kEndpointTypes.contains(spec.type)) {
                fail(path, QStringLiteral("unknown endpoint type: ") + spec.type);
            }
            spec.tag = stringMember(item, "tag", path);
            spec.detour = stringMember(item, "detour", path);
            if (spec.tag.isEmpty()) {
                spec.tag = QString::number(e);
            }
            out << spec;
            ++e;
        }
    }
    // With no outbound at all the engine routes through a direct one of its own.
    if (out.isEmpty()) {
        OutboundSpec direct;
        direct.type = QStringLiteral("direct");
        direct.tag = QStringLiteral("direct");
        out << direct;
    }
    int index = 0;
    for (const OutboundSpec &spec : out) {
        if (spec.isGroup() && spec.members.isEmpty()) {
            throw DecodeError{QStringLiteral("create service: initialize outbound[%1]: missing tags").arg(index)};
        }
        ++index;
    }
    return out;
}

// Walks route or DNS rules, logical ones included, calling `visit` with each
// rule object and its path.
void forEachRule(const Json &rules, const QString &path, const std::function<void(const Json &, const QString &)> &visit)
{
    int i = 0;
    for (const Json &rule : rules) {
        const QString rulePath = indexed(path, i);
        if (!rule.is_object()) {
            wrongKind(rulePath, rule, "object");
        }
        visit(rule, rulePath);
        if (jsonString(rule, "type") == QLatin1String("logical")) {
            if (const Json *inner = arrayMember(rule, "rules", rulePath)) {
                forEachRule(*inner, join(rulePath, QStringLiteral("rules")), visit);
            }
        }
        ++i;
    }
}

void decodeRules(const Json &root, QStringList *modes)
{
    const auto visit = [modes](const Json &rule, const QString &path) {
        // GeoIP and Geosite databases are gone from the engine; only rule sets remain.
        for (const char *legacy : {"geoip", "geosite", "source_geoip"}) {
            if (rule.contains(legacy)) {
                const QString name = QLatin1String(legacy);
                fail(join(path, name), QStringLiteral("json: unknown field \"%1\"").arg(name));
            }
        }
        stringListMember(rule, "rule_set", path);
        const QString mode = stringMember(rule, "clash_mode", path);
        if (mode.isEmpty()) {
            return;
        }
        for (const QString &known : std::as_const(*modes)) {
            if (known.compare(mode, Qt::CaseInsensitive) == 0) {
                return;
            }
        }
        modes->append(mode);
    };
    if (const Json *route = objectMember(root, "route", {})) {
        if (const Json *rules = arrayMember(*route, "rules", QStringLiteral("route"))) {
            forEachRule(*rules, QStringLiteral("route.rules"), visit);
        }
    }
    if (const Json *dns = objectMember(root, "dns", {})) {
        if (const Json *rules = arrayMember(*dns, "rules", QStringLiteral("dns"))) {
            forEachRule(*rules, QStringLiteral("dns.rules"), visit);
        }
    }
}

QList<RuleSetSpec> decodeRuleSets(const Json &root)
{
    QList<RuleSetSpec> out;
    const Json *route = objectMember(root, "route", {});
    if (!route) {
        return out;
    }
    const Json *sets = arrayMember(*route, "rule_set", QStringLiteral("route"));
    if (!sets) {
        return out;
    }
    QSet<QString> seen;
    int i = 0;
    for (const Json &item : *sets) {
        const QString path = indexed(QStringLiteral("route.rule_set"), i);
        if (!item.is_object()) {
            wrongKind(path, item, "object");
        }
        RuleSetSpec spec;
        spec.index = i;
        spec.type = stringMember(item, "type", path);
        if (spec.type.isEmpty()) {
            spec.type = QStringLiteral("inline");
        }
        if (spec.type == QLatin1String("local")) {
            rejectUnknownKeys(item, path, {"type", "tag", "format", "path"});
        } else if (spec.type == QLatin1String("remote")) {
            rejectUnknownKeys(item, path, {"type", "tag", "format", "url", "download_detour", "update_interval"});
        } else if (spec.type == QLatin1String("inline")) {
            rejectUnknownKeys(item, path, {"type", "tag", "rules"});
        } else {
            fail(path, QStringLiteral("unknown rule-set type: ") + spec.type);
        }
        const QString format = stringMember(item, "format", path);
        if (!format.isEmpty() && format != QLatin1String("binary") && format != QLatin1String("source")) {
            fail(path, QStringLiteral("unknown rule-set format: ") + format);
        }
        spec.tag = stringMember(item, "tag", path);
        if (spec.tag.isEmpty()) {
            fail(path, QStringLiteral("missing tag"));
        }
        if (seen.contains(spec.tag)) {
            fail(path, QStringLiteral("duplicate rule-set tag: ") + spec.tag);
        }
        seen.insert(spec.tag);
        spec.path = stringMember(item, "path", path);
        if (spec.type == QLatin1String("local") && spec.path.isEmpty()) {
            fail(path, QStringLiteral("missing path"));
        }
        if (spec.type == QLatin1String("remote") && stringMember(item, "url", path).isEmpty()) {
            fail(path, QStringLiteral("missing url"));
        }
        spec.downloadDetour = stringMember(item, "download_detour", path);
        out << spec;
        ++i;
    }
    return out;
}

std::optional<ControllerSpec> decodeController(const Json &root, const QStringList &ruleModes)
{
    const Json *experimental = objectMember(root, "experimental", {});
    if (!experimental) {
        return std::nullopt;
    }
    rejectUnknownKeys(*experimental, QStringLiteral("experimental"), {"cache_file", "clash_api", "v2ray_api", "debug"});
    const Json *clash = objectMember(*experimental, "clash_api", QStringLiteral("experimental"));
    if (!clash) {
        return std::nullopt;
    }
    const QString path = QStringLiteral("experimental.clash_api");
    rejectUnknownKeys(*clash, path,
                      {"external_controller", "external_ui", "external_ui_download_url", "external_ui_download_detour",
                       "secret", "default_mode", "access_control_allow_origin", "access_control_allow_private_network",
                       "store_mode", "store_selected", "store_fakeip", "cache_file", "cache_id"});
    ControllerSpec spec;
    spec.address = stringMember(*clash, "external_controller", path);
    spec.secret = stringMember(*clash, "secret", path);
    spec.defaultMode = stringMember(*clash, "default_mode", path);
    if (spec.defaultMode.isEmpty()) {
        spec.defaultMode = QStringLiteral("Rule");
    }
    spec.modes = ruleModes;
    bool listed = false;
    for (const QString &mode : ruleModes) {
        listed = listed || mode.compare(spec.defaultMode, Qt::CaseInsensitive) == 0;
    }
    if (!listed) {
        spec.modes.prepend(spec.defaultMode);
    }
    if (spec.address.isEmpty()) {
        return std::nullopt;
    }
    return spec;
}

} // namespace

const OutboundSpec *EngineConfig::outbound(const QString &tag) const
{
    for (const OutboundSpec &spec : outbounds) {
        if (spec.tag == tag) {
            return &spec;
        }
    }
    return nullptr;
}

QString EngineConfig::defaultOutboundTag() const
{
    if (!routeFinal.isEmpty()) {
        return routeFinal;
    }
    return outbounds.isEmpty() ? QString() : outbounds.first().tag;
}

LoadResult decodeConfig(const QByteArray &text, const QString &pathForMessages)
{
    LoadResult result;
    try {
        EngineConfig config;
        try {
            config.document = parseRelaxed(text);
            if (!config.document.is_object()) {
                wrongKind({}, config.document, "object");
            }
            const Json &root = config.document;
            rejectUnknownKeys(root, {},
                              {"$schema", "log", "dns", "ntp", "certificate", "endpoints", "inbounds", "outbounds",
                               "route", "services", "experimental"});
            config.log = decodeLog(root);
            config.inbounds = decodeInbounds(root);
            QStringList modes;
            decodeRules(root, &modes);
            config.ruleSets = decodeRuleSets(root);
            if (const Json *route = objectMember(root, "route", {})) {
                config.routeFinal = stringMember(*route, "final", QStringLiteral("route"));
            }
            config.controller = decodeController(root, modes);
            // Outbounds last: their creation errors come after the decode errors.
            config.outbounds = decodeOutbounds(root);
        } catch (const DecodeError &e) {
            if (e.text.startsWith(QLatin1String("create service: "))) {
                throw;
            }
            throw DecodeError{QStringLiteral("decode config at ") + pathForMessages + QStringLiteral(": ") + e.text};
        }
        result.config = std::move(config);
    } catch (const DecodeError &e) {
        result.error = e.text;
    }
    return result;
}

LoadResult loadConfig(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const int code = QFileInfo::exists(path) ? EACCES : ENOENT;
        LoadResult result;
        result.error = QStringLiteral("read config at %1: open %1: %2").arg(path, errnoText(code));
        return result;
    }
    return decodeConfig(file.readAll(), path);
}

QString checkReferences(const EngineConfig &config)
{
    const Json &root = config.document;
    QSet<QString> outboundTags;
    for (const OutboundSpec &spec : config.outbounds) {
        outboundTags.insert(spec.tag);
    }
    const QString start = QStringLiteral("start service: ");

    for (const OutboundSpec &spec : config.outbounds) {
        QStringList needs = spec.members;
        if (!spec.detour.isEmpty()) {
            needs << spec.detour;
        }
        for (const QString &tag : std::as_const(needs)) {
            if (!outboundTags.contains(tag)) {
                return start + QStringLiteral("dependency[%1] not found for outbound[%2]").arg(tag, spec.tag);
            }
        }
    }
    for (const OutboundSpec &spec : config.outbounds) {
        if (spec.type == QLatin1String("selector") && !spec.defaultMember.isEmpty()
            && !spec.members.contains(spec.defaultMember)) {
            return start + QStringLiteral("start outbound/selector[%1]: default outbound not found: %2")
                               .arg(spec.tag, spec.defaultMember);
        }
    }
    if (!config.routeFinal.isEmpty() && !outboundTags.contains(config.routeFinal)) {
        return start + QStringLiteral("default outbound not found: ") + config.routeFinal;
    }

    QSet<QString> ruleSetTags;
    for (const RuleSetSpec &spec : config.ruleSets) {
        ruleSetTags.insert(spec.tag);
        if (!spec.downloadDetour.isEmpty() && !outboundTags.contains(spec.downloadDetour)) {
            return start + QStringLiteral("dependency[%1] not found for rule-set[%2]").arg(spec.downloadDetour, spec.tag);
        }
    }

    QSet<QString> dnsTags;
    const Json *dns = root.contains("dns") && root["dns"].is_object() ? &root["dns"] : nullptr;
    if (dns && dns->contains("servers") && (*dns)["servers"].is_array()) {
        int i = 0;
        for (const Json &server : (*dns)["servers"]) {
            if (server.is_object()) {
                const QString tag = jsonString(server, "tag");
                dnsTags.insert(tag.isEmpty() ? QString::number(i) : tag);
                const QString detour = jsonString(server, "detour");
                if (!detour.isEmpty() && !outboundTags.contains(detour)) {
                    return start + QStringLiteral("dependency[%1] not found for dns server[%2]").arg(detour, tag);
                }
            }
            ++i;
        }
    }

    QString problem;
    const auto ruleSetsFound = [&](const Json &rule) {
        if (!rule.contains("rule_set")) {
            return true;
        }
        const Json &value = rule["rule_set"];
        const Json list = value.is_array() ? value : Json::array({value});
        for (const Json &name : list) {
            const QString tag = name.is_string() ? toQString(name.get<std::string>()) : QString();
            if (!ruleSetTags.contains(tag)) {
                problem = start + QStringLiteral("initialize router: rule-set not found: ") + tag;
                return false;
            }
        }
        return true;
    };
    const auto routesToAction = [](const Json &rule) {
        const QString action = jsonString(rule, "action");
        return action.isEmpty() || action == QLatin1String("route");
    };

    if (root.contains("route") && root["route"].is_object() && root["route"].contains("rules")) {
        int i = 0;
        for (const Json &rule : root["route"]["rules"]) {
            const QString outbound = jsonString(rule, "outbound");
            if (routesToAction(rule) && !outbound.isEmpty() && !outboundTags.contains(outbound)) {
                return start + QStringLiteral("outbound not found for rule[%1]: %2").arg(i).arg(outbound);
            }
            ++i;
        }
        forEachRule(root["route"]["rules"], QStringLiteral("route.rules"),
                    [&](const Json &rule, const QString &) {
                        if (problem.isEmpty()) {
                            ruleSetsFound(rule);
                        }
                    });
        if (!problem.isEmpty()) {
            return problem;
        }
    }
    if (dns && dns->contains("rules")) {
        int i = 0;
        for (const Json &rule : (*dns)["rules"]) {
            const QString server = jsonString(rule, "server");
            if (routesToAction(rule) && !server.isEmpty() && !dnsTags.contains(server)) {
                return start + QStringLiteral("initialize dns router: dns rule[%1]: server not found: %2").arg(i).arg(server);
            }
            ++i;
        }
        forEachRule((*dns)["rules"], QStringLiteral("dns.rules"), [&](const Json &rule, const QString &) {
            if (problem.isEmpty()) {
                ruleSetsFound(rule);
            }
        });
        if (!problem.isEmpty()) {
            return problem;
        }
    }
    if (dns) {
        const QString final = jsonString(*dns, "final");
        if (!final.isEmpty() && !dnsTags.contains(final)) {
            return start + QStringLiteral("initialize dns router: default DNS server not found: ") + final;
        }
    }

    // `domain_resolver` is a server tag or an object whose `server` is one.
    const auto resolverTag = [](const Json &holder, const char *key) {
        if (!holder.contains(key)) {
            return QString();
        }
        const Json &value = holder[key];
        if (value.is_string()) {
            return toQString(value.get<std::string>());
        }
        return value.is_object() ? jsonString(value, "server") : QString();
    };
    if (root.contains("route") && root["route"].is_object()) {
        const QString tag = resolverTag(root["route"], "default_domain_resolver");
        if (!tag.isEmpty() && !dnsTags.contains(tag)) {
            return start + QStringLiteral("initialize router: default domain resolver: DNS server not found: ") + tag;
        }
    }
    if (root.contains("outbounds") && root["outbounds"].is_array()) {
        for (const Json &outbound : root["outbounds"]) {
            const QString tag = resolverTag(outbound, "domain_resolver");
            if (!tag.isEmpty() && !dnsTags.contains(tag)) {
                return start
                       + QStringLiteral("initialize outbound[%1]: domain resolver: DNS server not found: %2")
                             .arg(jsonString(outbound, "tag"), tag);
            }
        }
    }
    return {};
}

QString checkRuleSetFiles(const EngineConfig &config)
{
    for (const RuleSetSpec &spec : config.ruleSets) {
        if (spec.type != QLatin1String("local")) {
            continue;
        }
        QFile file(spec.path);
        if (!file.open(QIODevice::ReadOnly)) {
            const QFileInfo info(spec.path);
            const int code = !info.exists() ? ENOENT : info.isDir() ? EISDIR : EACCES;
            return QStringLiteral("start service: initialize rule-set[%1]: open %2: %3")
                .arg(spec.tag, spec.path, errnoText(code));
        }
    }
    return {};
}

} // namespace standin
