#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace vexil::app {

// Path-based navigation with a history, and the two guards: guests-only
// screens and signed-in screens. What is drawn follows the session live, so a
// sign-out anywhere lands on the sign-in screen at once.
class Router : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path READ path NOTIFY changed)
    // Apart from the place, so a screen may rewrite its own state while it is
    // being shown without redrawing itself.
    Q_PROPERTY(QVariantMap state READ state NOTIFY stateChanged)
    // The location drawn under an overlay ("" when there is none).
    Q_PROPERTY(QString backgroundLocation READ backgroundLocation NOTIFY stateChanged)
    // What to draw: empty while the session is not restored yet.
    Q_PROPERTY(QString screen READ screen NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
public:
    enum class Guard { None, GuestsOnly, SignedIn };
    static Guard guardOf(const QString &path);
    static bool isKnown(const QString &path);

    explicit Router(QObject *parent = nullptr);

    QString path() const { return m_entries.last().path; }
    QVariantMap state() const { return m_entries.last().state; }
    QString backgroundLocation() const { return state().value(QStringLiteral("backgroundLocation")).toString(); }
    QString screen() const;
    bool canGoBack() const { return m_entries.size() > 1; }
    int depth() const { return int(m_entries.size()); }

    Q_INVOKABLE void navigate(const QString &path, const QVariantMap &state = {}, bool replace = false);
    Q_INVOKABLE void replaceState(const QVariantMap &state);
    Q_INVOKABLE void back();
    // Back one step, handing the earlier screen a new navigation state.
    Q_INVOKABLE void backWith(const QVariantMap &state);

    // The session as the guards see it; setting it may redirect.
    void setSession(bool hydrated, bool loggedIn);
    bool hydrated() const { return m_hydrated; }
    bool loggedIn() const { return m_loggedIn; }

signals:
    void changed();
    void stateChanged();

private:
    struct Entry {
        QString path;
        QVariantMap state;
    };
    void applyGuards();

    QList<Entry> m_entries;
    bool m_hydrated = false;
    bool m_loggedIn = false;
};

} // namespace vexil::app
