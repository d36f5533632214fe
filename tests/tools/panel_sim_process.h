#pragma once

// The panel simulator as its tests meet it: a child process started with
// --port 0, its address read from the first line on standard output, and
// every call made over a real loopback socket.

#include "test_support.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

using Json = nlohmann::ordered_json;
using Headers = QList<QPair<QByteArray, QByteArray>>;

namespace panelsimtest {

inline constexpr int kWaitMs = 20000;
inline constexpr char kDemoEmail[] = "demo@example.com";
inline constexpr char kDemoPassword[] = "demo-password";

inline QString binary(const char *name)
{
    return qEnvironmentVariable("VEXIL_BIN_DIR") + u'/' + QLatin1String(name);
}

inline Json parse(const QByteArray &text)
{
    return Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
}

struct Answer {
    int status = 0; // 0: no HTTP answer at all
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray contentType;
    QByteArray body;
    Json json() const { return parse(body); }
    QByteArray describe() const
    {
        return "status " + QByteArray::number(status) + ", error " + QByteArray::number(int(error)) + ", body "
               + body.left(400);
    }
};

inline Answer call(const QString &url, const QByteArray &method = "GET", const QByteArray &body = {},
            const Headers &headers = {})
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode)};
    for (const auto &[name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, kWaitMs)) {
        reply->abort();
    }
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    answer.contentType = reply->rawHeader("Content-Type");
    // A HEAD answer has no body to read.
    answer.body = method == "HEAD" ? QByteArray() : reply->readAll();
    delete reply;
    return answer;
}

// The three headers every panel call of the client carries, plus its authorisation.
inline Headers panelHeaders(const QByteArray &authorization = {})
{
    Headers headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/json"},
                       {"User-Agent", "norvane/1.0.0 (Board; sing-box sidecar; language zh_CN)"}};
    if (!authorization.isEmpty()) {
        headers.append({"Authorization", authorization});
    }
    return headers;
}

// What the client's envelope check lets through: a 2xx body whose "status" is
// not the number 0 and whose "success" is not false.
inline bool envelopePasses(const Json &body)
{
    if (!body.is_object()) {
        return false;
    }
    if (body.contains("status") && body["status"].is_number() && body["status"] == 0) {
        return false;
    }
    return !(body.contains("success") && body["success"] == false);
}

class Sim {
public:
    explicit Sim(const QStringList &arguments = {})
    {
        process.setProgram(binary("panel-sim"));
        process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    }
    ~Sim()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(kWaitMs)) {
                process.kill();
                process.waitForFinished(kWaitMs);
            }
        }
    }

    bool start()
    {
        process.start();
        if (!process.waitForStarted(kWaitMs)) {
            return false;
        }
        static const QRegularExpression ready(QStringLiteral(R"(^panel-sim listening at (http://127\.[0-9.]+:(\d+))\n)"));
        QRegularExpressionMatch match;
        // A process that ends early finishes the wait too; the match tells the two apart.
        (void)QTest::qWaitFor(
            [&] {
                m_out += process.readAllStandardOutput();
                match = ready.match(QString::fromUtf8(m_out));
                return match.hasMatch() || process.state() == QProcess::NotRunning;
            },
            kWaitMs);
        base = match.captured(1);
        port = quint16(match.captured(2).toUInt());
        return match.hasMatch();
    }

    QByteArray err()
    {
        m_err += process.readAllStandardError();
        return m_err;
    }
    QByteArray describe() { return "stdout:\n" + m_out + process.readAllStandardOutput() + "\nstderr:\n" + err(); }

    Answer api(const QString &path, const QByteArray &method = "GET", const Json &body = nullptr,
               const QByteArray &authorization = {})
    {
        return call(base + path, method, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()),
                    panelHeaders(authorization));
    }
    // The "data" of what the signed-in account reads at `path`.
    Json data(const QString &path, const QByteArray &authorization)
    {
        return api(path, "GET", nullptr, authorization).json().value("data", Json());
    }
    Answer control(const QString &what, const QByteArray &method = "GET", const Json &body = nullptr)
    {
        return call(base + QStringLiteral("/__sim/") + what, method,
                    body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
    }

    // Signs in and gives the "data" of the answer.
    Json signIn(const QString &email = QLatin1String(kDemoEmail), const QString &password = QLatin1String(kDemoPassword))
    {
        const Answer answer = api(QStringLiteral("/api/v2/passport/auth/login"), "POST",
                                  Json{{"email", email.toStdString()}, {"password", password.toStdString()}});
        const Json body = answer.json();
        return answer.status == 200 && body.contains("data") ? body["data"] : Json();
    }

    QProcess process;
    QString base;
    quint16 port = 0;

private:
    QByteArray m_out;
    QByteArray m_err;
};

inline QByteArray authOf(const Json &signIn)
{
    return signIn.is_object() ? QByteArray::fromStdString(signIn.value("auth_data", std::string())) : QByteArray();
}

// The client's name comparison, reduced: without emoji and blanks, in lower case.
inline QString normalised(const QString &name)
{
    QString out;
    for (const char32_t c : name.toUcs4()) {
        if (c >= 0x1F000 || c == 0xFE0F || QChar::isSpace(c)) {
            continue;
        }
        out += QString::fromUcs4(&c, 1);
    }
    return out.toLower();
}

// `sing-box check` on a body: 0 when the engine takes it, -1 when no engine was built.
inline int engineCheck(const QByteArray &config, QByteArray *output)
{
    if (!QFileInfo::exists(binary("sing-box"))) {
        return -1;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("config.json"));
    if (!vexil::test::writeFile(file, config)) {
        return -2;
    }
    QProcess engine;
    engine.start(binary("sing-box"), {QStringLiteral("check"), QStringLiteral("-c"), file});
    engine.waitForFinished(kWaitMs);
    *output = engine.readAllStandardOutput() + engine.readAllStandardError();
    return engine.exitStatus() == QProcess::NormalExit ? engine.exitCode() : -3;
}

inline bool canBind(const QHostAddress &address)
{
    QTcpServer probe;
    return probe.listen(address, 0);
}

} // namespace panelsimtest

using namespace panelsimtest;
