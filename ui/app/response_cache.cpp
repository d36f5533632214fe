/*
 * Judges the age of stored panel reads and invalidates them, either by flagging one entry, whose
 * value peek can still return, or by erasing whole kinds.
 */
#include "response_cache.h"

#include <QDateTime>

namespace vexil::app {

ResponseCache::ResponseCache(std::function<qint64()> nowMs, QObject *parent)
    : QObject(parent), m_nowMs(nowMs ? std::move(nowMs) : [] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

bool ResponseCache::isFresh(const Entry &entry) const
{
    // The limit is exclusive: an entry aged 299999 ms is fresh, one aged 300000 ms is not.
    return !entry.stale && m_nowMs() - entry.storedAtMs < kFreshMs;
}

bool ResponseCache::isFresh(const QString &kind, const QString &token) const
{
    const auto it = m_entries.constFind(key(kind, token));
    return it != m_entries.cend() && isFresh(*it);
}

void ResponseCache::markStale(const QString &kind, const QString &token)
{
    if (const auto it = m_entries.find(key(kind, token)); it != m_entries.end()) {
        it->stale = true;
    }
    // Sent even when nothing was stored, and only after the flag is set, so a directly connected
    // slot that reads again does not reuse the old entry.
    emit invalidated(kind, token);
}

void ResponseCache::dropAccountCaches()
{
    static const QStringList kinds = {QStringLiteral("subscribe"),   QStringLiteral("userInfo"),
                                      QStringLiteral("userNotices"), QStringLiteral("userPlans"),
                                      QStringLiteral("userTickets"), QStringLiteral("appVersion")};
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // A newline ends the kind in each key, so the first section matches whatever the token.
        const QString kind = it.key().section(u'\n', 0, 0);
        it = kinds.contains(kind) ? m_entries.erase(it) : std::next(it);
    }
}

} // namespace vexil::app
