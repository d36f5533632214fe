#pragma once

// What the end-to-end tests of `vexil-tool` share: the environment of a user
// with a HOME of its own and the fake system tools first on PATH, and signing
// in to the demo panel.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace vexil::test {

inline QString binPath(const QString &name)
{
    return QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + u'/' + name;
}

// Whether something listens on 127.0.0.1:port (the engine's fixed ports).
inline bool portOpen(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(500);
}

// The engine's controller ports (ordinary and TUN) and its proxy port, all
// free to take.
inline bool enginePortsFree()
{
    for (const quint16 port : {quint16(9090), quint16(9091), quint16(15490)}) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, port)) {
            return false;
        }
    }
    return true;
}

// The live engines that run `engineBinary` (with `tunCopies`, also root's own
// checked copies in a TUN session folder) and were started with this
// fake-tools folder: suites running beside the caller start the same stand-in
// with folders of their own. A zombie's exe can no longer be read: it holds no
// port either.
inline QList<qint64> enginesStartedWith(const QString &fakeToolsDir, const QString &engineBinary, bool tunCopies)
{
    const QString engine = QFileInfo(engineBinary).canonicalFilePath();
    const QByteArray mark = "FAKE_TOOLS_DIR=" + fakeToolsDir.toLocal8Bit();
    QList<qint64> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        const QString exe = QFileInfo(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")).symLinkTarget();
        const bool tunCopy = tunCopies && exe.contains(QLatin1StringView("/vexil-tun-")) && exe.endsWith(QLatin1StringView("/sing-box"));
        if (!number || (exe != engine && !tunCopy)) {
            continue;
        }
        QFile environ(QStringLiteral("/proc/") + entry + QStringLiteral("/environ"));
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(mark)) {
            pids << pid;
        }
    }
    return pids;
}

inline QProcessEnvironment clientEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    for (const char *v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
        env.remove(QString::fromLatin1(v));
    }
    // The fake pkill reaches only the engines started under this state folder.
    const QString fakes = QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR"));
    env.insert(QStringLiteral("PATH"), fakes + u':' + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("FAKE_TOOLS_DIR"), QDir(home).filePath(QStringLiteral("fake-tools")));
    // Long turns of the event loop are reported in the client's output.
    env.insert(QStringLiteral("VEXIL_STALL_WATCHDOG"), QStringLiteral("1"));
    return env;
}

// What makes `vexil-tool` take the macOS branches, every system tool from the fakes.
inline QStringList macToolArguments()
{
    return {QStringLiteral("--platform"), QStringLiteral("macos"), QStringLiteral("--system-tools"),
            QString::fromLocal8Bit(qgetenv("VEXIL_FAKES_DIR"))};
}

// The demo account's client token, as the panel simulator issues it.
inline QString demoToken() { return QStringLiteral("vx+Demo/7f3a9c1e5b2d4086"); }

// The environment `vexil-tool` takes the account from: never its arguments,
// which every process listing shows.
inline QProcessEnvironment withAccount(QProcessEnvironment env, const QString &auth, const QString &token = demoToken())
{
    env.insert(QStringLiteral("VEXIL_AUTH"), auth);
    env.insert(QStringLiteral("VEXIL_TOKEN"), token);
    return env;
}

// `vexil-tool connect` as the demo account on its line 日本 02, the macOS way
// (above); the output merged into one stream.
inline QProcess *startMacConnect(QObject *parent, const QProcessEnvironment &env, const QString &auth, const QString &base)
{
    auto *p = new QProcess(parent);
    p->setProcessEnvironment(withAccount(env, auth));
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->start(binPath(QStringLiteral("vexil-tool")),
             QStringList{QStringLiteral("connect"), QStringLiteral("--line"), QStringLiteral("日本 02"), QStringLiteral("--base-url"),
                         base, QStringLiteral("--endpoint-docs"), base + QStringLiteral("/endpoints/primary.json")}
                 + macToolArguments());
    return p;
}

// Starts the demo panel on a free loopback port; its base URL, or empty when it
// did not come up.
inline QString startPanelSim(QProcess &sim, const QStringList &extraArguments = {})
{
    sim.start(binPath(QStringLiteral("panel-sim")), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + extraArguments);
    if (!sim.waitForStarted() || !sim.waitForReadyRead(15000)) {
        return {};
    }
    const QString base = QString::fromUtf8(sim.readLine()).trimmed().section(QStringLiteral(" at "), 1);
    return base.startsWith(QStringLiteral("http://127.0.0.1:")) ? base : QString();
}

// The demo panel as a child process, ended (killed if it will not stop) with
// its owner or by stop().
class PanelSim {
public:
    PanelSim() = default;
    PanelSim(const PanelSim &) = delete;
    PanelSim &operator=(const PanelSim &) = delete;
    ~PanelSim() { stop(); }

    // Its base URL, or empty when it did not come up.
    QString start(const QStringList &arguments = {})
    {
        stop();
        m_process = std::make_unique<QProcess>();
        return startPanelSim(*m_process, arguments);
    }
    void stop()
    {
        if (!m_process) {
            return;
        }
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }

private:
    std::unique_ptr<QProcess> m_process;
};

// The demo account's authorization value, or empty when the sign-in failed.
inline QString signInDemo(const QProcessEnvironment &env, const QString &base)
{
    QProcess p;
    QProcessEnvironment withPassword = env;
    withPassword.insert(QStringLiteral("VEXIL_PASSWORD"), QStringLiteral("demo-password"));
    p.setProcessEnvironment(withPassword);
    p.start(binPath(QStringLiteral("vexil-tool")),
            {QStringLiteral("panel"), QStringLiteral("login"), QStringLiteral("--email"), QStringLiteral("demo@example.com"),
             QStringLiteral("--base-url"), base,
             QStringLiteral("--endpoint-docs"), base + QStringLiteral("/endpoints/primary.json")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        return {};
    }
    const QByteArray out = p.readAllStandardOutput();
    const qsizetype at = out.indexOf("Bearer ");
    return at < 0 ? QString() : QString::fromUtf8(out.mid(at, out.indexOf('"', at) - at));
}

} // namespace vexil::test
