/*
 * Splits a legacy DNS address into a server type and a host by text alone, without any lookup. The
 * function first looks for a scheme: without one the text is a keyword or a plain UDP server, with
 * one the scheme picks the type. A refusal is reported through the error field, which can stand
 * beside a type already filled in.
 */
#include "dns_legacy.h"

#include <QRegularExpression>
#include <QStringList>

namespace standin {

namespace {

// The host of "host", "host:port" or "[v6]:port"; empty when there is none.
QString hostOf(const QString &hostPort)
{
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        // At least one character must stand between the brackets: "[::1]:53" gives "::1", while
        // "[]:53" and an unclosed "[::1" give an empty host, which the caller reports as invalid.
        return close > 1 ? hostPort.mid(1, close - 1) : QString();
    }
    const qsizetype colon = hostPort.lastIndexOf(u':');
    // More than one colon without brackets is a bare IPv6 address.
    if (colon >= 0 && hostPort.indexOf(u':') == colon) {
        return hostPort.left(colon);
    }
    return hostPort;
}

} // namespace

LegacyDnsUpgrade upgradeLegacyDnsAddress(const QString &address)
{
    LegacyDnsUpgrade out;
    static const QRegularExpression withScheme(QStringLiteral(R"(^([A-Za-z][A-Za-z0-9+.\-]*)://([^/?#]*)(.*)$)"));
    const QRegularExpressionMatch match = withScheme.match(address);
    if (!match.hasMatch()) {
        // Tested before the UDP fallback, which would otherwise take "local" for the name of a
        // server.
        if (address == QLatin1String("local") || address == QLatin1String("fakeip")) {
            out.type = address;
            return out;
        }
        out.type = QStringLiteral("udp");
        out.server = hostOf(address);
        if (out.server.isEmpty()) {
            out.error = QStringLiteral("invalid server address");
        }
        return out;
    }
    const QString scheme = match.captured(1);
    const QString host = match.captured(2);
    static const QStringList remote = {QStringLiteral("udp"), QStringLiteral("tcp"),   QStringLiteral("tls"),
                                       QStringLiteral("quic"), QStringLiteral("https"), QStringLiteral("h3")};
    if (remote.contains(scheme)) {
        out.type = scheme;
        out.server = hostOf(host);
        if (out.server.isEmpty()) {
            out.error = QStringLiteral("invalid server address");
        }
        return out;
    }
    if (scheme == QLatin1String("rcode")) {
        static const QStringList codes = {QStringLiteral("success"),         QStringLiteral("format_error"),
                                          QStringLiteral("server_failure"),  QStringLiteral("name_error"),
                                          QStringLiteral("not_implemented"), QStringLiteral("refused")};
        out.type = scheme;
        if (!codes.contains(host)) {
            out.error = QStringLiteral("unknown rcode: ") + host;
        }
        return out;
    }
    if (scheme == QLatin1String("dhcp") || scheme == QLatin1String("local") || scheme == QLatin1String("fakeip")) {
        out.type = scheme;
        return out;
    }
    out.error = QStringLiteral("unsupported DNS server scheme: ") + scheme;
    return out;
}

} // namespace standin
