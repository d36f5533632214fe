#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <QCoroTask>
#include <QCoroTimer>

#include <any>
#include <functional>
#include <memory>
#include <optional>

namespace vexil::app {

// Panel reads that several screens share, keyed by the call and the token it
// ran with. A fresh entry is reused without a call; a failed read is tried
// once more before its failure reaches the screen.
class ResponseCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kFreshMs = 300000;
    static constexpr int kRetryDelayMs = 1000;

    explicit ResponseCache(std::function<qint64()> nowMs = {}, QObject *parent = nullptr);
    ~ResponseCache() override { *m_alive = false; }

    // None without calling anything when the token is blank. With `force` the
    // entry is read again even when fresh.
    template <typename T>
    QCoro::Task<std::optional<T>> read(QString kind, QString token, std::function<QCoro::Task<T>()> fetch,
                                       bool force = false)
    {
        if (token.trimmed().isEmpty()) {
            co_return std::nullopt;
        }
        const QString k = key(kind, token);
        if (!force) {
            if (const auto it = m_entries.constFind(k); it != m_entries.cend() && isFresh(*it)) {
                co_return std::any_cast<T>(it->value);
            }
        }
        // The answer may come after the cache is gone (the UI torn down while a
        // read was on the wire): then it is handed on and nothing is stored.
        const std::shared_ptr<bool> alive = m_alive;
        const int retryDelayMs = m_retryDelayMs;
        std::exception_ptr failure;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt > 0) {
                auto pause = QCoro::sleepFor(std::chrono::milliseconds(retryDelayMs));
                co_await pause;
                if (!*alive) {
                    break;
                }
            }
            try {
                auto fetching = fetch();
                T value = co_await fetching;
                if (*alive) {
                    m_entries.insert(k, Entry{value, m_nowMs(), false});
                }
                co_return value;
            } catch (...) {
                failure = std::current_exception();
            }
        }
        std::rethrow_exception(failure);
    }

    // What is held, fresh or not (to keep showing it while a read runs).
    template <typename T>
    std::optional<T> peek(const QString &kind, const QString &token) const
    {
        const auto it = m_entries.constFind(key(kind, token));
        if (it == m_entries.cend()) {
            return std::nullopt;
        }
        return std::any_cast<T>(it->value);
    }

    bool isFresh(const QString &kind, const QString &token) const;
    void setRetryDelayMs(int ms) { m_retryDelayMs = ms; }

    // Marks an entry stale so the next read calls the panel again.
    void markStale(const QString &kind, const QString &token);
    void refreshSubscription(const QString &authData) { markStale(QStringLiteral("subscribe"), authData); }
    void refreshAccount(const QString &authData) { markStale(QStringLiteral("userInfo"), authData); }
    // An order made, cancelled or paid: the unpaid-order count follows.
    void refreshOrders(const QString &authData) { markStale(QStringLiteral("userOrders"), authData); }
    // Forgets every account read whatever its token; orders stay (their token
    // is never read again).
    void dropAccountCaches();

signals:
    // Screens showing this entry read it again.
    void invalidated(const QString &kind, const QString &token);

private:
    struct Entry {
        std::any value;
        qint64 storedAtMs = 0;
        bool stale = false;
    };
    static QString key(const QString &kind, const QString &token) { return kind + u'\n' + token; }
    bool isFresh(const Entry &entry) const;

    std::function<qint64()> m_nowMs;
    QHash<QString, Entry> m_entries;
    int m_retryDelayMs = kRetryDelayMs;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::app
