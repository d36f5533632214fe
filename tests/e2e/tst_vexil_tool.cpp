// The support tool as a user runs it: real process, real servers on loopback.

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTest>

#include <nlohmann/json.hpp>

namespace {

// The outcome of one run. code stays at -1 when the run is killed for taking too long, a value
// that none of the expected codes 0, 1 and 2 can match.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// Runs the tool once, to its end, and collects both output channels. With the default empty input
// the tool sees end of file on standard input at once. env replaces the child's whole environment,
// so a caller that wants one extra variable starts from a copy of the system environment.
Run tool(const QStringList &args, const QByteArray &input = {},
         const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/vexil-tool"), args);
    p.write(input);
    // End of file follows the written input. Without it a command that reads its secret from
    // standard input until the end would wait until the 30 second limit.
    p.closeWriteChannel();
    Run r;
    // The caller's event loop must keep serving the test's own server meanwhile.
    if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 30000)) {
        // Past 30 seconds the process is killed and waited for, so that p is not destroyed while
        // its child still runs. The result goes back with code -1 and no text, and the caller's
        // check on the code fails.
        p.kill();
        p.waitForFinished();
        return r;
    }
    // Both channels are read only after the exit. QProcess buffers them while the event loop runs,
    // so a long configuration on standard output cannot block the tool on a full pipe.
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A line as --line-json takes it. Only name and type vary between tests. The explicit array()
// makes tags an empty JSON array and leaves nothing to how nlohmann reads nested braces.
QString lineJson(const char *name, const char *type)
{
    const nlohmann::ordered_json line = {{"id", 1}, {"name", name}, {"type", type}, {"tags", nlohmann::ordered_json::array()},
                                         {"is_online", true}, {"rate", 1}};
    return QString::fromStdString(line.dump());
}

// Returns the first entry with this tag, or nullptr. The pointer leads into list, so the parsed
// document must outlive it and stay unmodified. An entry without a tag reads as an empty one and
// is passed over, but an entry that is not an object makes value() throw.
const nlohmann::ordered_json *byTag(const nlohmann::ordered_json &list, const char *tag)
{
    for (const auto &item : list) {
        if (item.value("tag", "") == tag) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace

// Qt Test runs initTestCase before the other slots, and the build-config tests depend on the file
// it leaves behind. Each _data slot fills the rows for the test of the same name. Throughout, code
// 0 is success, 1 is a run that was understood but failed, and 2 is a command line or set of
// credentials the tool will not start with.
class TestVexilTool : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Holds the path of the saved file, not its text. All build-config tests share that file, so a
    // test that needs other content writes its own copy under another name.
    QString m_body; // the demo account's subscription, as the simulator serves it

    // Returns the full path, or an empty string when the file cannot be opened or is written
    // short, so callers check for emptiness. An existing file of that name is truncated. The QFile
    // closes as the function returns, which flushes the content before the tool is started on it.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            return {};
        }
        return file.fileName();
    }

    // For runs that need no input and no special environment. It is declared outside the slots
    // section, so Qt Test does not take it for a test.
    Run buildConfig(const QStringList &options) { return tool(QStringList{QStringLiteral("build-config")} + options); }

private slots:
    // Fetches the subscription once through the tool itself and saves it, so the build-config
    // tests need no running simulator.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QProcess sim;
        sim.start(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/panel-sim"), {QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(sim.waitForReadyRead(15000));
        const QString base = QString::fromUtf8(sim.readLine()).trimmed().section(QStringLiteral(" at "), 1);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set in this run's copy of the environment only; the test process and later runs do not
        // see it.
        env.insert(QStringLiteral("VEXIL_TOKEN"), QStringLiteral("vx+Demo/7f3a9c1e5b2d4086"));
        const Run r = tool({QStringLiteral("panel"), QStringLiteral("fetchClientSubscribe"), QStringLiteral("--base-url"), base,
                            QStringLiteral("--endpoint-docs"), base + QStringLiteral("/endpoints/primary.json")},
                           {}, env);
        // Stopped before the checks, because a failing QCOMPARE returns from the function at once.
        // The body is already in r.out by then.
        sim.terminate();
        sim.waitForFinished(5000);
        QCOMPARE(r.code, 0);
        m_body = writeFile(QStringLiteral("subscription.json"), r.out.toUtf8());
        QVERIFY(!m_body.isEmpty());
    }

    // Covers an open port, a closed port and a number that is no port. The server needs no accept
    // handler, since the system completes the handshake for a listening socket.
    void tcpPing()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        Run r = tool({QStringLiteral("tcp-ping"), QStringLiteral("127.0.0.1"), QString::number(server.serverPort())});
        QCOMPARE(r.code, 0);
        bool number = false;
        // toInt() fails on anything but a whole number, so output such as "3 ms" would not pass:
        // the tool must print the bare figure, for scripts to read.
        r.out.trimmed().toInt(&number);
        QVERIFY2(number, qPrintable(r.out));

        // Read before close(), after which serverPort() returns 0. The port has just been given
        // up, so connecting to it should be refused.
        const quint16 closed = server.serverPort();
        server.close();
        r = tool({QStringLiteral("tcp-ping"), QStringLiteral("127.0.0.1"), QString::number(closed), QStringLiteral("--timeout-ms"), QStringLiteral("500")});
        QCOMPARE(r.code, 1);
        // Tells a refusal from a timeout, which would also be a failed ping.
        QVERIFY2(r.err.contains(QStringLiteral("refused")), qPrintable(r.err));

        // 70000 is above 65535, the highest TCP port, so this is a usage error with code 2 and not
        // a failed connection with code 1.
        QCOMPARE(tool({QStringLiteral("tcp-ping"), QStringLiteral("127.0.0.1"), QStringLiteral("70000")}).code, 2);
    }

    // The .test domain is reserved and has no public addresses, so the request can arrive only if
    // --resolve-ip supplies the address. The server lives in this process and answers from the
    // event loop that tool() keeps turning while it waits.
    void httpThroughThePinnedAddress()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QByteArray seen;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *s = server.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s, &seen] {
                seen += s->readAll();
                // A request may arrive in several reads, so the bytes gather in seen until the
                // blank line that ends the headers. Only then is the reply sent.
                if (seen.contains("\r\n\r\n")) {
                    // Content-Length is 7 for the seven letters of "created". The unusual 201
                    // shows that the tool reports the server's own status and not a fixed 200.
                    s->write("HTTP/1.1 201 Created\r\nContent-Length: 7\r\nConnection: close\r\n\r\ncreated");
                    // Pending data is still sent before the socket closes, so the reply is not cut
                    // off.
                    s->disconnectFromHost();
                }
            });
        });
        const Run r = tool({QStringLiteral("http"), QStringLiteral("http://panel.vexil.test:%1/api/v1/ping").arg(server.serverPort()),
                            QStringLiteral("--method"), QStringLiteral("POST"), QStringLiteral("--header"), QStringLiteral("X-Trace: 1"),
                            QStringLiteral("--body"), QStringLiteral("a=b"), QStringLiteral("--resolve-ip"), QStringLiteral("127.0.0.1")});
        QCOMPARE(r.code, 0);
        const auto json = nlohmann::ordered_json::parse(r.out.toStdString());
        QCOMPARE(json.at("status").get<int>(), 201);
        QCOMPARE(QString::fromStdString(json.at("body").get<std::string>()), QStringLiteral("created"));
        QVERIFY(seen.startsWith("POST /api/v1/ping HTTP/1.1\r\n"));
        QVERIFY(seen.contains("\r\nX-Trace: 1\r\n"));
        // The Host header keeps the name and port from the URL although the connection went to
        // 127.0.0.1. A server that picks its site by name depends on this.
        QVERIFY(seen.contains(QStringLiteral("\r\nHost: panel.vexil.test:%1\r\n").arg(server.serverPort()).toUtf8()));

        const Run bad = tool({QStringLiteral("http"), QStringLiteral("http://panel.vexil.test/"), QStringLiteral("--resolve-ip"), QStringLiteral("1.2.3.4:80")});
        QCOMPARE(bad.code, 1);
        QCOMPARE(bad.err.trimmed(), QStringLiteral("connect_failed: invalid resolve_ip 1.2.3.4:80: invalid IP address syntax"));
    }

    // Starts a simulator of its own, as the one from initTestCase has already been stopped. The
    // steps build on each other: the login yields the token that the subscription call then sends.
    void panelCallsAgainstTheSimulator()
    {
        QProcess sim;
        sim.start(QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + QStringLiteral("/panel-sim"), {QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(sim.waitForReadyRead(15000));
        const QString base = QString::fromUtf8(sim.readLine()).trimmed().section(QStringLiteral(" at "), 1);
        // Appended to each call that has to reach the panel. The unknown call at the end goes
        // without it, as its name alone is enough to refuse it.
        const QStringList where = {QStringLiteral("--base-url"), base, QStringLiteral("--endpoint-docs"), base + QStringLiteral("/endpoints/primary.json")};

        // Never on the command line, where process listings show it.
        Run r = tool(QStringList{QStringLiteral("panel"), QStringLiteral("login"), QStringLiteral("--email"), QStringLiteral("demo@example.com"),
                                 QStringLiteral("--password"), QStringLiteral("demo-password")} + where);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("VEXIL_PASSWORD")), qPrintable(r.err));
        // On standard input, as a script pipes it.
        r = tool(QStringList{QStringLiteral("panel"), QStringLiteral("login"), QStringLiteral("--email"), QStringLiteral("demo@example.com")} + where,
                 "demo-password\n");
        QCOMPARE(r.code, 0);
        const auto signedIn = nlohmann::ordered_json::parse(r.out.toStdString());
        const QString token = QString::fromStdString(signedIn.at("token").get<std::string>());
        QVERIFY(!token.isEmpty());

        // Here the token goes in on standard input, while initTestCase passes one in VEXIL_TOKEN,
        // so between them both ways in are covered.
        r = tool(QStringList{QStringLiteral("panel"), QStringLiteral("fetchClientSubscribe")} + where, token.toUtf8() + '\n');
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.trimmed().startsWith(u'{')); // the body as the panel sent it

        QProcessEnvironment refused = QProcessEnvironment::systemEnvironment();
        refused.insert(QStringLiteral("VEXIL_AUTH"), QStringLiteral("Bearer nope"));
        r = tool(QStringList{QStringLiteral("panel"), QStringLiteral("getUserInfo")} + where, {}, refused);
        QCOMPARE(r.code, 1);
        // Text may stand before the JSON on standard error. section() drops everything through the
        // first brace and prepend() puts that brace back: "failed: {"httpCode":403}" becomes
        // "{"httpCode":403}". Later braces survive, since the section runs to the end.
        const auto error = nlohmann::ordered_json::parse(r.err.section(u'{', 1).prepend(u'{').toStdString());
        // The panel's own status has to reach the caller inside the error, as the exit code 1 says
        // only that the call failed.
        QCOMPARE(error.at("httpCode").get<int>(), 403);

        QCOMPARE(tool({QStringLiteral("panel"), QStringLiteral("noSuchCall")}).code, 2);
        sim.terminate();
        sim.waitForFinished(5000);
    }

    // Nothing the account signs in with is taken where every user's process
    // listing shows it, and the refusal says where it goes instead.
    void secretsAreNeverArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("variables"); // NAME=VALUE set for the run
        QTest::addColumn<QString>("message");

        // The ending shared by the connect messages. The panel rows spell theirs out, because
        // there standard input needs no extra option.
        const QString viaStdin = QStringLiteral("(or on standard input with --account-stdin)");
        QTest::newRow("connect --auth") << QStringList{QStringLiteral("connect"), QStringLiteral("--auth"), QStringLiteral("Bearer 1|s3cret")}
                                        << QStringList() << QStringLiteral("pass it in VEXIL_AUTH ") + viaStdin;
        QTest::newRow("connect --token") << QStringList{QStringLiteral("connect"), QStringLiteral("--line"), QStringLiteral("日本 02"),
                                                        QStringLiteral("--token"), QStringLiteral("vx+s3cret")}
                                         << QStringList() << QStringLiteral("pass it in VEXIL_TOKEN ") + viaStdin;
        QTest::newRow("connect --auth last, no value") << QStringList{QStringLiteral("connect"), QStringLiteral("--auth")}
                                                       << QStringList() << QStringLiteral("pass it in VEXIL_AUTH");
        // One of the two variables is set and the other is not. The message names both, so that
        // the user sees what a complete account takes.
        QTest::newRow("connect half an account") << QStringList{QStringLiteral("connect")}
                                                 << QStringList{QStringLiteral("VEXIL_AUTH=Bearer 1|s3cret")}
                                                 << QStringLiteral("VEXIL_AUTH and VEXIL_TOKEN ") + viaStdin;
        QTest::newRow("panel --auth") << QStringList{QStringLiteral("panel"), QStringLiteral("getUserInfo"), QStringLiteral("--auth"),
                                                     QStringLiteral("Bearer 1|s3cret")}
                                      << QStringList() << QStringLiteral("pass it in VEXIL_AUTH (or on standard input)");
        QTest::newRow("panel --token") << QStringList{QStringLiteral("panel"), QStringLiteral("fetchClientSubscribe"), QStringLiteral("--token"),
                                                      QStringLiteral("vx+s3cret")}
                                       << QStringList() << QStringLiteral("pass it in VEXIL_TOKEN (or on standard input)");
        QTest::newRow("panel --new-password") << QStringList{QStringLiteral("panel"), QStringLiteral("changePassword"),
                                                             QStringLiteral("--new-password"), QStringLiteral("s3cret")}
                                              << QStringList() << QStringLiteral("pass it in VEXIL_NEW_PASSWORD");
        // No secret is given in any way, so this row checks the hint for a missing one and not the
        // refusal of an argument.
        QTest::newRow("panel call without its auth") << QStringList{QStringLiteral("panel"), QStringLiteral("getUserInfo")}
                                                     << QStringList() << QStringLiteral("pass it in VEXIL_AUTH or on standard input");
    }

    void secretsAreNeverArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, variables);
        QFETCH(QString, message);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Credentials in the environment of whoever runs the tests would change the outcome, so
        // all five are removed first. The row's own variables go in afterwards; the other way
        // round they would be removed as well.
        for (const char *v : {"VEXIL_AUTH", "VEXIL_TOKEN", "VEXIL_PASSWORD", "VEXIL_OLD_PASSWORD", "VEXIL_NEW_PASSWORD"}) {
            env.remove(QString::fromLatin1(v));
        }
        for (const QString &v : variables) {
            // Splits at the first equals sign only: the name is what stands before it, and any
            // further equals sign stays part of the value.
            env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
        }
        // Nothing listens at this panel: a run that went on would fail otherwise, never with 2.
        const Run r = tool(args + QStringList{QStringLiteral("--base-url"), QStringLiteral("http://127.0.0.1:9"),
                                              QStringLiteral("--endpoint-docs"), QStringLiteral("http://127.0.0.1:9/e.json")},
                           {}, env);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // Every secret in the rows contains s3cret, so this one search shows that the refusal does
        // not repeat what the user typed. Error output often ends up in logs.
        QVERIFY2(!r.err.contains(QStringLiteral("s3cret")), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
    }

    // Follows the options into the result: the picked line becomes the selector's default, and the
    // direct domain and address become routing rules.
    void buildConfigForALine()
    {
        const Run r = buildConfig({QStringLiteral("--subscription"), m_body, QStringLiteral("--line-json"), lineJson("🇯🇵 日本 02", "vmess"),
                                   QStringLiteral("--direct-domain"), QStringLiteral("bypass.example"),
                                   QStringLiteral("--direct-ip"), QStringLiteral("203.0.113.7")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // With exceptions off, bad JSON gives a discarded value that is not an object. The next
        // check then fails with the first 200 characters of the output, instead of the parser
        // throwing out of the test.
        const auto config = nlohmann::ordered_json::parse(r.out.toStdString(), nullptr, false);
        QVERIFY2(config.is_object(), qPrintable(r.out.left(200)));

        const auto *selector = byTag(config.at("outbounds"), "proxy-selector");
        QVERIFY(selector);
        QVERIFY(selector->at("type") == "selector");
        QCOMPARE(QString::fromStdString(selector->at("default").get<std::string>()), QStringLiteral("🇯🇵 日本 02"));
        // Traffic that matches no rule goes to the selector, and so through the picked line.
        QVERIFY(config.at("route").at("final") == "proxy-selector");

        // Two flags, because the domain and the address may stand in separate rules, in any order
        // and among other direct rules.
        bool domain = false;
        bool ip = false;
        for (const auto &rule : config.at("route").at("rules")) {
            if (rule.value("outbound", "") != "direct") continue;
            domain = domain || rule.value("domain", nlohmann::ordered_json()) == nlohmann::ordered_json::array({"bypass.example"});
            ip = ip || rule.value("ip_cidr", nlohmann::ordered_json()) == nlohmann::ordered_json::array({"203.0.113.7/32"});
        }
        QVERIFY2(domain && ip, qPrintable(QString::fromStdString(config.at("route").at("rules").dump())));
    }

    void buildConfigPlatforms_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("controller");
        QTest::addColumn<QString>("tunInterface"); // empty: the platform names none

        // Of the three rows, only macOS with TUN expects port 9091. The last row shows that macOS
        // without TUN stays on 9090, so neither the platform nor TUN alone decides it.
        QTest::newRow("macos tun") << QStringList{QStringLiteral("--platform"), QStringLiteral("macos"), QStringLiteral("--tun")}
                                   << QStringLiteral("127.0.0.1:9091") << QString();
        QTest::newRow("windows tun") << QStringList{QStringLiteral("--platform"), QStringLiteral("windows"), QStringLiteral("--tun")}
                                     << QStringLiteral("127.0.0.1:9090") << QStringLiteral("VEXIL-TUN");
        QTest::newRow("macos proxy") << QStringList{QStringLiteral("--platform"), QStringLiteral("macos")}
                                     << QStringLiteral("127.0.0.1:9090") << QString();
    }

    void buildConfigPlatforms()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, controller);
        QFETCH(QString, tunInterface);
        const Run r = buildConfig(QStringList{QStringLiteral("--subscription"), m_body, QStringLiteral("--line-json"),
                                              lineJson("🇭🇰 香港 01", "vless")} + options);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const auto config = nlohmann::ordered_json::parse(r.out.toStdString());
        QCOMPARE(QString::fromStdString(config.at("experimental").at("clash_api").at("external_controller").get<std::string>()), controller);
        const auto *tun = byTag(config.at("inbounds"), "tun-in");
        // The TUN inbound must be there exactly when --tun was given; one that appears unasked in
        // proxy mode fails too.
        QCOMPARE(tun != nullptr, options.contains(QStringLiteral("--tun")));
        if (tun) {
            // A missing interface_name reads as empty text here, so leaving the key out satisfies
            // a row that expects no name.
            QCOMPARE(QString::fromStdString(tun->value("interface_name", "")), tunInterface);
        }
    }

    // The release the tool builds for: the engine beside it, asked as the host
    // asks, unless one is named. Another line carries a dial field 1.13 added,
    // which a 1.12 build must leave out.
    void buildConfigForTheEngine_data()
    {
        QTest::addColumn<QString>("standin"); // the release the engine beside the tool plays
        QTest::addColumn<QStringList>("options");
        // Whether the other line's outbound is still in the result. For 1.12 the whole outbound is
        // expected to go, not just the field that release does not know.
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("note");

        QTest::newRow("1.13 engine") << QStringLiteral("1.13") << QStringList() << true
                                     << QStringLiteral("building for sing-box 1.13.2 at ");
        QTest::newRow("1.12 engine") << QStringLiteral("1.12") << QStringList() << false
                                     << QStringLiteral("building for sing-box 1.12.12 at ");
        QTest::newRow("1.14 engine") << QStringLiteral("1.14") << QStringList() << true
                                     << QStringLiteral("building for sing-box 1.14.0 at ");
        // The engine beside the tool plays 1.12, which would drop the line. It is kept, so the
        // release named by --engine wins.
        QTest::newRow("a named release over the engine's")
            << QStringLiteral("1.12") << QStringList{QStringLiteral("--engine"), QStringLiteral("1.13")} << true << QString();
        // The patch number does not matter here: 1.12.4 is built as 1.12, and the line is dropped
        // although the engine plays 1.13.
        QTest::newRow("a named full release")
            << QStringLiteral("1.13") << QStringList{QStringLiteral("--engine"), QStringLiteral("1.12.4")} << false << QString();
        // A release that is too new is not refused. The build falls back to 1.14, which is past
        // 1.13, so the line stays.
        QTest::newRow("a minor newer than the builder knows")
            << QStringLiteral("1.13") << QStringList{QStringLiteral("--engine"), QStringLiteral("1.15")} << true
            << QStringLiteral("sing-box 1.15 is newer than 1.14, the newest release this build knows; writing for 1.14");
        // The stand-in refuses to play 1.11, so the engine tells no release.
        QTest::newRow("an engine that tells no release") << QStringLiteral("1.11") << QStringList() << false
                                                         << QStringLiteral("tells its release; building for 1.12");
    }
    void buildConfigForTheEngine()
    {
        QFETCH(QString, standin);
        QFETCH(QStringList, options);
        QFETCH(bool, kept);
        QFETCH(QString, note);
        QFile source(m_body);
        QVERIFY(source.open(QIODevice::ReadOnly));
        auto document = nlohmann::ordered_json::parse(source.readAll().toStdString());
        // Guards the test against a change in the demo data. If no outbound had this tag, the rows
        // that expect the line to be gone would pass without testing anything.
        bool marked = false;
        for (auto &outbound : document.at("outbounds")) {
            if (outbound.value("tag", "") == "🇯🇵 日本 02") {
                outbound["tcp_keep_alive"] = "30s";
                marked = true;
            }
        }
        QVERIFY(marked);
        // The edited document goes to a file of its own, so the subscription at m_body stays as
        // the other tests expect it.
        const QString body = writeFile(QStringLiteral("keep-alive.json"), QByteArray::fromStdString(document.dump()));
        QVERIFY(!body.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VEXIL_STANDIN_VERSION"), standin);

        // The picked line is not the marked one. Dropping an outbound the user did not choose must
        // still leave a build that succeeds with code 0.
        const Run r = tool(QStringList{QStringLiteral("build-config"), QStringLiteral("--subscription"), body,
                                       QStringLiteral("--line-json"), lineJson("🇭🇰 香港 01", "vless")}
                               + options,
                           {}, env);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains(note), qPrintable(r.err));
        const auto config = nlohmann::ordered_json::parse(r.out.toStdString());
        const auto *other = byTag(config.at("outbounds"), "🇯🇵 日本 02");
        QCOMPARE(other != nullptr, kept);
        if (other) {
            // A line that is kept must still carry the field unchanged; passing the outbound on
            // without it would be a silent loss.
            QVERIFY(other->at("tcp_keep_alive") == "30s");
        }
    }

    // Rows with code 1 got past option parsing and failed on the line or the source. Rows with
    // code 2 were refused for the options themselves.
    void buildConfigRefusals_data()
    {
        QTest::addColumn<QStringList>("options"); // "BODY" stands for the demo subscription's file
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        const QString hk = lineJson("🇭🇰 香港 01", "vless");
        // The option is present with an empty value, hence code 1. The "no line" row leaves the
        // option out altogether and gets 2.
        QTest::newRow("empty line") << QStringList{QStringLiteral("--subscription"), QStringLiteral("BODY"), QStringLiteral("--line-json"), QString()}
                                    << 1 << QStringLiteral("请先选择线路");
        QTest::newRow("line not json") << QStringList{QStringLiteral("--subscription"), QStringLiteral("BODY"), QStringLiteral("--line-json"), QStringLiteral("{\"name\":")}
                                       << 1 << QStringLiteral("请先选择线路");
        QTest::newRow("line without name") << QStringList{QStringLiteral("--subscription"), QStringLiteral("BODY"), QStringLiteral("--line-json"), QStringLiteral("{\"id\":3}")}
                                           << 1 << QStringLiteral("请先选择线路");
        QTest::newRow("source not json") << QStringList{QStringLiteral("--subscription"), QStringLiteral("broken.json"), QStringLiteral("--line-json"), hk}
                                         << 1 << QStringLiteral("订阅正文不是有效的 JSON");
        // Once %20 is decoded the link is called 香港 01, without a flag, yet the message uses the
        // name of the picked line, flag included. The unsupported transport comes from type=kcp in
        // that link.
        QTest::newRow("share link the engine cannot run")
            << QStringList{QStringLiteral("--subscription"), QStringLiteral("uris.txt"), QStringLiteral("--line-json"), hk}
            << 1 << QStringLiteral("线路「🇭🇰 香港 01」的分享链接无法使用：vless: unsupported transport kcp");
        QTest::newRow("unreadable file") << QStringList{QStringLiteral("--subscription"), QStringLiteral("missing.json"), QStringLiteral("--line-json"), hk}
                                         << 1 << QStringLiteral("cannot read");
        QTest::newRow("no line") << QStringList{QStringLiteral("--subscription"), QStringLiteral("BODY")}
                                 << 2 << QStringLiteral("--line-json JSON is required");
        QTest::newRow("old positional form") << QStringList{QStringLiteral("BODY"), QStringLiteral("🇭🇰 香港 01")}
                                             << 2 << QStringLiteral("unknown option");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--subscription"), QStringLiteral("BODY"), QStringLiteral("--line-json"), hk, QStringLiteral("--mac")}
                                        << 2 << QStringLiteral("unknown option: --mac");
        QTest::newRow("bad platform") << QStringList{QStringLiteral("--subscription"), QStringLiteral("BODY"), QStringLiteral("--line-json"), hk, QStringLiteral("--platform"), QStringLiteral("linux")}
                                      << 2 << QStringLiteral("--platform is one of macos, windows, other");
        // A release named by hand that is too old is refused. An engine that tells no release, as
        // in the last row of buildConfigForTheEngine_data, is answered with a build for 1.12
        // instead.
        QTest::newRow("engine too old") << QStringList{QStringLiteral("--subscription"), QStringLiteral("BODY"), QStringLiteral("--line-json"), hk, QStringLiteral("--engine"), QStringLiteral("1.11")}
                                        << 2 << QStringLiteral("--engine: sing-box 版本 1.11 不受支持");
        QTest::newRow("engine not a release") << QStringList{QStringLiteral("--subscription"), QStringLiteral("BODY"), QStringLiteral("--line-json"), hk, QStringLiteral("--engine"), QStringLiteral("1.13-next")}
                                              << 2 << QStringLiteral("--engine is a release such as 1.13 or 1.13.2: 1.13-next");
        QTest::newRow("value missing") << QStringList{QStringLiteral("--subscription"), QStringLiteral("BODY"), QStringLiteral("--line-json"), hk, QStringLiteral("--direct-ip")}
                                       << 2 << QStringLiteral("--direct-ip needs a value");
    }

    void buildConfigRefusals()
    {
        QFETCH(QStringList, options);
        QFETCH(int, code);
        QFETCH(QString, message);
        // Both files are written again for every row, which does no harm as writeFile truncates.
        // No test writes missing.json, so its row meets a file that is not there.
        QVERIFY(!writeFile(QStringLiteral("broken.json"), "{\"outbounds\": [").isEmpty());
        QVERIFY(!writeFile(QStringLiteral("uris.txt"), "vless://id@127.0.0.1:1?security=tls&type=kcp#香港%2001\ntrojan://pw@127.0.0.1:2#日本\n").isEmpty());
        // QFETCH gives this function its own copy of the list, so it can be edited in place
        // without touching the stored row.
        for (QString &option : options) {
            if (option == QLatin1StringView("BODY")) {
                option = m_body;
            } else if (option.endsWith(QLatin1StringView(".json")) || option.endsWith(QLatin1StringView(".txt"))) {
                // Names ending in .json or .txt become paths in the temporary directory. The other
                // options, such as the line's JSON or a release like 1.11, do not end that way and
                // pass through unchanged.
                option = m_dir.filePath(option);
            }
        }
        const Run r = buildConfig(options);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // A refusal prints nothing on standard output, so a script that redirects it to a file
        // does not end up with part of a configuration.
        QVERIFY(r.out.isEmpty());
    }
};

// Sets up a QCoreApplication, which supplies the event loop that the sockets and qWaitFor need,
// and requires no display.
QTEST_GUILESS_MAIN(TestVexilTool)
#include "tst_vexil_tool.moc"
