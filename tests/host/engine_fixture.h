#pragma once

// What the supervisor's tests share: a HOME of their own, the engine stand-in
// beside the program, the fake system tools and a captured log. Test classes
// derive from this; its slots prepare every test and end what it left running.

#include "engine/engine_supervisor.h"
#include "support/fake_tools.h"
#include "support/log_capture.h"
#include "test_support.h"

#include <QCoroTask>
#include <QDir>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

namespace vexil::test {

// A configuration the stand-in runs without any fixed port: the mixed inbound and
// the controller take whatever port the system gives.
inline QByteArray engineConfigJson(bool tun = false)
{
    QByteArray inbound = tun ? R"({"type":"tun","tag":"tun-in","address":["172.19.0.1/30","fdfe:dcba:9876::1/126"],"route_address":["0.0.0.0/1","128.0.0.0/1","::/1","8000::/1"],"auto_route":true,"strict_route":true,"stack":"system"})"
                             : R"({"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":0})";
    return R"({
  "log": {"level": "info", "output": "box.log", "timestamp": true},
  "inbounds": [)" + inbound + R"(],
  "outbounds": [
    {"type": "selector", "tag": "proxy-selector", "outbounds": ["direct"], "default": "direct", "interrupt_exist_connections": true},
    {"type": "direct", "tag": "direct"}
  ],
  "route": {"final": "proxy-selector"},
  "experimental": {"clash_api": {"external_controller": "127.0.0.1:0", "default_mode": "Rule"}}
})";
}

// Gone, or a zombie waiting for whoever adopted it to reap it.
inline bool processEnded(qint64 pid)
{
    if (!engine::pidAlive(pid)) {
        return true;
    }
    const QByteArray status = readAll(QStringLiteral("/proc/%1/status").arg(pid));
    return status.contains("\nState:\tZ");
}

// A port for the engine's fixed listeners, as the program's own are: below the
// system's ephemeral range. A port the system handed out and took back goes to
// the next outgoing connection of any process, and the tests restart engines on
// these ports while the rest of the suite runs beside them.
inline quint16 freePort()
{
    quint16 low = 32768;
    const QList<QByteArray> range = readAll(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range")).simplified().split(' ');
    if (range.size() == 2 && range.first().toUShort() > 12000) {
        low = range.first().toUShort();
    }
    for (;;) {
        const auto port = quint16(QRandomGenerator::global()->bounded(10000, int(low)));
        QTcpServer s;
        if (s.listen(QHostAddress::LocalHost, port)) {
            return port;
        }
    }
}

class EngineFixture : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_fakeState;
    std::unique_ptr<LogCapture> m_log;
    uint m_uid = 501;
    qint64 m_hostPid = 0;

    QString workDir() const { return m_home->filePath(QStringLiteral(".local/share/VEXIL")); }
    QString work(const QString &name) const { return workDir() + u'/' + name; }
    static QString engineBinary() { return QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/sing-box"); }

    // Stands for /var/run: root's TUN folders are made below it.
    QString runBase() const { return m_home->filePath(QStringLiteral("run")); }
    // The folders of the TUN sessions root still has.
    QStringList sessionDirs() const
    {
        QStringList dirs;
        for (const QString &name : QDir(runBase()).entryList({QStringLiteral("vexil-tun-*")}, QDir::Dirs | QDir::System)) {
            dirs << runBase() + u'/' + name;
        }
        return dirs;
    }

    engine::EngineEnvironment environment()
    {
        engine::EngineEnvironment env{platform::Paths(platform::Os::Other, envWithHome(m_home->path())),
                                      fakeSystemTools(), QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")),
                                      m_home->filePath(QStringLiteral("resources")),
                                      freePort(), freePort(),
                                      [this] { return m_uid; },
                                      [this] { return m_hostPid ? m_hostPid : QCoreApplication::applicationPid(); }};
        env.tunRunBase = runBase();
        return env;
    }

    QStringList calls() const
    {
        return QString::fromUtf8(readAll(m_fakeState + QStringLiteral("/calls.log"))).split(u'\n', Qt::SkipEmptyParts);
    }
    static Status run(QCoro::Task<Status> task) { return QCoro::waitFor(std::move(task)); }

protected slots:
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        m_fakeState = useFakeTools(m_home->path(), false);
        QDir().mkpath(runBase());
        clearStandinSwitches();
        m_log = std::make_unique<LogCapture>();
        m_uid = 501;
        m_hostPid = 0;
    }
    void cleanup()
    {
        // Whatever a test left running ends with it: each supervisor took its
        // children along, processes of the test's own went with their handles,
        // and a TUN engine's id is in its session's folder.
        for (const QString &dir : sessionDirs()) {
            const QList<QByteArray> ids = readAll(dir + QStringLiteral("/tun.pid")).simplified().split(' ');
            if (const qint64 tunPid = ids.value(1).toLongLong(); tunPid > 1) {
                ::kill(pid_t(tunPid), SIGTERM);
            }
        }
        m_log.reset();
        m_home.reset();
    }
};

} // namespace vexil::test
