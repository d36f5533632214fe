#pragma once

// A Linux desktop session of our own in a temporary HOME, for the real
// gsettings and kwriteconfig/kreadconfig: GNOME's settings go to a key file
// under $XDG_CONFIG_HOME instead of dconf, KDE's kioslaverc lands there too,
// and the session bus points nowhere (so KDE's reload signal fails, as it
// does without one). The variables are set in this process, so every tool the
// program runs gets them; the destructor puts the earlier ones back.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vexil::test {

class DesktopSession {
public:
    explicit DesktopSession(const QByteArray &desktop)
    {
        const QByteArray home = m_home.path().toLocal8Bit();
        set("HOME", home);
        set("XDG_CONFIG_HOME", home + "/config");
        set("GSETTINGS_BACKEND", "keyfile");
        set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus");
        set("XDG_CURRENT_DESKTOP", desktop);
    }
    ~DesktopSession()
    {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->second.isNull()) {
                qunsetenv(it->first);
            } else {
                qputenv(it->first, it->second);
            }
        }
    }
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    QString home() const { return m_home.path(); }
    QString gnomeKeyFile() const { return m_home.filePath(QStringLiteral("config/glib-2.0/settings/keyfile")); }
    QString kioslaverc() const { return m_home.filePath(QStringLiteral("config/kioslaverc")); }

    // The user at the desktop's own tools.
    static QString gsettings(const QStringList &args)
    {
        return run(QStringLiteral("gsettings"), args).trimmed();
    }
    static QString gnome(const QString &schema, const QString &key)
    {
        return gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy") + schema, key});
    }
    static void setGnome(const QString &schema, const QString &key, const QString &value)
    {
        gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy") + schema, key, value});
    }
    // "(unset)" for a key kioslaverc does not have.
    static QString kde(const QString &key)
    {
        QString value = run(QStringLiteral("kreadconfig5"), kdeKey(key) + QStringList{QStringLiteral("--default"), QStringLiteral("(unset)")});
        value.chop(1);
        return value;
    }
    static void setKde(const QString &key, const QString &value) { run(QStringLiteral("kwriteconfig5"), kdeKey(key) + QStringList{value}); }

    // Everything a user sees of the proxy in either desktop's settings.
    static QString view()
    {
        QStringList lines;
        for (const char *key : {"mode", "autoconfig-url", "ignore-hosts"}) {
            lines << QStringLiteral("GNOME ") + QLatin1StringView(key) + u' ' + gnome(QString(), QString::fromLatin1(key));
        }
        for (const char *schema : {".http", ".https", ".socks"}) {
            for (const char *key : {"host", "port"}) {
                lines << QStringLiteral("GNOME ") + QLatin1StringView(schema).mid(1) + u' ' + QLatin1StringView(key) + u' '
                        + gnome(QString::fromLatin1(schema), QString::fromLatin1(key));
            }
        }
        for (const char *key : {"ProxyType", "Proxy Config Script", "httpProxy", "httpsProxy", "socksProxy", "NoProxyFor"}) {
            lines << QStringLiteral("KDE ") + QLatin1StringView(key) + u' ' + kde(QString::fromLatin1(key));
        }
        return lines.join(u'\n');
    }

private:
    static QStringList kdeKey(const QString &key)
    {
        return {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"), QStringLiteral("Proxy Settings"),
                QStringLiteral("--key"), key};
    }
    static QString run(const QString &tool, const QStringList &args)
    {
        QProcess p;
        p.start(tool, args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    void set(const char *name, const QByteArray &value)
    {
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
        qputenv(name, value);
    }

    QTemporaryDir m_home;
    QList<QPair<const char *, QByteArray>> m_saved;
};

} // namespace vexil::test
