#pragma once

// How the home screen and the line list turn numbers, versions and lines into
// the texts they show. Everything here is pure: no event loop, no QML, so the
// screens stay thin and the rules can be checked one by one.

#include "connection/line.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace vexil::display {

using connection::Line;

// ---- Amounts, speeds, versions ---------------------------------------------

struct TrafficAmount {
    QString number;
    QString unit; // "GB" or "MB"
    // number + " " + unit, as in "已用 1.5 GB".
    QString text() const;
    bool operator==(const TrafficAmount &) const = default;
};

// GB (binary) with one decimal below 100 and none from 100 up, from 1 GiB;
// below that MB with two decimals. Negative or non-finite counts as 0. Takes a
// double so that the count-up animation can format the values in between.
TrafficAmount trafficAmount(double bytes);

// B/s (whole, cut), kB/s, MB/s, GB/s in steps of 1024; above B/s 0 decimals
// from 100 up, 1 from 10 up, else 2. Non-finite or negative counts as 0.
QString speedText(double bytesPerSecond);

// True only when the first unequal numeric piece of `published` is larger;
// pieces are the digit runs, a missing piece counts as 0 ("6.1.2-beta" equals "6.1.2").
bool isNewerVersion(const QString &published, const QString &current);

// The update bar shows for a published version with a download address that is newer than ours.
bool showsUpdateBar(const QString &publishedVersion, const QString &downloadUrl, const QString &ownVersion);

// ---- Traffic card ------------------------------------------------------------

struct TrafficFigures {
    qint64 used = 0;
    qint64 remaining = 0; // never below 0
    qint64 total = 0;
    double ratio = 0;     // remaining / total in 0..1; 0 when the total is 0
    bool usedUp = false;  // total above 0 and used >= total
    bool operator==(const TrafficFigures &) const = default;
};

TrafficFigures trafficFigures(qint64 uploadBytes, qint64 downloadBytes, qint64 totalBytes);

// The ratio as a whole percent (rounded), the ratio taken as 0..1.
int remainingPercent(double ratio);
// "剩余 N%", the label riding on the bar's fill.
QString remainingPercentLabel(double ratio);
// The fill turns red below a fifth left.
QString remainingBarColour(double ratio);

// The "重置流量" button: only for a used-up, active plan that can be reset for a price.
bool offersTrafficReset(const TrafficFigures &figures, bool planActive, qint64 planId, qint64 resetPriceCents);

// "下次重置 —" for 0 or less, else "下次重置：yyyy-MM-dd HH:mm" in `zone`.
QString nextResetText(qint64 nextResetAtMillis, const QTimeZone &zone = QTimeZone::systemTimeZone());

// The card's label for screen readers; no figures means no traffic data.
QString trafficCardAccessibleLabel(const std::optional<TrafficFigures> &figures);

// ---- Current-line check and the line card -------------------------------------

enum class CheckStatus { Testing, Available, Uncertain };

// What the card shows: "检测中…", "可用", "不确定可用".
QString checkStatusText(CheckStatus status);
// The same for screen readers, without the ellipsis.
QString checkStatusAccessibleText(CheckStatus status);
QString checkStatusColour(CheckStatus status);

// The line button's label; `status` only when the check belongs to this line.
// `detail` is the line's second line as the screen shows it (its own, or why
// the subscription lacks it).
QString lineCardAccessibleLabel(const std::optional<Line> &line, std::optional<CheckStatus> status, const QString &detail);

// ---- Connect control ------------------------------------------------------------

enum class ConnectState { Disconnected, Connecting, Connected };

struct ConnectControl {
    ConnectState state = ConnectState::Disconnected;
    QString label;
    QString accessibleLabel;
    QString hint;
};

// Connecting wins over running: a line switch while connected is still "连接中…".
ConnectControl connectControl(bool running, bool connecting, bool reconnecting = false);

// ---- Line display ------------------------------------------------------------------

// The emoji a name starts with (leading blanks skipped): a regional-indicator
// pair, a pictograph from U+2600..U+27BF, U+1F300..U+1FAFF or U+24C2 with its
// VS16, skin tones and ZWJ-joined parts, or a keycap; empty when none. A bare
// digit, "#" or "*" is a plain character, not an emoji.
QString leadingEmoji(const QString &name);

// The name without its leading emoji and the blanks after it; the whole
// trimmed name when nothing else would remain. Empty only for a blank name.
QString displayName(const QString &name);
// displayName, with "—" standing in for an empty one in the list.
QString listDisplayName(const QString &name);

// The two-letter code of a country name exactly as in the country table; empty when not in it.
QString countryCodeOf(const QString &countryName);
// The code of the longest country name `text` begins with; empty when none.
QString countryCodeByPrefix(const QString &text);
// The regional-indicator pair of a two-letter code; empty for anything else.
QString flagOfCode(const QString &code);

// Leading emoji, else the flag of the first tag that is a country name, else
// of the country the trimmed name begins with; empty means draw the globe.
QString lineFlag(const Line &line);

// Sort key: the code of the first country tag, else of the name's leading
// country, else the first non-blank tag, else empty.
QString countryKey(const Line &line);

// "2X", "1.5X"; a rate that is not a finite number above 0 reads as 1.
QString rateLabel(double rate);

// type · tags joined by "，" · rate label, leaving out the parts that are empty.
QString detailText(const Line &line);

// ---- Tag bar and order ---------------------------------------------------------------

// The first entry of the tag bar, standing for no tag chosen.
QString allTagsLabel();

// Every distinct tag of the lines, in plain code-unit order.
QStringList distinctTags(const QList<Line> &lines);

// After a reload the chosen tag survives only if some line still carries it.
std::optional<QString> keptTag(const QList<Line> &lines, const std::optional<QString> &chosen);

// No tag: the panel's order. A tag: the lines carrying it, by country key and
// name (both compared for `locale`), type (case and accents ignored), then id.
QList<Line> linesForTag(const QList<Line> &lines, const std::optional<QString> &tag,
                        const QLocale &locale = QLocale());

// ---- Line checks in the list ------------------------------------------------------------

enum class CheckMode { Url, Tcp };

struct CheckResult {
    enum class Kind { Delay, Timeout, Error, Unavailable };
    Kind kind = Kind::Unavailable;
    qint64 delayMs = 0; // only for Delay

    static CheckResult delay(qint64 ms) { return {Kind::Delay, ms}; }
    static CheckResult of(Kind kind) { return {kind, 0}; }
    bool operator==(const CheckResult &) const = default;
};

// A failed probe's message: mentioning "timed out" or "timeout" (any case) is a timeout, anything else an error.
CheckResult::Kind failureKind(const QString &message);

struct ResultSlot {
    bool spinner = false;
    QString text;   // empty: nothing shown
    QString colour;
    bool operator==(const ResultSlot &) const = default;
};

// A row's result: a spinner while checking without a result; URL mode tells
// "可用" from "不确定可用"; TCP mode shows the milliseconds or "访问受限".
ResultSlot resultSlot(CheckMode mode, const std::optional<CheckResult> &result, bool checking);

// ---- IPv6-only lines ---------------------------------------------------------------------

// A server address that is an IPv6 literal: trimmed, brackets and any "%zone" removed.
bool isIpv6Literal(const QString &host);

// Whether an address lookup answer, surrounding blanks ignored, is an address of the family.
bool isPublicIpv4(const QString &text);
bool isPublicIpv6(const QString &text);

// A line needing IPv6 is dimmed and asks before it is chosen once the address
// detection has finished without finding an IPv6 address.
bool warnsIpv6Only(bool lineIsIpv6Only, bool detectionFinished, bool haveIpv6);

// The row's label for screen readers.
QString lineRowAccessibleLabel(const Line &line, const QString &detail, bool ipv6Warning, bool chosen);

} // namespace vexil::display
