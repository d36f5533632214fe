// Subscriptions as services of every era and both panel families really send
// them (engine documents and bodies of share links), built by the client
// and run by the engine (the stand-in, as strict as the engine it stands for):
// each must pass `check`, start, and in proxy mode carry traffic; through
// `vexil-tool connect` the whole way from the panel, on the line asked for.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "test_support.h"

#include "support/headless_client.h"

#include <csignal>

namespace {

// Both tests ask for the same line: this JSON goes to build-config, and connectsFromThePanel
// passes the same name to --line. That is why one expectedMember serves both.
const char *const kLineJson = R"({"id":1,"name":"香港 01","type":"vless","tags":[],"is_online":true,"rate":1})";

QString bin(const QString &name)
{
    return vexil::test::binPath(name);
}

// Engine documents are named without their ".json"; bodies of share links carry ".txt".
QString fixture(const QString &name)
{
    // "minimal" becomes "<dir>/minimal.json", while "share-links-mixed.txt" keeps its name. The
    // macro has to be a string literal, as it is joined to "/" at compile time.
    return QStringLiteral(VEXIL_SUBSCRIPTIONS_DIR "/") + name + (name.endsWith(QLatin1StringView(".txt")) ? QString() : QStringLiteral(".json"));
}

// Blocks for at most 500 ms, so it can be polled from qWaitFor. The probe's connection closes when
// the function returns.
bool portOpen(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(500);
}

// status code, or 0 when no answer came
int get(const QString &url, quint16 proxyPort = 0, QByteArray *body = nullptr, const QString &secret = {})
{
    // A manager for each call keeps one request's proxy out of the next. It is declared before the
    // reply, so the reply, which is its child, is deleted first and not twice.
    QNetworkAccessManager network;
    network.setProxy(proxyPort ? QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort)
                               : QNetworkProxy(QNetworkProxy::NoProxy));
    QNetworkRequest request{QUrl(url)};
    if (!secret.isEmpty()) {
        request.setRawHeader("Authorization", "Bearer " + secret.toLatin1());
    }
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    // The wait runs the event loop, without which the reply would never progress. On a timeout the
    // caller's body is left untouched.
    if (!QTest::qWaitFor([&reply] { return reply->isFinished(); }, 10000)) {
        return 0;
    }
    if (body) {
        *body = reply->readAll();
    }
    // A refused connection also finishes the reply, but without a status attribute; the empty
    // variant converts to 0, the same result as a timeout.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Both tests build their rows from this list: nine names give 27 rows in engineRunsEveryMode and
// 10, with the legacy row, in connectsFromThePanel. A new name also needs its answer in
// expectedMember.
const QStringList kFixtures = {QStringLiteral("era-1.7-geosite-fakeip"), QStringLiteral("era-1.8-rulesets-groups"),
                               QStringLiteral("era-1.11-actions-legacy-dns"), QStringLiteral("era-1.12-typed-dns-hosts"),
                               QStringLiteral("comment-header"), QStringLiteral("minimal"),
                               // What V2Board-family panels send: share links, plain (with links the
                               // engine cannot run among them) or in base64 of either alphabet.
                               QStringLiteral("share-links-mixed.txt"), QStringLiteral("share-links-base64.txt"),
                               QStringLiteral("share-links-base64url.txt")};

// The member the selector must be on for line "香港 01": the exact tag where a
// longer name ("香港 010") also contains it, the first member where none matches.
QString expectedMember(const QString &fixture)
{
    // This document is the case without a match, so its first member is expected. A fixture not
    // named in these conditions falls through to the tag with the flag.
    if (fixture == QLatin1StringView("era-1.12-typed-dns-hosts")) return QStringLiteral("韩国 06");
    if (fixture == QLatin1StringView("era-1.8-rulesets-groups") || fixture == QLatin1StringView("minimal")) {
        return QStringLiteral("香港 01");
    }
    return QStringLiteral("🇭🇰 香港 01");
}

} // namespace

// The rows share one simulated panel, one home folder and fixed local ports (9090 or 9091 for the
// controller, 15490 for the proxy). They can therefore not overlap: each row has to end its engine
// before the next one starts, or the next would talk to the wrong engine.
class TestSubscriptionEras : public QObject {
    Q_OBJECT

    vexil::test::PanelSim m_sim;
    // Set once in initTestCase. Paths are appended with their own leading slash.
    QString m_base;
    QTemporaryDir m_home;

    QProcessEnvironment environment() const { return vexil::test::clientEnvironment(m_home.path()); }

    QByteArray build(const QString &name, const QStringList &mode)
    {
        QProcess p;
        p.start(bin(QStringLiteral("vexil-tool")),
                QStringList{QStringLiteral("build-config"), QStringLiteral("--subscription"), fixture(name),
                            QStringLiteral("--line-json"), QString::fromUtf8(kLineJson)} + mode);
        // An empty result stands for a timeout or a non-zero exit; the tool's own message goes to
        // the test log, and the caller fails on the empty configuration.
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            qWarning() << p.readAllStandardError();
            return {};
        }
        return p.readAllStandardOutput();
    }

    bool setSubscription(const QByteArray &body, const QString &form = QStringLiteral("json"))
    {
        QNetworkAccessManager network;
        network.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request(QUrl(m_base + QStringLiteral("/__sim/settings")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        // Both keys are sent every time, so nothing of the previous row's body or form stays in
        // force. The body passes through a QString and must be UTF-8 text.
        const QJsonObject settings{{QStringLiteral("subscribe_body"), QString::fromUtf8(body)},
                                   {QStringLiteral("subscribe_form"), form}};
        std::unique_ptr<QNetworkReply> reply(network.post(request, QJsonDocument(settings).toJson()));
        return QTest::qWaitFor([&reply] { return reply->isFinished(); }, 10000)
            && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    }

    QString signIn() const { return vexil::test::signInDemo(environment(), m_base); }

    // The controller's secret in a built configuration.
    static QString secretOf(const QByteArray &config)
    {
        // Invalid JSON or a missing level yields an empty object at each step and finally an empty
        // string, so callers need only test for empty.
        return QJsonDocument::fromJson(config)
            .object()
            .value(QStringLiteral("experimental"))
            .toObject()
            .value(QStringLiteral("clash_api"))
            .toObject()
            .value(QStringLiteral("secret"))
            .toString();
    }
    // The one the client wrote for its engine.
    QString writtenSecret() const
    {
        // Meaningful only after the tool has reported its connection; before that the file may be
        // absent or left by an earlier row.
        return secretOf(vexil::test::readAll(m_home.filePath(QStringLiteral(".local/share/VEXIL/config.json"))));
    }

    QString selectorNow(quint16 controllerPort, const QString &secret)
    {
        QByteArray body;
        // Any status but 200 gives an empty name, which equals no expected member, so a refused
        // secret fails the comparison too.
        if (get(QStringLiteral("http://127.0.0.1:%1/proxies/proxy-selector").arg(controllerPort), 0, &body, secret) != 200) {
            return {};
        }
        return QJsonDocument::fromJson(body).object().value(QStringLiteral("now")).toString();
    }

private slots:
    void initTestCase()
    {
        QDir().mkpath(m_home.filePath(QStringLiteral("fake-tools")));
        m_base = m_sim.start();
        QVERIFY(!m_base.isEmpty());
    }
    void cleanupTestCase() { m_sim.stop(); }

    void engineRunsEveryMode_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QStringList>("mode");
        QTest::addColumn<quint16>("controllerPort");
        for (const QString &name : kFixtures) {
            // An empty mode list is how the test body recognises proxy mode. The port in each row
            // must be the one build-config writes for that mode, or the wait for the controller
            // runs out after 15 seconds.
            QTest::newRow(qPrintable(name + QStringLiteral(" proxy"))) << name << QStringList() << quint16(9090);
            QTest::newRow(qPrintable(name + QStringLiteral(" TUN macOS")))
                << name << QStringList{QStringLiteral("--tun"), QStringLiteral("--platform"), QStringLiteral("macos")} << quint16(9091);
            QTest::newRow(qPrintable(name + QStringLiteral(" TUN other")))
                << name << QStringList{QStringLiteral("--tun"), QStringLiteral("--platform"), QStringLiteral("other")} << quint16(9090);
        }
    }
    void engineRunsEveryMode()
    {
        QFETCH(QString, fixture);
        QFETCH(QStringList, mode);
        QFETCH(quint16, controllerPort);
        const QByteArray config = build(fixture, mode);
        QVERIFY(!config.isEmpty());

        QTemporaryDir work;
        const QString configPath = work.filePath(QStringLiteral("config.json"));
        {
            // The inner scope closes the file, so the whole configuration is on disk before the
            // engine reads it.
            QFile f(configPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(config);
        }
        // The rule sets lie in the work directory, as the supervisor leaves them.
        const QDir rules(bin(QStringLiteral("rules")));
        for (const QString &file : rules.entryList(QDir::Files)) {
            QVERIFY(QFile::copy(rules.filePath(file), work.filePath(file)));
        }

        // Checking first reports a rejected configuration with the engine's own error instead of
        // as a port that never opens.
        QProcess check;
        check.start(bin(QStringLiteral("sing-box")),
                    {QStringLiteral("check"), QStringLiteral("-c"), configPath, QStringLiteral("-D"), work.path()});
        QVERIFY(check.waitForFinished(15000));
        QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());

        QProcess engine;
        engine.setProcessChannelMode(QProcess::MergedChannels);
        engine.start(bin(QStringLiteral("sing-box")),
                     {QStringLiteral("run"), QStringLiteral("-c"), configPath, QStringLiteral("-D"), work.path()});
        QVERIFY(engine.waitForStarted());
        // The wait also ends when the engine dies, so a failed start is reported at once. `up` is
        // then true as well, which is why the state is tested again below.
        const bool up = QTest::qWaitFor([&] { return engine.state() != QProcess::Running || portOpen(controllerPort); }, 15000);
        QVERIFY2(up && engine.state() == QProcess::Running,
                 (engine.readAll() + vexil::test::readAll(work.filePath(QStringLiteral("box.log")))).constData());
        const QString secret = secretOf(config);
        QVERIFY(!secret.isEmpty());
        QCOMPARE(selectorNow(controllerPort, secret), expectedMember(fixture));
        // Only proxy rows send traffic: the panel's 204 has to come back through port 15490. TUN
        // rows end with the selector's choice.
        if (mode.isEmpty()) {
            QCOMPARE(get(m_base + QStringLiteral("/generate_204"), 15490), 204);
        }
        // A clean exit is part of the test, and it frees the ports for the next row.
        engine.terminate();
        QVERIFY(engine.waitForFinished(10000));
        QCOMPARE(engine.exitCode(), 0);
    }

    void connectsFromThePanel_data()
    {
        QTest::addColumn<QString>("fixture");
        for (const QString &name : kFixtures) {
            QTest::newRow(qPrintable(name)) << name;
        }
        // The demo panel's own body in the older schema.
        QTest::newRow("panel legacy form") << QString();
    }
    void connectsFromThePanel()
    {
        QFETCH(QString, fixture);
        // The empty name marks the legacy row, which sends no body and only switches the form.
        if (fixture.isEmpty()) {
            QVERIFY(setSubscription({}, QStringLiteral("legacy")));
        } else {
            // The fetched variable hides the function of the same name, hence the leading colons.
            QFile body(::fixture(fixture));
            QVERIFY(body.open(QIODevice::ReadOnly));
            QVERIFY(setSubscription(body.readAll()));
        }
        const QString auth = signIn();
        QVERIFY(auth.startsWith(QStringLiteral("Bearer ")));

        QProcess tool;
        tool.setProcessEnvironment(vexil::test::withAccount(environment(), auth));
        tool.start(bin(QStringLiteral("vexil-tool")),
                   {QStringLiteral("connect"), QStringLiteral("--line"), QStringLiteral("香港 01"), QStringLiteral("--base-url"), m_base,
                    QStringLiteral("--endpoint-docs"), m_base + QStringLiteral("/endpoints/primary.json")});
        QVERIFY(tool.waitForStarted());
        QByteArray out;
        // Each read drains the pipe and may end in the middle of a line, so the text is gathered
        // in `out` and searched as a whole. The tool's early exit ends the wait too, so the phrase
        // is checked once more afterwards.
        QVERIFY2(QTest::qWaitFor([&] {
                     out += tool.readAllStandardOutput();
                     return out.contains("phase connected") || tool.state() == QProcess::NotRunning;
                 }, 40000),
                 out.constData());
        QVERIFY2(out.contains("phase connected"), (out + tool.readAllStandardError()).constData());
        QCOMPARE(get(m_base + QStringLiteral("/generate_204"), 15490), 204);
        QCOMPARE(selectorNow(9090, writtenSecret()), fixture.isEmpty() ? QStringLiteral("🇭🇰 香港 01") : expectedMember(fixture));

        ::kill(pid_t(tool.processId()), SIGINT);
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitCode(), 0);
        // A closed proxy port shows that the engine went down with the tool and was not left
        // behind for the next row.
        QVERIFY(!portOpen(15490));
    }
};

QTEST_GUILESS_MAIN(TestSubscriptionEras)
#include "tst_subscription_eras.moc"
