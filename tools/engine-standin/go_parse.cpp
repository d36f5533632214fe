/*
 * Predicts whether Go's address, prefix and regexp parsers would refuse a value, and words the
 * refusal as they do. The address and prefix checks use patterns, plus QHostAddress for IPv6, and
 * parsePrefixError() relies on parseAddrError() for the part before the slash. The regexp check
 * first screens out syntax that Qt accepts and Go does not, then lets QRegularExpression compile
 * the rest and translates its error. Checks run in sequence and the first failure is the one
 * returned.
 */
#include "go_parse.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace standin::go {

namespace {

QString quoted(const QString &text)
{
    QString out = text;
    // Backslashes are doubled first; in the other order, the ones added in front of quotes would
    // be doubled as well.
    out.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
    return u'"' + out + u'"';
}

// Tests the shape only, four runs of digits with dots between; leading zeros and the range are
// left to parseAddrError(), which has its own text for each.
bool isIpv4Text(const QString &text)
{
    static const QRegularExpression dotted(QStringLiteral("^[0-9]+(\\.[0-9]+){3}$"));
    return dotted.match(text).hasMatch();
}

} // namespace

QString parseAddrError(const QString &text)
{
    const QString head = QStringLiteral("ParseAddr(%1): ").arg(quoted(text));
    if (text.isEmpty()) {
        return head + QStringLiteral("unable to parse IP");
    }
    if (isIpv4Text(text)) {
        for (const QString &field : text.split(u'.')) {
            // A lone "0" is fine, hence the size test. It comes before the range test, so "0300"
            // is reported for its leading zero and not for its value.
            if (field.size() > 1 && field.startsWith(u'0')) {
                return head + QStringLiteral("IPv4 field has octet with leading zero");
            }
            if (field.toInt() > 255) {
                return head + QStringLiteral("IPv4 field has value >255");
            }
        }
        return {};
    }
    // Go takes no brackets, and a zone only on an IPv6 address.
    const QString bare = text.section(u'%', 0, 0);
    if (text.contains(u':') && !text.contains(u'[') && QHostAddress(bare).protocol() == QAbstractSocket::IPv6Protocol) {
        return {};
    }
    return head + QStringLiteral("unable to parse IP");
}

QString parsePrefixError(const QString &text)
{
    const QString head = QStringLiteral("netip.ParsePrefix(%1): ").arg(quoted(text));
    const qsizetype slash = text.lastIndexOf(u'/');
    if (slash < 0) {
        return head + QStringLiteral("no '/'");
    }
    const QString address = text.left(slash);
    // The address error is nested whole behind the prefix head, so "10.0.0/8" yields both the
    // ParsePrefix and the ParseAddr part.
    if (const QString bad = parseAddrError(address); !bad.isEmpty()) {
        return head + bad;
    }
    // parseAddrError() lets a zone through on IPv6, so "fe80::1%eth0/64" gets this far and has to
    // be refused here.
    if (address.contains(u'%')) {
        return head + QStringLiteral("IPv6 zones cannot be present in a prefix");
    }
    const QString bits = text.mid(slash + 1);
    // A lone zero is allowed, but "08", "+8" and an empty length are bad bits and not a range
    // error.
    static const QRegularExpression decimal(QStringLiteral("^(0|[1-9][0-9]*)$"));
    if (!decimal.match(bits).hasMatch()) {
        return head + QStringLiteral("bad bits after slash: ") + quoted(bits);
    }
    const int maxBits = address.contains(u':') ? 128 : 32;
    // The size test guards the conversion: toInt() gives 0 for a number too large for an int,
    // which would pass as a valid length. "/33" is out of range for IPv4 but fits IPv6.
    if (bits.size() > 3 || bits.toInt() > maxBits) {
        return head + QStringLiteral("prefix length out of range");
    }
    return {};
}

QString compileRegexpError(const QString &expression)
{
    const QString head = QStringLiteral("error parsing regexp: ");
    // A look-behind starts the way a named group does, so Go reads it as a bad name.
    static const QRegularExpression lookBehind(QStringLiteral("\\(\\?<[=!]"));
    // Go reads the name up to the next '>', so that is where the quoted part ends: "(?<=a>b)" is
    // cut to "(?<=a>", and "x(?<=ab)c", having no '>', is quoted from the bracket to the end.
    if (const qsizetype at = expression.indexOf(lookBehind); at >= 0) {
        const QString rest = expression.mid(at);
        const qsizetype close = rest.indexOf(u'>');
        return head + QStringLiteral("invalid named capture: `%1`").arg(close < 0 ? rest : rest.left(close + 1));
    }
    static const QRegularExpression lookAhead(QStringLiteral("\\(\\?[=!]"));
    if (const QRegularExpressionMatch m = lookAhead.match(expression); m.hasMatch()) {
        return head + QStringLiteral("invalid or unsupported Perl syntax: `%1`").arg(m.captured(0));
    }
    static const QRegularExpression backReference(QStringLiteral("\\\\[1-9]"));
    if (const QRegularExpressionMatch m = backReference.match(expression); m.hasMatch()) {
        return head + QStringLiteral("invalid escape sequence: `%1`").arg(m.captured(0));
    }
    // QRegularExpression would accept look-arounds and back references, so the screens above have
    // to come before this compile.
    const QRegularExpression compiled(expression);
    if (compiled.isValid()) {
        return {};
    }
    // The cases below recognise Qt's wording of the error; a text that matches none of them ends
    // in the general "invalid regexp".
    const QString why = compiled.errorString();
    if (why.contains(QLatin1String("missing closing parenthesis"))) {
        return head + QStringLiteral("missing closing ): `%1`").arg(expression);
    }
    if (why.contains(QLatin1String("unmatched closing parenthesis"))) {
        return head + QStringLiteral("unexpected ): `%1`").arg(expression);
    }
    if (why.contains(QLatin1String("missing terminating ]"))) {
        return head + QStringLiteral("missing closing ]: `%1`").arg(expression.mid(expression.lastIndexOf(u'[')));
    }
    if (why.contains(QLatin1String("quantifier does not follow a repeatable item"))) {
        // The reported offset lies just past the repetition sign, so one is taken off: offset 1
        // for "*a" gives index 0. The bounds keep an offset of 0 from turning into -1.
        const qsizetype at = qBound<qsizetype>(0, compiled.patternErrorOffset() - 1, expression.size() - 1);
        return head + QStringLiteral("missing argument to repetition operator: `%1`").arg(expression.mid(at, 1));
    }
    return head + QStringLiteral("invalid regexp: `%1`").arg(expression);
}

} // namespace standin::go
