#include "schema_values.h"

#include "go_parse.h"

#include <QRegularExpression>
#include <QSet>

#include <span>

namespace standin {

namespace {

using schema::Shape;

// Each item of a listable value, one text or number or an array of them.
template<typename Check>
void eachItem(const Json &value, Check check)
{
    if (!value.is_array()) {
        check(value);
        return;
    }
    for (const Json &item : value) {
        check(item);
    }
}

QString textOf(const Json &value, const QString &path)
{
    if (!value.is_string()) {
        wrongKind(path, value, "string");
    }
    return toQString(value.get<std::string>());
}

void oneOf(const Json &value, const QString &path, const QSet<QString> &known, const char *what)
{
    const QString text = textOf(value, path);
    if (!known.contains(text)) {
        fail(path, QStringLiteral("unknown %1: ").arg(QLatin1String(what)) + text);
    }
}

// The names miekg/dns reads (StringToType, StringToRcode).
const QSet<QString> &queryTypeNames()
{
    static const QSet<QString> names = {
        QStringLiteral("A"),     QStringLiteral("NS"),     QStringLiteral("CNAME"),  QStringLiteral("SOA"),
        QStringLiteral("PTR"),   QStringLiteral("HINFO"),  QStringLiteral("MX"),     QStringLiteral("TXT"),
        QStringLiteral("RP"),    QStringLiteral("AFSDB"),  QStringLiteral("SIG"),    QStringLiteral("KEY"),
        QStringLiteral("AAAA"),  QStringLiteral("LOC"),    QStringLiteral("SRV"),    QStringLiteral("NAPTR"),
        QStringLiteral("KX"),    QStringLiteral("CERT"),   QStringLiteral("DNAME"),  QStringLiteral("OPT"),
        QStringLiteral("APL"),   QStringLiteral("DS"),     QStringLiteral("SSHFP"),  QStringLiteral("IPSECKEY"),
        QStringLiteral("RRSIG"), QStringLiteral("NSEC"),   QStringLiteral("DNSKEY"), QStringLiteral("DHCID"),
        QStringLiteral("NSEC3"), QStringLiteral("NSEC3PARAM"), QStringLiteral("TLSA"), QStringLiteral("SMIMEA"),
        QStringLiteral("HIP"),   QStringLiteral("CDS"),    QStringLiteral("CDNSKEY"), QStringLiteral("OPENPGPKEY"),
        QStringLiteral("CSYNC"), QStringLiteral("ZONEMD"), QStringLiteral("SVCB"),   QStringLiteral("HTTPS"),
        QStringLiteral("SPF"),   QStringLiteral("TKEY"),   QStringLiteral("TSIG"),   QStringLiteral("IXFR"),
        QStringLiteral("AXFR"),  QStringLiteral("ANY"),    QStringLiteral("URI"),    QStringLiteral("CAA"),
        QStringLiteral("NULL"),  QStringLiteral("None"),   QStringLiteral("Reserved"),
    };
    return names;
}

const QSet<QString> &rcodeNames()
{
    static const QSet<QString> names = {
        QStringLiteral("NOERROR"),  QStringLiteral("FORMERR"),  QStringLiteral("SERVFAIL"), QStringLiteral("NXDOMAIN"),
        QStringLiteral("NOTIMP"),   QStringLiteral("REFUSED"),  QStringLiteral("YXDOMAIN"), QStringLiteral("YXRRSET"),
        QStringLiteral("NXRRSET"),  QStringLiteral("NOTAUTH"),  QStringLiteral("NOTZONE"),  QStringLiteral("BADSIG"),
        QStringLiteral("BADKEY"),   QStringLiteral("BADTIME"),  QStringLiteral("BADMODE"),  QStringLiteral("BADNAME"),
        QStringLiteral("BADALG"),   QStringLiteral("BADTRUNC"), QStringLiteral("BADCOOKIE"),
    };
    return names;
}

bool isWhole(const Json &value)
{
    return value.is_number_integer() || value.is_number_unsigned();
}

void uint32Value(const Json &value, const QString &path)
{
    if (!value.is_number()) {
        wrongKind(path, value, "uint32");
    }
    const bool fits = isWhole(value) && value.get<double>() >= 0 && value.get<double>() <= 4294967295.0;
    if (!fits) {
        fail(path, QStringLiteral("json: cannot unmarshal number %1 into Go value of type uint32")
                       .arg(QString::fromStdString(value.dump())));
    }
}

// The options are compared with their zero value; a pointer field counts as soon as it is written.
void routeOptionsChecks(const Json &object, const QString &path, bool dns)
{
    static constexpr const char *kRoute[] = {"override_address", "override_port", "fallback_delay",
                                             "udp_disable_domain_unmapping", "udp_connect", "udp_timeout",
                                             "tls_fragment", "tls_fragment_fallback_delay", "tls_record_fragment"};
    static constexpr const char *kDns[] = {"strategy", "disable_cache"};
    bool empty = !member(object, dns ? "rewrite_ttl" : "network_strategy") && !(dns && member(object, "client_subnet"));
    for (const char *key : dns ? std::span<const char *const>(kDns) : std::span<const char *const>(kRoute)) {
        const Json *value = member(object, key);
        empty = empty && !isSet(value);
    }
    if (empty) {
        fail(path, dns ? QStringLiteral("empty DNS route option action") : QStringLiteral("empty route option action"));
    }
    if (!dns && boolOf(object, "tls_fragment") && boolOf(object, "tls_record_fragment")) {
        fail(path, QStringLiteral("`tls_fragment` and `tls_record_fragment` are mutually exclusive"));
    }
}

} // namespace

bool isSet(const Json *v)
{
    if (!v) {
        return false;
    }
    if (v->is_boolean()) {
        return v->get<bool>();
    }
    if (v->is_string()) {
        return !v->get<std::string>().empty();
    }
    if (v->is_number()) {
        return v->get<double>() != 0;
    }
    return !v->empty();
}

void checkDuration(const Json &v, const QString &path)
{
    const QString value = toQString(v.get<std::string>());
    static const QRegularExpression valid(
        QStringLiteral("^[-+]?(?:(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:ns|us|\u00b5s|\u03bcs|ms|s|m|h|d))+$"));
    static const QRegularExpression unitless(QStringLiteral("^[-+]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)$"));
    if (value == QLatin1String("0") || valid.match(value).hasMatch()) {
        return;
    }
    const bool noUnit = unitless.match(value).hasMatch();
    fail(path, QStringLiteral("time: %1 duration \"%2\"").arg(noUnit ? QStringLiteral("missing unit in") : QStringLiteral("invalid"), value));
}

// What the options' own decoders refuse (option/rule_action.go).
void checkRuleAction(const Json &object, const QString &path, std::string_view action, bool dns, int minor)
{
    if (action == "route-options") {
        routeOptionsChecks(object, path, dns);
    }
    if (action == "direct" && isSet(member(object, "detour"))) {
        fail(path, QStringLiteral("detour is not available in the current context"));
    }
    if (action == "reject") {
        const QString method = stringOf(object, "method");
        // `reply` came with 1.13.
        if (!method.isEmpty() && method != QLatin1String("default") && method != QLatin1String("drop")
            && (method != QLatin1String("reply") || minor < 13)) {
            fail(path, QStringLiteral("unknown reject method: ") + method);
        }
        if (method == QLatin1String("drop") && boolOf(object, "no_drop")) {
            fail(path, QStringLiteral("no_drop is not available in current context"));
        }
    }
}

void checkValue(const Json &value, const QString &path, Shape shape)
{
    switch (shape) {
    case Shape::Uint32:
        return uint32Value(value, path);
    case Shape::DomainStrategy: {
        static const QSet<QString> known = {QString(), QStringLiteral("as_is"), QStringLiteral("prefer_ipv4"),
                                            QStringLiteral("prefer_ipv6"), QStringLiteral("ipv4_only"),
                                            QStringLiteral("ipv6_only")};
        return oneOf(value, path, known, "domain strategy");
    }
    case Shape::NetworkStrategy: {
        static const QSet<QString> known = {QStringLiteral("default"), QStringLiteral("fallback"),
                                            QStringLiteral("hybrid")};
        return oneOf(value, path, known, "network strategy");
    }
    case Shape::InterfaceTypes: {
        static const QSet<QString> known = {QStringLiteral("wifi"), QStringLiteral("cellular"),
                                            QStringLiteral("ethernet"), QStringLiteral("other")};
        return eachItem(value, [&](const Json &item) { oneOf(item, path, known, "interface type"); });
    }
    case Shape::QueryTypes:
        // The raw JSON goes into the text, quotes and all.
        return eachItem(value, [&](const Json &item) {
            const bool number = isWhole(item) && item.get<double>() >= 0 && item.get<double>() <= 65535;
            const bool name = item.is_string() && queryTypeNames().contains(toQString(item.get<std::string>()));
            if (!number && !name) {
                fail(path, QStringLiteral("unknown DNS query type: ") + QString::fromStdString(item.dump()));
            }
        });
    case Shape::Rcode:
        if (isWhole(value)) {
            return;
        }
        return oneOf(value, path, rcodeNames(), "rcode");
    case Shape::Prefixes:
        return eachItem(value, [&](const Json &item) {
            if (const QString bad = go::parsePrefixError(textOf(item, path)); !bad.isEmpty()) {
                fail(path, bad);
            }
        });
    default:
        return;
    }
}

} // namespace standin
