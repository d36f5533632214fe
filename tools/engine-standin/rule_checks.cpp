/*
 * Judges one decoded rule as the router would when making it, and returns the first problem as
 * text, or an empty text. makeRule handles what concerns the rule as a whole (conditions, server,
 * logical mode) and calls itself for the children of a logical rule; the items of a default rule
 * go to defaultRule, whose small checkers return a bare text that gets its head from the caller.
 * The rule kind and the release's minor number steer both the wording and what is refused. As only
 * the first problem is returned, the order of the checks is part of the result.
 */
#include "rule_checks.h"

#include "engine_version.h"
#include "go_parse.h"
#include "schema_values.h"

#include <QSet>

#include <algorithm>

namespace standin {

namespace {

// A headless rule has no action, so a rule of nothing but `invert` is empty.
// Route and DNS rules always carry one: their decoder turns a missing action
// into "route" (option/rule_action.go), so they never count as empty.
bool hasConditions(const Json &rule, RuleKind kind)
{
    if (kind != RuleKind::Headless) {
        return true;
    }
    // A logical rule counts only if it has children and none of them is empty. Because this
    // recurses, a lone `{"invert": true}` deep inside makes the outermost rule fail with plain
    // "missing conditions", without a "sub rule" head.
    if (stringOf(rule, "type") == QLatin1String("logical")) {
        const Json *inner = member(rule, "rules");
        if (!inner || !inner->is_array() || inner->empty()) {
            return false;
        }
        for (const Json &child : *inner) {
            if (!hasConditions(child, kind)) {
                return false;
            }
        }
        return true;
    }
    for (const auto &[key, value] : rule.items()) {
        if (key != "type" && key != "invert" && isSet(&value)) {
            return true;
        }
    }
    return false;
}

// The names NewRuleAction's sniff builder knows (route/rule/rule_action.go).
QString sniffAction(const Json &rule)
{
    if (stringOf(rule, "action") != QLatin1String("sniff")) {
        return {};
    }
    static const QSet<QString> known = {QStringLiteral("tls"),        QStringLiteral("http"), QStringLiteral("quic"),
                                        QStringLiteral("dns"),        QStringLiteral("stun"), QStringLiteral("bittorrent"),
                                        QStringLiteral("dtls"),       QStringLiteral("ssh"),  QStringLiteral("rdp"),
                                        QStringLiteral("ntp")};
    for (const QString &name : stringsOf(rule, "sniffer")) {
        if (!known.contains(name)) {
            return QStringLiteral("action: unknown sniffer: ") + name;
        }
    }
    return {};
}

QString regexItem(const Json &rule, const char *key)
{
    // The position counts from 0 and ends up in the text: a bad second expression gives "parse
    // expression 1: ...".
    int i = 0;
    for (const QString &expression : stringsOf(rule, key)) {
        if (const QString bad = go::compileRegexpError(expression); !bad.isEmpty()) {
            return QStringLiteral("parse expression %1: %2").arg(i).arg(bad);
        }
        ++i;
    }
    return {};
}

// An address is taken where a prefix is not (route/rule/rule_item_cidr.go).
QString cidrItem(const Json &rule, const char *key)
{
    int i = 0;
    for (const QString &text : stringsOf(rule, key)) {
        if (const QString bad = go::parsePrefixError(text); !bad.isEmpty() && !go::parseAddrError(text).isEmpty()) {
            return QStringLiteral("parse [%1]: %2").arg(i).arg(bad);
        }
        ++i;
    }
    return {};
}

QString parseUint16(const QString &text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    // Kept apart from `ok` to pick the message: "70000", or a run of digits too long for 64 bits,
    // is out of range, while "12a" and "+5" are invalid syntax. all_of is true for an empty text,
    // hence the separate emptiness test.
    const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    if (digits && ok && value <= 0xffff) {
        return {};
    }
    return QStringLiteral("strconv.ParseUint: parsing \"%1\": %2")
        .arg(text, digits ? QStringLiteral("value out of range") : QStringLiteral("invalid syntax"));
}

// "low:high", either side may be left out (route/rule/rule_item_port_range.go).
QString portRangeItem(const Json &rule, const char *key)
{
    for (const QString &range : stringsOf(rule, key)) {
        const QString bad = QStringLiteral("bad port range: ") + range;
        const qsizetype colon = range.indexOf(u':');
        if (colon < 0) {
            return bad;
        }
        // A colon at position 0 means the low side was left out, and one at the last position
        // below means the same for the high side, so ":" passes. The omitted side must be skipped,
        // as parseUint16 refuses an empty text.
        if (colon > 0) {
            if (const QString why = parseUint16(range.left(colon)); !why.isEmpty()) {
                return bad + QStringLiteral(": ") + why;
            }
        }
        if (colon != range.size() - 1) {
            if (const QString why = parseUint16(range.mid(colon + 1)); !why.isEmpty()) {
                return bad + QStringLiteral(": ") + why;
            }
        }
    }
    return {};
}

// An empty problem stays empty, so callers can wrap a checker's result at once and test it
// afterwards. A head added to an empty text would turn success into an error.
QString headed(const char *head, const QString &problem)
{
    return problem.isEmpty() ? problem : QLatin1String(head) + QStringLiteral(": ") + problem;
}

// The items of a default rule that can be refused, in the order the rule is made.
QString defaultRule(const Json &rule, RuleKind kind, int minor)
{
    if (kind == RuleKind::Dns && member(rule, "outbound")) {
        // A non-empty answer refuses the rule; with an empty one the remaining checks go on.
        if (QString removed = reportOrRemoved(notes::kOutboundDnsRuleItem); !removed.isEmpty()) {
            return removed;
        }
    }
    if (kind == RuleKind::Route) {
        if (QString problem = sniffAction(rule); !problem.isEmpty()) {
            return problem;
        }
    }
    if (const Json *version = member(rule, "ip_version"); version && version->is_number_integer()) {
        const qint64 v = version->get<qint64>();
        // 0 is accepted next to 4 and 6. A version that is not an integer is not judged here.
        if (v != 0 && v != 4 && v != 6) {
            return QStringLiteral("invalid ip version: %1").arg(v);
        }
    }
    // 1.13 dropped the head on a route rule's expressions only.
    const QString regex = regexItem(rule, "domain_regex");
    if (!regex.isEmpty()) {
        // A bad first expression reads "parse expression 0: ..." on a 1.13 route rule, and
        // "domain_regex: parse expression 0: ..." on DNS and headless rules or on 1.12.
        return kind == RuleKind::Route && minor >= 13 ? regex : headed("domain_regex", regex);
    }
    // The key's presence is enough to refuse the rule, whatever its value and whatever `minor` is.
    if (member(rule, "geosite")) {
        return QStringLiteral("geosite database is deprecated in sing-box 1.8.0 and removed in sing-box 1.12.0");
    }
    if (member(rule, "source_geoip") || member(rule, "geoip")) {
        return QStringLiteral("geoip database is deprecated in sing-box 1.8.0 and removed in sing-box 1.12.0");
    }
    if (QString problem = headed("source_ip_cidr", cidrItem(rule, "source_ip_cidr")); !problem.isEmpty()) {
        return problem;
    }
    // One key with two heads: DNS rules say "ip_cidr", the other kinds "ipcidr".
    if (QString problem = headed(kind == RuleKind::Dns ? "ip_cidr" : "ipcidr", cidrItem(rule, "ip_cidr"));
        !problem.isEmpty()) {
        return problem;
    }
    if (QString problem = headed("source_port_range", portRangeItem(rule, "source_port_range")); !problem.isEmpty()) {
        return problem;
    }
    if (QString problem = headed("port_range", portRangeItem(rule, "port_range")); !problem.isEmpty()) {
        return problem;
    }
    // 1.12 still took the old spelling with a deprecation note that no release can show.
    if (minor >= 13 && kind != RuleKind::Headless && !stringsOf(rule, "rule_set").isEmpty()
        && boolOf(rule, "rule_set_ipcidr_match_source")) {
        return QStringLiteral("rule_set_ipcidr_match_source is deprecated in sing-box 1.10.0 and removed in sing-box 1.11.0");
    }
    return {};
}

} // namespace

QString makeRule(const Json &rule, RuleKind kind, int minor, bool top)
{
    if (!hasConditions(rule, kind)) {
        return QStringLiteral("missing conditions");
    }
    const bool logical = stringOf(rule, "type") == QLatin1String("logical");
    const Json *inner = member(rule, "rules");
    // hasConditions lets route and DNS rules through unseen, so a logical one without children is
    // caught here. The loop at the end dereferences `inner` without a test and depends on this.
    if (logical && (!inner || !inner->is_array() || inner->empty())) {
        return QStringLiteral("missing conditions");
    }
    const QString action = stringOf(rule, "action");
    // A missing action means "route", so a DNS rule with neither action nor server is refused,
    // while one whose action is "reject" needs no server.
    if (top && kind == RuleKind::Dns && (action.isEmpty() || action == QLatin1String("route"))
        && stringOf(rule, "server").isEmpty()) {
        return QStringLiteral("missing server field");
    }
    if (!logical) {
        return defaultRule(rule, kind, minor);
    }
    // defaultRule does this for a plain route rule. A logical rule does not get there, so its own
    // action is checked here.
    if (kind == RuleKind::Route) {
        if (QString problem = sniffAction(rule); !problem.isEmpty()) {
            return problem;
        }
    }
    const QString mode = stringOf(rule, "mode");
    if (mode != QLatin1String("and") && mode != QLatin1String("or")) {
        return QStringLiteral("unknown logical mode: ") + mode;
    }
    int i = 0;
    for (const Json &child : *inner) {
        // Heads pile up with the nesting, as in "sub rule[1]: sub rule[0]: unknown logical mode:
        // xor".
        if (QString problem = makeRule(child, kind, minor, false); !problem.isEmpty()) {
            return QStringLiteral("sub rule[%1]: %2").arg(i).arg(problem);
        }
        ++i;
    }
    return {};
}

// Stops at the first rule that cannot be made, counting from 0. An empty list passes.
QString makeHeadlessRules(const Json &rules, int minor)
{
    int i = 0;
    for (const Json &rule : rules) {
        if (QString problem = makeRule(rule, RuleKind::Headless, minor); !problem.isEmpty()) {
            return QStringLiteral("parse rule_set.rules.[%1]: %2").arg(i).arg(problem);
        }
        ++i;
    }
    return {};
}

} // namespace standin
