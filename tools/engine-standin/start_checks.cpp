// The look-ups a real start makes, which `check` never reaches: the default
// outbound and the outbounds each one depends on (in the order the engine
// starts them, so a missing tag and a loop are told apart as it tells them),
// the default DNS server, what DNS and route rules name, and the local
// rule-set files.

#include "engine_config.h"
#include "engine_version.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <initializer_list>

namespace standin {

namespace {

// Starts each problem text built below. The checks return the first problem they meet, and an
// empty string when they find none.
const QString kStart = QStringLiteral("start service: ");

// Members come before the detour, and this order decides which of several blocking dependencies
// gets named.
QStringList dependenciesOf(const OutboundSpec &spec)
{
    QStringList out = spec.members;
    if (!spec.detour.isEmpty()) {
        out << spec.detour;
    }
    return out;
}

// The engine starts every outbound whose dependencies have started, pass after
// pass; when a pass starts nothing it walks from the first outbound left to
// the dependency that blocks it.
QString startOutbounds(const EngineConfig &config)
{
    QSet<QString> started;
    // Holds pointers into config.outbounds, which stays unchanged during the walk.
    QHash<QString, const OutboundSpec *> byTag;
    for (const OutboundSpec &spec : config.outbounds) {
        byTag.insert(spec.tag, &spec);
    }
    for (;;) {
        bool progress = false;
        // An outbound counts as started at once, so later ones in the same pass can build on it.
        // If a needs b, the order b, a takes one pass and the order a, b takes two.
        for (const OutboundSpec &spec : config.outbounds) {
            if (started.contains(spec.tag)) {
                continue;
            }
            const QStringList deps = dependenciesOf(spec);
            // all_of is true for an empty list, so outbounds without dependencies start in the
            // first pass.
            const bool ready = std::all_of(deps.begin(), deps.end(), [&](const QString &d) { return started.contains(d); });
            if (!ready) {
                continue;
            }
            started.insert(spec.tag);
            progress = true;
            // Checked when the selector starts, after its members and detour have started. A bad
            // default is therefore reported ahead of a loop or missing tag among outbounds still
            // waiting.
            if (spec.type == QLatin1String("selector") && !spec.defaultMember.isEmpty()
                && !spec.members.contains(spec.defaultMember)) {
                return kStart + QStringLiteral("start outbound/selector[%1]: default outbound not found: %2")
                                    .arg(spec.tag, spec.defaultMember);
            }
        }
        // Compares a count of tags with a count of entries, so it relies on tags being unique. An
        // empty list ends here on the first pass.
        if (started.size() == config.outbounds.size()) {
            return {};
        }
        if (progress) {
            continue;
        }
        // Some outbound is left and nothing can start, so the walk below will end at a loop or a
        // missing tag.
        const OutboundSpec *current = nullptr;
        for (const OutboundSpec &spec : config.outbounds) {
            if (!started.contains(spec.tag)) {
                current = &spec;
                break;
            }
        }
        // The path walked so far. If a needs b, b needs c and c needs b, it grows to a, b, c and
        // the text reads "a -> b -> c -> b", including a, which is outside the loop.
        QStringList tree{current->tag};
        for (;;) {
            // Gets filled because an outbound on this path has not started and so has at least one
            // dependency that has not either.
            QString blocking;
            for (const QString &dep : dependenciesOf(*current)) {
                if (!started.contains(dep)) {
                    blocking = dep;
                    break;
                }
            }
            // Each step adds a new tag or returns, so the walk ends after at most as many steps as
            // there are outbounds.
            if (tree.contains(blocking)) {
                return kStart + QStringLiteral("circular outbound dependency: ") + tree.join(QStringLiteral(" -> "))
                       + QStringLiteral(" -> ") + blocking;
            }
            const OutboundSpec *next = byTag.value(blocking);
            // The tag blocks because no outbound carries it; current is the one that asked for it.
            if (!next) {
                return kStart + QStringLiteral("dependency[%1] not found for outbound[%2]").arg(blocking, current->tag);
            }
            tree << blocking;
            current = next;
        }
    }
}

// Rule-set tags named by a rule and the rules nested in it, in order.
QStringList ruleSetsNamed(const Json &rule)
{
    QStringList out = stringsOf(rule, "rule_set");
    if (const Json *inner = member(rule, "rules"); inner && inner->is_array()) {
        for (const Json &child : *inner) {
            // Recurses, so sets named deep inside nested logical rules are found as well.
            out << ruleSetsNamed(child);
        }
    }
    return out;
}

// A rule with an empty action counts as routing. With "reject" the result is false for both
// callers, so a server or outbound named beside it is not looked up.
bool routesTo(const Json &rule, std::initializer_list<const char *> actions)
{
    const QString action = stringOf(rule, "action");
    if (action.isEmpty()) {
        return true;
    }
    for (const char *wanted : actions) {
        if (action == QLatin1String(wanted)) {
            return true;
        }
    }
    return false;
}

// Gives null when the section or its rules are absent or not an array, which callers treat as
// nothing to check.
const Json *rulesOf(const Json &root, const char *sectionKey)
{
    const Json *holder = member(root, sectionKey);
    const Json *rules = holder ? member(*holder, "rules") : nullptr;
    return rules && rules->is_array() ? rules : nullptr;
}

QSet<QString> ruleSetTags(const EngineConfig &config)
{
    QSet<QString> tags;
    for (const RuleSetSpec &spec : config.ruleSets) {
        tags.insert(spec.tag);
    }
    return tags;
}

// The transports whose Start initializes their detour (dns/transport/*.go);
// 1.12's QUIC and HTTP/3 ones find out on their first query.
bool detoursAtStart(const QString &type)
{
    static const QStringList types = {QStringLiteral("udp"), QStringLiteral("tcp"), QStringLiteral("tls"),
                                      QStringLiteral("https")};
    return types.contains(type)
           || (engineVersion().atLeast(13) && (type == QLatin1String("h3") || type == QLatin1String("quic")));
}

QString startDns(const EngineConfig &config)
{
    if (!config.dnsFinal.isEmpty() && !config.dnsServer(config.dnsFinal)) {
        return kStart + QStringLiteral("default DNS server not found: ") + config.dnsFinal;
    }
    for (const DnsServerSpec &spec : config.dnsServers) {
        const OutboundSpec *detour = spec.detour.isEmpty() ? nullptr : config.outbound(spec.detour);
        if (!spec.detour.isEmpty() && !detour) {
            return kStart + QStringLiteral("dependency[%1] not found for dns server[%2]").arg(spec.detour, spec.tag);
        }
        if (detour && detour->emptyDirect && !spec.legacy && detoursAtStart(spec.type)) {
            return kStart + QStringLiteral("start dns/%1[%2]: detour to an empty direct outbound makes no sense")
                                .arg(spec.type, spec.tag);
        }
        if (!spec.legacy && !spec.resolver.isEmpty() && !config.dnsServer(spec.resolver)) {
            return kStart + QStringLiteral("initialize DNS server[%1]: domain resolver not found: %2")
                                .arg(spec.index)
                                .arg(spec.resolver);
        }
    }
    const Json *rules = rulesOf(config.document, "dns");
    if (!rules) {
        return {};
    }
    const QSet<QString> sets = ruleSetTags(config);
    int i = 0;
    for (const Json &rule : *rules) {
        const QString head = kStart + QStringLiteral("initialize DNS rule[%1]: ").arg(i);
        for (const QString &tag : ruleSetsNamed(rule)) {
            if (!sets.contains(tag)) {
                return head + QStringLiteral("rule-set not found: ") + tag;
            }
        }
        const QString server = stringOf(rule, "server");
        // A legacy rcode server became a `predefined` action in 1.12's upgrade; rules naming it are kept.
        if (routesTo(rule, {"route"}) && !server.isEmpty() && !config.dnsServer(server)
            && !config.rcodeServers.contains(server)) {
            return head + QStringLiteral("server not found: ") + server;
        }
        ++i;
    }
    return {};
}

} // namespace

// The default outbound is checked before the dependency passes, so a wrong final tag hides a loop
// or a missing dependency. DNS comes last because its detours refer to outbounds.
QString checkOutboundsAndDns(const EngineConfig &config)
{
    if (!config.routeFinal.isEmpty() && !config.outbound(config.routeFinal)) {
        return kStart + QStringLiteral("default outbound not found: ") + config.routeFinal;
    }
    if (QString problem = startOutbounds(config); !problem.isEmpty()) {
        return problem;
    }
    return startDns(config);
}

QString checkRouter(const EngineConfig &config)
{
    for (const RuleSetSpec &spec : config.ruleSets) {
        if (!spec.downloadDetour.isEmpty() && !config.outbound(spec.downloadDetour)) {
            return kStart + QStringLiteral("dependency[%1] not found for rule-set[%2]").arg(spec.downloadDetour, spec.tag);
        }
    }
    const Json *rules = rulesOf(config.document, "route");
    if (!rules) {
        return {};
    }
    const QSet<QString> sets = ruleSetTags(config);
    int i = 0;
    for (const Json &rule : *rules) {
        for (const QString &tag : ruleSetsNamed(rule)) {
            if (!sets.contains(tag)) {
                return kStart + QStringLiteral("initialize rule[%1]: rule-set not found: %2").arg(i).arg(tag);
            }
        }
        // An outbound the rule names is looked up per connection (route/route.go), not here.
        ++i;
    }
    return {};
}

} // namespace standin
