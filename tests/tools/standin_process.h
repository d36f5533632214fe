/*
 * Drives the engine binary for the tests in two ways: runEngine() runs a command to its end and
 * hands back its output, while Engine keeps a running process with its own temporary directory.
 * Engine::start() writes the configuration, launches the process, polls its records for the ready
 * line and reads the listening ports out of them, so the ports are valid only after a successful
 * start. call() then sends HTTP requests to the controller port found that way. All waiting is
 * done with a time limit, and failures come back as values (false, -1, status 0) for the test to
 * judge.
 */
#pragma once

// Running the built engine stand-in (or a real engine put in its place) as a
// child process: one-shot commands (`check`, `version`) and a long-running
// `run -c DIR/config.json -D DIR/work`. The engine logs to standard error
// unless the configuration names a file; readiness is its "sing-box started"
// line, wherever it went.

#include "test_support.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace standin_test {

using Json = nlohmann::ordered_json;

// Limit for each single wait, not for a whole test: a command that hangs can take this long once
// before the kill and once more after it.
constexpr int kWaitMs = 20000;

// With VEXIL_BIN_DIR unset this yields "/sing-box".
inline QString engineBinary()
{
    return qEnvironmentVariable("VEXIL_BIN_DIR") + QStringLiteral("/sing-box");
}

// exitCode stays -1 when the process could not start, ran out of time or crashed, so -1 never
// stands for a code the engine returned itself.
struct Finished {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline Finished runEngine(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(engineBinary(), arguments);
    Finished result;
    if (!process.waitForFinished(kWaitMs)) {
        process.kill();
        // Reaps the killed child before QProcess is destroyed. Output gathered so far is dropped,
        // so a timeout looks the same as a failed launch.
        process.waitForFinished(kWaitMs);
        return result;
    }
    // exitCode() has a meaning only after a normal exit, hence the check of exitStatus() first.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

inline QProcessEnvironment environmentFor(const QString &version)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed even when no version is asked for, so that a value inherited from the shell running
    // the tests cannot change the outcome.
    environment.remove(QStringLiteral("VEXIL_STANDIN_VERSION"));
    if (!version.isEmpty()) {
        environment.insert(QStringLiteral("VEXIL_STANDIN_VERSION"), version);
    }
    return environment;
}

inline bool isStandin()
{
    return runEngine({QStringLiteral("version")}, environmentFor({})).out.contains("Tags: vexil-standin");
}

// A running `sing-box run -c DIR/config.json -D DIR/work`.
class Engine {
public:
    Engine() { process.setProgram(engineBinary()); }
    ~Engine()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }

    // Starts and waits for "sing-box started" or the end of the process.
    bool start(const QByteArray &configText)
    {
        // Kept in `dir`, not in `workDir`, so the work directory may still be missing when the
        // engine starts.
        const QString config = dir.filePath(QStringLiteral("config.json"));
        if (!vexil::test::writeFile(config, configText)) {
            return false;
        }
        process.setProcessEnvironment(environment);
        process.setArguments({QStringLiteral("run"), QStringLiteral("-c"), config, QStringLiteral("-D"), workDir});
        process.start();
        if (!process.waitForStarted(kWaitMs)) {
            return false;
        }
        // Checks the records before the process state and runs the event loop between polls. An
        // engine that refuses its configuration ends the wait at once instead of using up the
        // limit.
        if (!QTest::qWaitFor([this] { return started() || !running(); }, kWaitMs)) {
            return false;
        }
        static const QRegularExpression mixed(QStringLiteral(R"(inbound/mixed\[mixed-in\]: tcp server started at 127\.0\.0\.1:(\d+))"));
        static const QRegularExpression controller(QStringLiteral(R"(clash-api: restful api listening at 127\.0\.0\.1:(\d+))"));
        // Both port lines have to be in the records by now, as they are read only this once.
        // Without a match captured(1) is empty and the port becomes 0.
        const QString lines = QString::fromUtf8(log());
        mixedPort = quint16(mixed.match(lines).captured(1).toUInt());
        controllerPort = quint16(controller.match(lines).captured(1).toUInt());
        // Asked again because the wait also ends when the process does. An engine that got ready
        // and exited right after still counts as started.
        return started();
    }
    bool start(const Json &config) { return start(QByteArray::fromStdString(config.dump(2))); }

    bool waitForExit() { return QTest::qWaitFor([this] { return !running(); }, kWaitMs); }
    bool running() const { return process.state() != QProcess::NotRunning; }
    // Looks through everything logged so far, so it stays true after the process has ended.
    bool started() { return log().contains("sing-box started"); }

    // The engine's records: standard error, or the log file under the work directory.
    QByteArray log()
    {
        // logFile must agree with the configuration's `log.output`; otherwise start() searches the
        // wrong place and never sees the ready line.
        if (!logFile.isEmpty()) {
            return vexil::test::readAll(workDir + u'/' + logFile);
        }
        return err();
    }
    QByteArray out()
    {
        m_out += process.readAllStandardOutput();
        return m_out;
    }
    QByteArray err()
    {
        // Reading empties QProcess's buffer, so the text is collected in a member and each call
        // returns everything since the start. out() works the same way.
        m_err += process.readAllStandardError();
        return m_err;
    }
    QByteArray describe() { return "stdout:\n" + out() + "\nstderr:\n" + err(); }

    QTemporaryDir dir;
    // Built from `dir`, so it has to be declared after it.
    QString workDir = dir.filePath(QStringLiteral("work"));
    QString logFile; // `log.output` relative to the work directory, when the configuration sets one
    // Change it before start(), which copies it into the process.
    QProcessEnvironment environment = environmentFor({});
    QProcess process;
    quint16 mixedPort = 0;
    quint16 controllerPort = 0;

private:
    QByteArray m_out;
    QByteArray m_err;
};

// Talking to the controller.

struct Answer {
    // 0 when no HTTP response arrived, for example on a refused connection.
    int status = 0;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    // The last argument turns exceptions off: a body that is not JSON gives a discarded value
    // instead of throwing.
    Json json() const { return Json::parse(body.constData(), body.constData() + body.size(), nullptr, false); }
};

// One controller call; `path` is already percent-encoded where it needs to be.
inline Answer call(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
            const QByteArray &authorization = {}, const QList<std::pair<QByteArray, QByteArray>> &extraHeaders = {})
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    // StrictMode rejects a badly encoded URL instead of repairing it, so the engine gets the path
    // as the test wrote it.
    QNetworkRequest request(QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(port) + path, QUrl::StrictMode));
    if (!body.isEmpty()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    if (!authorization.isEmpty()) {
        request.setRawHeader("Authorization", authorization);
    }
    for (const auto &[name, value] : extraHeaders) {
        request.setRawHeader(name, value);
    }
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    Answer answer;
    // The reply makes progress only while the event loop runs, which qWaitFor() takes care of.
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, kWaitMs)) {
        reply->abort();
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        answer.headers.insert(name.toLower(), value);
    }
    delete reply;
    return answer;
}

// Encodes everything outside the unreserved characters, a slash included, so a name stays one path
// segment: "🇯🇵 Tokyo 02" becomes "%F0%9F%87%AF%F0%9F%87%B5%20Tokyo%2002".
inline QByteArray encoded(const QString &name)
{
    return QUrl::toPercentEncoding(name);
}

// The shape the client writes: a selector over the lines, utility outbounds
// outside it, `clash_mode` rules, a mixed inbound and the controller.
inline Json clientShapedConfig(quint16 livePort, quint16 closedPort)
{
    Json config = Json::parse(R"({
      "log": {"level": "info"},
      "dns": {"servers": [{"type": "local", "tag": "local"}]},
      "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 0}],
      "outbounds": [
        {"type": "vless", "tag": "hk-01", "server": "127.0.0.1", "server_port": 1,
         "uuid": "bf000d23-0752-40b4-affe-68f7707a9661"},
        {"type": "trojan", "tag": "🇯🇵 Tokyo 02", "server": "127.0.0.1", "server_port": 1, "password": "pw"},
        {"type": "direct", "tag": "direct"},
        {"type": "selector", "tag": "proxy-selector", "outbounds": ["hk-01", "🇯🇵 Tokyo 02"],
         "default": "hk-01", "interrupt_exist_connections": true}
      ],
      "route": {
        "rules": [
          {"action": "sniff"},
          {"ip_is_private": true, "outbound": "direct"},
          {"clash_mode": "Global", "outbound": "proxy-selector"},
          {"domain_suffix": [".cn"], "outbound": "direct", "clash_mode": "Rule"}
        ],
        "final": "proxy-selector"
      },
      "experimental": {"clash_api": {"external_controller": "127.0.0.1:0", "default_mode": "Rule"}}
    })");
    // By position: 0 is hk-01, the selector's default, and 1 is the Tokyo line. Both replace the
    // placeholder port 1, so the order of the outbounds above matters.
    config["outbounds"][0]["server_port"] = livePort;
    config["outbounds"][1]["server_port"] = closedPort;
    return config;
}

} // namespace standin_test
