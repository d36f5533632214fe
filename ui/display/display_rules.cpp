/*
 * Turns raw figures, check results and line records into the texts, colours, flags and orderings a
 * screen shows. Functions work from their arguments alone; what outlives a call is constant
 * patterns and tables, some built on first use. Amounts and speeds are first forced to finite,
 * non-negative values and then scaled. For a line, a leading emoji is split from the name, tags
 * and then the name's start are looked up in one country table, and the resulting code feeds both
 * the flag and the sort key. An empty string is the usual answer for "nothing found", and callers
 * fall through to their next source on it.
 */
#include "display_rules.h"

#include <QCollator>
#include <QDateTime>
#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace vexil::display {

namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = kKiB * 1024.0;
constexpr double kGiB = kMiB * 1024.0;

const QString kSeparator = QStringLiteral(" · ");
const QString kListComma = QStringLiteral("，");

// NaN and both infinities become 0. A NaN would pass through std::clamp unchanged, and std::lround
// has no defined result for one.
double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

// ---- Versions

// Digit runs without their leading zeros, so that pieces of any length compare
// as numbers without overflowing an integer type.
QStringList versionPieces(const QString &version)
{
    // Anything but an ASCII digit separates pieces, so "v1.10.3-beta2" gives 1, 10, 3, 2: digits
    // in a suffix count as one more piece.
    static const QRegularExpression nonDigits(QStringLiteral("[^0-9]+"));
    QStringList pieces = version.split(nonDigits, Qt::SkipEmptyParts);
    for (QString &piece : pieces) {
        qsizetype zeros = 0;
        // Stops before the last digit, so "007" becomes "7" and "000" becomes "0", never an empty
        // piece.
        while (zeros < piece.size() - 1 && piece.at(zeros) == u'0') {
            ++zeros;
        }
        piece.remove(0, zeros);
    }
    return pieces;
}

// Relies on versionPieces having removed leading zeros: then the longer run is the larger number
// ("10" over "9"), and for equal lengths text order is numeric order.
int comparePieces(const QString &a, const QString &b)
{
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

// ---- Emoji

// Narrower than the Extended_Pictographic test of the name matching on purpose:
// that one would also take a leading "©" or "®", which belong to the name.
const QRegularExpression &leadingEmojiPattern()
{
    // Group 1 is the emoji alone and group 2 the white space after it, so leadingEmoji can take
    // the one while displayName cuts after the whole match. A flag needs two regional indicators;
    // a single one does not match.
    static const QRegularExpression pattern = [] {
        const QString start = QStringLiteral("[\\x{2600}-\\x{27BF}\\x{1F300}-\\x{1FAFF}\\x{24C2}]");
        const QString indicator = QStringLiteral("[\\x{1F1E6}-\\x{1F1FF}]");
        // The repeated tail keeps a variation selector, a skin tone or a joiner with its next
        // pictograph in the same match. Without it a joined emoji would be cut in the middle and
        // its remainder left in the name.
        const QString pictograph = start + QStringLiteral("(?:\\x{FE0F}|[\\x{1F3FB}-\\x{1F3FF}]|\\x{200D}(?:") + start
            + QLatin1Char('|') + indicator + QStringLiteral("{1,2}))*");
        // A digit, "#" or "*" counts only with a variation selector or the enclosing keycap after
        // it, so a name that starts with a plain "1" keeps it.
        const QString keycap = QStringLiteral("[0-9#*](?:\\x{FE0F}\\x{20E3}?|\\x{20E3})");
        return QRegularExpression(QStringLiteral("^\\s*(") + indicator + indicator + QLatin1Char('|') + pictograph
                                      + QLatin1Char('|') + keycap + QStringLiteral(")(\\s*)"),
                                  QRegularExpression::UseUnicodePropertiesOption);
    }();
    return pattern;
}

// ---- Countries

struct Country {
    const char16_t *name;
    const char *code;
};

// Simplified and traditional spellings and short forms share a code, so lines tagged either way
// get the same flag and the same sort key.
constexpr std::array<Country, 20> kCountries{{
    {u"日本", "JP"},     {u"美国", "US"},     {u"美國", "US"},   {u"香港", "HK"},   {u"台湾", "TW"},
    {u"台灣", "TW"},     {u"新加坡", "SG"},   {u"韩国", "KR"},   {u"韓國", "KR"},   {u"英国", "GB"},
    {u"英國", "GB"},     {u"德国", "DE"},     {u"德國", "DE"},   {u"法国", "FR"},   {u"法國", "FR"},
    {u"加拿大", "CA"},   {u"澳大利亚", "AU"}, {u"澳洲", "AU"},   {u"澳门", "MO"},   {u"澳門", "MO"},
}};

struct CountryEntry {
    QString name;
    QString code;
};

// Longest names first, so that a longer name is never shadowed by a shorter one it starts with.
const QList<CountryEntry> &countriesByLength()
{
    // Built once, on the first look-up, so that later comparisons need no conversion to QString.
    // The order matters to countryCodeByPrefix, which returns the first hit.
    static const QList<CountryEntry> entries = [] {
        QList<CountryEntry> list;
        for (const Country &c : kCountries) {
            list.append({QString::fromUtf16(c.name), QString::fromLatin1(c.code)});
        }
        std::stable_sort(list.begin(), list.end(),
                         [](const CountryEntry &a, const CountryEntry &b) { return a.name.size() > b.name.size(); });
        return list;
    }();
    return entries;
}

// The first tag that is a country name in full decides; tags that are not in the table are passed
// over.
QString firstCountryTagCode(const Line &line)
{
    for (const QString &tag : line.tags) {
        const QString code = countryCodeOf(tag);
        if (!code.isEmpty()) {
            return code;
        }
    }
    return {};
}

// ---- Ordering

// Case and accents are no difference between two types: "VLESS", "vless" and
// "vléss" are one type, so the name decides between them.
QString foldedType(const QString &type)
{
    // Canonical decomposition splits "é" into "e" and a combining accent. The loop drops the
    // accent as a mark, and case folding then makes "VLÉSS" and "vless" the same key.
    const QString decomposed = type.normalized(QString::NormalizationForm_D);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining
            && category != QChar::Mark_Enclosing) {
            folded += c;
        }
    }
    return folded.toCaseFolded();
}

// ---- Addresses

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

} // namespace

// ---- Amounts, speeds, versions

QString TrafficAmount::text() const
{
    return number + QLatin1Char(' ') + unit;
}

// Negative and non-finite input shows as "0.00 MB". There is no unit below MB, so 512 KiB reads
// "0.50 MB"; from 100 GB on the decimal goes.
TrafficAmount trafficAmount(double bytes)
{
    const double value = std::max(0.0, finiteOrZero(bytes));
    if (value >= kGiB) {
        const double gb = value / kGiB;
        return {QString::number(gb, 'f', gb < 100 ? 1 : 0), QStringLiteral("GB")};
    }
    return {QString::number(value / kMiB, 'f', 2), QStringLiteral("MB")};
}

QString speedText(double bytesPerSecond)
{
    static const std::array<QString, 4> units{QStringLiteral("B/s"), QStringLiteral("kB/s"), QStringLiteral("MB/s"),
                                              QStringLiteral("GB/s")};
    double value = std::max(0.0, finiteOrZero(bytesPerSecond));
    std::size_t unit = 0;
    // The second condition keeps the index inside the table: beyond GB/s the number just grows.
    while (value >= kKiB && unit + 1 < units.size()) {
        value /= kKiB;
        ++unit;
    }
    if (unit == 0) {
        // Plain bytes are cut, not rounded, so 1023.9 reads "1023 B/s" and not "1024 B/s", which
        // would belong to the next unit.
        return QString::number(std::trunc(value), 'f', 0) + QLatin1Char(' ') + units[0];
    }
    // Keeps about three significant digits: 1536 gives "1.50 kB/s", 15360 gives "15.0 kB/s" and
    // 153600 gives "150 kB/s".
    const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + units[unit];
}

bool isNewerVersion(const QString &published, const QString &current)
{
    const QStringList a = versionPieces(published);
    const QStringList b = versionPieces(current);
    const QString zero = QStringLiteral("0");
    // The shorter version is filled up with zeros, so "1.2" and "1.2.0" are equal and neither is
    // newer. The first piece that differs decides: "1.10" is newer than "1.9". Text without digits
    // counts as version 0.
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int order = comparePieces(i < a.size() ? a.at(i) : zero, i < b.size() ? b.at(i) : zero);
        if (order != 0) {
            return order > 0;
        }
    }
    return false;
}

bool showsUpdateBar(const QString &publishedVersion, const QString &downloadUrl, const QString &ownVersion)
{
    return !publishedVersion.isEmpty() && !downloadUrl.isEmpty() && isNewerVersion(publishedVersion, ownVersion);
}

// ---- Traffic card

TrafficFigures trafficFigures(qint64 uploadBytes, qint64 downloadBytes, qint64 totalBytes)
{
    TrafficFigures f;
    f.used = uploadBytes + downloadBytes;
    f.total = totalBytes;
    // Use beyond the quota leaves 0, not a negative rest. With 30 up, 40 down and 100 in total,
    // used is 70, remaining 30 and the ratio 0.3.
    f.remaining = std::max<qint64>(0, totalBytes - f.used);
    // A total of 0 would divide by zero, so its ratio is set to 0. The conversion to double comes
    // before the division, as an integer quotient would lose the fraction.
    f.ratio = totalBytes == 0 ? 0.0 : std::clamp(double(f.remaining) / double(totalBytes), 0.0, 1.0);
    // A total of 0 is not "used up", which also keeps offersTrafficReset from offering a reset for
    // it.
    f.usedUp = totalBytes > 0 && f.used >= totalBytes;
    return f;
}

// Whole percent, halves rounded up: 0.125 gives 13. Values outside 0 to 1 are clamped first, so
// the result stays within 0 to 100.
int remainingPercent(double ratio)
{
    return int(std::lround(std::clamp(finiteOrZero(ratio), 0.0, 1.0) * 100));
}

QString remainingPercentLabel(double ratio)
{
    return QStringLiteral("剩余 %1%").arg(remainingPercent(ratio));
}

// Tests the ratio itself, not the rounded percentage: 0.199 is already red while its label reads
// 20%, and exactly 0.2 is blue.
QString remainingBarColour(double ratio)
{
    return finiteOrZero(ratio) < 0.2 ? QStringLiteral("#FF2C2C") : QStringLiteral("#3366FF");
}

bool offersTrafficReset(const TrafficFigures &figures, bool planActive, qint64 planId, qint64 resetPriceCents)
{
    return figures.usedUp && planActive && planId > 0 && resetPriceCents > 0;
}

QString nextResetText(qint64 nextResetAtMillis, const QTimeZone &zone)
{
    // The moment is placed in the given zone here, so the date and time fields read below are that
    // zone's wall clock. A time of 0 or less, or an invalid zone, ends in the dash.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(nextResetAtMillis, zone);
    if (nextResetAtMillis <= 0 || !at.isValid()) {
        return QStringLiteral("下次重置 —");
    }
    const QDate d = at.date();
    const QTime t = at.time();
    return QStringLiteral("下次重置：%1-%2-%3 %4:%5")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QString trafficCardAccessibleLabel(const std::optional<TrafficFigures> &figures)
{
    if (!figures) {
        return QStringLiteral("查看流量明细，暂无流量数据");
    }
    // Number and unit are joined without the space that TrafficAmount::text puts between them.
    const auto spoken = [](qint64 bytes) {
        const TrafficAmount a = trafficAmount(double(bytes));
        return a.number + a.unit;
    };
    return QStringLiteral("查看流量明细，剩余") + spoken(figures->remaining) + QStringLiteral("，已用")
        + spoken(figures->used) + QStringLiteral("，总量") + spoken(figures->total);
}

// ---- Current-line check and the line card

QString checkStatusText(CheckStatus status)
{
    // No default branch: Uncertain, and a value outside the enumerators, reach the final return,
    // so an unexpected status never reads as available. checkStatusColour is built the same way
    // and must keep matching.
    switch (status) {
    case CheckStatus::Testing:
        return QStringLiteral("检测中…");
    case CheckStatus::Available:
        return QStringLiteral("可用");
    case CheckStatus::Uncertain:
        break;
    }
    return QStringLiteral("不确定可用");
}

QString checkStatusAccessibleText(CheckStatus status)
{
    return status == CheckStatus::Testing ? QStringLiteral("检测中") : checkStatusText(status);
}

QString checkStatusColour(CheckStatus status)
{
    switch (status) {
    case CheckStatus::Testing:
        return QStringLiteral("#6B7280");
    case CheckStatus::Available:
        return QStringLiteral("#4CAF50");
    case CheckStatus::Uncertain:
        break;
    }
    return QStringLiteral("#F5A623");
}

QString lineCardAccessibleLabel(const std::optional<Line> &line, std::optional<CheckStatus> status, const QString &detail)
{
    if (!line) {
        return QStringLiteral("当前线路，尚未选择，选择线路");
    }
    QString label = QStringLiteral("当前线路，") + line->name;
    // Without a status the check part is left out altogether, whereas the online state of the line
    // is spoken every time.
    if (status) {
        label += QStringLiteral("，URL 检测") + checkStatusAccessibleText(*status);
    }
    if (!detail.isEmpty()) {
        label += kListComma + detail;
    }
    label += QStringLiteral("，状态") + (line->isOnline ? QStringLiteral("在线") : QStringLiteral("离线"));
    return label + QStringLiteral("，选择线路");
}

// ---- Connect control

ConnectControl connectControl(bool running, bool connecting, bool reconnecting)
{
    const QString idleHint = QStringLiteral("点击建立加密通道，保护您的网络流量");
    // The order of the tests is the rule: connecting outranks running, so an engine that already
    // runs still shows as connecting until that flag falls. Reconnecting counts only together with
    // connecting.
    if (connecting && reconnecting) {
        // The engine ended by itself and comes back on its own; a press ends that.
        return {ConnectState::Connecting, QStringLiteral("连接中…"), QStringLiteral("断开连接"),
                QStringLiteral("点击可立即断开连接")};
    }
    if (connecting) {
        return {ConnectState::Connecting, QStringLiteral("连接中…"), QStringLiteral("连接中…"), idleHint};
    }
    if (running) {
        return {ConnectState::Connected, QStringLiteral("已连接"), QStringLiteral("断开连接"),
                QStringLiteral("点击可立即断开连接")};
    }
    return {ConnectState::Disconnected, QStringLiteral("连接"), QStringLiteral("连接"), idleHint};
}

// ---- Line display

QString leadingEmoji(const QString &name)
{
    const QRegularExpressionMatch m = leadingEmojiPattern().match(name);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString displayName(const QString &name)
{
    const QRegularExpressionMatch m = leadingEmojiPattern().match(name);
    if (m.hasMatch()) {
        // A name that is nothing but an emoji leaves an empty rest and is then returned whole, so
        // that the line does not lose its only name.
        const QString rest = name.mid(m.capturedEnd(0)).trimmed();
        if (!rest.isEmpty()) {
            return rest;
        }
    }
    return name.trimmed();
}

QString listDisplayName(const QString &name)
{
    const QString shown = displayName(name);
    return shown.isEmpty() ? QStringLiteral("—") : shown;
}

QString countryCodeOf(const QString &countryName)
{
    for (const CountryEntry &c : countriesByLength()) {
        if (c.name == countryName) {
            return c.code;
        }
    }
    return {};
}

// For names that go on after the country, such as "日本东京 01", which gives JP. countryCodeOf, in
// contrast, wants the whole text to be the country name.
QString countryCodeByPrefix(const QString &text)
{
    for (const CountryEntry &c : countriesByLength()) {
        if (text.startsWith(c.name)) {
            return c.code;
        }
    }
    return {};
}

// Anything but two ASCII letters, in either case, gives an empty string. lineFlag relies on that
// when no country was found and the code is empty.
QString flagOfCode(const QString &code)
{
    if (code.size() != 2) {
        return {};
    }
    QString flag;
    for (const QChar c : code) {
        const char16_t upper = c.toUpper().unicode();
        if (upper < u'A' || upper > u'Z') {
            return {};
        }
        // Regional indicators run in alphabet order from U+1F1E6 for A: "J" is 9 further on,
        // U+1F1EF. They lie beyond 16 bits, hence the UCS-4 conversion into a surrogate pair.
        const char32_t indicator = U'\U0001F1E6' + (upper - u'A');
        flag += QString::fromUcs4(&indicator, 1);
    }
    return flag;
}

// An emoji in the name wins over tags and country names, whether or not it is a flag.
QString lineFlag(const Line &line)
{
    if (const QString emoji = leadingEmoji(line.name); !emoji.isEmpty()) {
        return emoji;
    }
    if (const QString code = firstCountryTagCode(line); !code.isEmpty()) {
        return flagOfCode(code);
    }
    return flagOfCode(countryCodeByPrefix(line.name.trimmed()));
}

QString countryKey(const Line &line)
{
    if (const QString code = firstCountryTagCode(line); !code.isEmpty()) {
        return code;
    }
    if (const QString code = countryCodeByPrefix(line.name.trimmed()); !code.isEmpty()) {
        return code;
    }
    // With no known country the first tag that is not blank serves as the key, so lines sharing
    // such a tag still sort together.
    for (const QString &tag : line.tags) {
        if (!tag.trimmed().isEmpty()) {
            return tag.trimmed();
        }
    }
    return {};
}

QString rateLabel(double rate)
{
    // A rate that is zero, negative or not finite counts as 1 and reads "1X". Whole rates drop the
    // decimal: 2 gives "2X", 1.5 gives "1.5X".
    const double r = std::isfinite(rate) && rate > 0 ? rate : 1.0;
    return QString::number(r, 'f', r == std::floor(r) ? 0 : 1) + QLatin1Char('X');
}

QString detailText(const Line &line)
{
    // Blank type and tags are left out so that no separator stands beside nothing. The rate is
    // always added, so the result is never empty: "vless · 日本，香港 · 1.5X".
    QStringList tags;
    for (const QString &tag : line.tags) {
        if (!tag.trimmed().isEmpty()) {
            tags << tag.trimmed();
        }
    }
    QStringList parts;
    if (!line.type.trimmed().isEmpty()) {
        parts << line.type.trimmed();
    }
    if (!tags.isEmpty()) {
        parts << tags.join(kListComma);
    }
    parts << rateLabel(line.rate);
    return parts.join(kSeparator);
}

// ---- Tag bar and order

QString allTagsLabel()
{
    return QStringLiteral("全部");
}

QStringList distinctTags(const QList<Line> &lines)
{
    std::set<QString> tags; // QString's operator< is the plain code-unit order
    for (const Line &line : lines) {
        // Tags go in untrimmed, because keptTag and linesForTag look for the chosen tag by exact
        // equality.
        tags.insert(line.tags.cbegin(), line.tags.cend());
    }
    return QStringList(tags.cbegin(), tags.cend());
}

// Drops a chosen tag that no line carries any more. The list would otherwise be filtered down to
// nothing; without a tag linesForTag returns all lines.
std::optional<QString> keptTag(const QList<Line> &lines, const std::optional<QString> &chosen)
{
    if (!chosen) {
        return std::nullopt;
    }
    const bool carried =
        std::any_of(lines.cbegin(), lines.cend(), [&](const Line &line) { return line.tags.contains(*chosen); });
    return carried ? chosen : std::nullopt;
}

QList<Line> linesForTag(const QList<Line> &lines, const std::optional<QString> &tag, const QLocale &locale)
{
    // Without a tag the lines keep the order they came in; sorting applies only to a filtered
    // list.
    if (!tag) {
        return lines;
    }
    // The keys are worked out once per line rather than once per comparison.
    struct Keyed {
        QString country;
        QString type;
        // Points into the caller's list, which stays unchanged during the call. Sorting moves
        // these small records, and the lines themselves are copied once, at the end.
        const Line *line;
    };
    QList<Keyed> keyed;
    for (const Line &line : lines) {
        if (line.tags.contains(*tag)) {
            keyed.append({countryKey(line), foldedType(line.type), &line});
        }
    }
    QCollator collator(locale);
    // Country key, then folded type, then name, each in the locale's order. The id settles names
    // the collator calls equal, so the order does not depend on how the lines arrived unless ids
    // repeat too.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
        if (const int c = collator.compare(a.country, b.country); c != 0) {
            return c < 0;
        }
        if (const int c = collator.compare(a.type, b.type); c != 0) {
            return c < 0;
        }
        if (const int c = collator.compare(a.line->name, b.line->name); c != 0) {
            return c < 0;
        }
        return a.line->id < b.line->id;
    });
    QList<Line> ordered;
    ordered.reserve(keyed.size());
    for (const Keyed &k : keyed) {
        ordered.append(*k.line);
    }
    return ordered;
}

// ---- Line checks in the list

CheckResult::Kind failureKind(const QString &message)
{
    // The kind is read from the message text, in either spelling and any case; a message with
    // neither is a plain error.
    return message.contains(QLatin1String("timed out"), Qt::CaseInsensitive)
            || message.contains(QLatin1String("timeout"), Qt::CaseInsensitive)
        ? CheckResult::Kind::Timeout
        : CheckResult::Kind::Error;
}

ResultSlot resultSlot(CheckMode mode, const std::optional<CheckResult> &result, bool checking)
{
    // The checking flag matters only while there is no result: an earlier result stays visible
    // during a new check.
    if (!result) {
        return {checking, {}, {}};
    }
    const bool answered = result->kind == CheckResult::Kind::Delay;
    // In this mode the delay is not shown, and timeouts and errors look alike.
    if (mode == CheckMode::Url) {
        return answered ? ResultSlot{false, QStringLiteral("可用"), QStringLiteral("#4CAF50")}
                        : ResultSlot{false, QStringLiteral("不确定可用"), QStringLiteral("#F5A623")};
    }
    if (!answered) {
        return {false, QStringLiteral("访问受限"), QStringLiteral("#8e8e93")};
    }
    const qint64 ms = result->delayMs;
    // Upper bounds are exclusive: 159 ms is still green, 160 takes the second colour, 300 the
    // third and 500 the last.
    const QString colour = ms < 160 ? QStringLiteral("#4CAF50")
        : ms < 300                  ? QStringLiteral("#3498DB")
        : ms < 500                  ? QStringLiteral("#222222")
                                    : QStringLiteral("#AAAAAA");
    return {false, QString::number(ms) + QStringLiteral(" ms"), colour};
}

// ---- IPv6-only lines

bool isIpv6Literal(const QString &host)
{
    QString address = host.trimmed();
    if (address.startsWith(u'[')) {
        address.remove(0, 1);
    }
    // Cutting at the zone also removes a bracket behind it: "[fe80::1%eth0]" becomes "fe80::1".
    // Without a zone the closing bracket is taken off in the next step.
    if (const qsizetype zone = address.indexOf(u'%'); zone >= 0) {
        address.truncate(zone);
    }
    if (address.endsWith(u']')) {
        address.chop(1);
    }
    // Host names and IPv4 addresses leave here, before the parser, which would accept the latter
    // as well.
    if (!address.contains(u':')) {
        return false;
    }
    QHostAddress parsed;
    return parsed.setAddress(address) && parsed.protocol() == QAbstractSocket::IPv6Protocol;
}

// Judges the spelling alone, not the address range: four groups of one to three ASCII digits, each
// at most 255. Empty groups survive the split and are refused, and the length limit keeps toInt
// from overflowing.
bool isPublicIpv4(const QString &text)
{
    const QStringList groups = text.trimmed().split(u'.');
    if (groups.size() != 4) {
        return false;
    }
    return std::all_of(groups.cbegin(), groups.cend(), [](const QString &group) {
        return !group.isEmpty() && group.size() <= 3 && std::all_of(group.cbegin(), group.cend(), isAsciiDigit)
            && group.toInt() <= 255;
    });
}

// Checks characters, not structure: at least one colon, and otherwise only hex digits, colons and
// the dots of an embedded IPv4 tail. Brackets and zone names are refused, unlike in isIpv6Literal.
bool isPublicIpv6(const QString &text)
{
    const QString address = text.trimmed();
    return address.contains(u':') && std::all_of(address.cbegin(), address.cend(), [](QChar c) {
               return isHexDigit(c) || c == u':' || c == u'.';
           });
}

// Until detection has finished, a missing IPv6 address means "not known yet", so no warning is
// given.
bool warnsIpv6Only(bool lineIsIpv6Only, bool detectionFinished, bool haveIpv6)
{
    return lineIsIpv6Only && detectionFinished && !haveIpv6;
}

QString lineRowAccessibleLabel(const Line &line, const QString &detail, bool ipv6Warning, bool chosen)
{
    QStringList parts{listDisplayName(line.name), detail,
                      line.isOnline ? QStringLiteral("在线") : QStringLiteral("离线")};
    if (ipv6Warning) {
        parts << QStringLiteral("当前网络没有 IPv6，仍可选择");
    }
    parts << (chosen ? QStringLiteral("目前选中的线路") : QStringLiteral("未选中"));
    return parts.join(kListComma);
}

} // namespace vexil::display
