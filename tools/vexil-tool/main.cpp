// vexil-tool: support diagnostics that go through the program's own host code.
//
//   vexil-tool http URL [--method M] [--header 'Name: value']... [--body TEXT] [--resolve-ip IP]
//   vexil-tool tcp-ping HOST PORT [--timeout-ms N]
//   vexil-tool build-config --subscription FILE --line-json JSON [--global] [--tun]
//       [--platform macos|windows|other] [--direct-domain D]... [--direct-ip IP]... [--engine 1.N]
//   vexil-tool panel CALL [--ARG VALUE]... [--base-url URL] [--endpoint-docs URLS]
//   vexil-tool account [--base-url URL] [--endpoint-docs URLS]
//   vexil-tool connect [--line NAME] [--global] [--tun] [--account-stdin] [--base-url URL] [--endpoint-docs URLS]
//       [--platform macos|windows|other] [--system-tools DIR]
//   vexil-tool repair-network [--platform macos|windows|other] [--system-tools DIR]
//   vexil-tool rule-set compile SOURCE.json OUTPUT.srs | check FILE.srs

#include "build_config_command.h"
#include "connect_command.h"
#include "http/passport_http.h"
#include "latency/tcp_ping.h"
#include "panel_command.h"
#include "rule_set_command.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

int usage()
{
    std::fputs("usage:\n"
               "  vexil-tool http URL [--method M] [--header 'Name: value']... [--body TEXT] [--resolve-ip IP]\n"
               "  vexil-tool tcp-ping HOST PORT [--timeout-ms N]\n"
               "  vexil-tool build-config --subscription FILE --line-json JSON [--global] [--tun]\n"
               "      [--platform macos|windows|other] [--direct-domain D]... [--direct-ip IP]... [--engine 1.N]\n"
               "  vexil-tool panel CALL [--ARG VALUE]... [--base-url URL] [--endpoint-docs URLS]\n"
               "  vexil-tool account [--base-url URL] [--endpoint-docs URLS]\n"
               "  vexil-tool connect [--line NAME] [--global] [--tun] [--account-stdin] [--base-url URL]\n"
               "      [--endpoint-docs URLS] [--platform macos|windows|other] [--system-tools DIR]\n"
               "  vexil-tool repair-network [--platform macos|windows|other] [--system-tools DIR]\n"
               "  vexil-tool rule-set compile SOURCE.json OUTPUT.srs\n"
               "  vexil-tool rule-set check FILE.srs\n"
               "secrets are never arguments, which every process listing shows: the authorization value comes in\n"
               "VEXIL_AUTH, the client token in VEXIL_TOKEN, passwords in VEXIL_PASSWORD (VEXIL_OLD_PASSWORD,\n"
               "VEXIL_NEW_PASSWORD); those unset are read from standard input, one a line, in that order\n"
               "(connect reads them there only with --account-stdin)\n",
               stderr);
    return 2;
}

// Writes UTF-8 whatever the locale is. The explicit length means the text is never read as a
// format string or cut at an embedded zero byte.
void printLine(FILE *out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fputc('\n', out);
}

// Options after the positional arguments: "--name value" pairs, some repeatable.
bool takeOptions(const QStringList &args, int from, const QStringList &known, QMultiHash<QString, QString> &options)
{
    // Walks name and value in steps of two. For "http URL --method POST" from is 3, so index 3 is
    // the name, 4 the value, and the loop ends at 5. A value is taken as it stands, even if it
    // begins with "--".
    for (int i = from; i < args.size(); i += 2) {
        const QString name = args.at(i);
        if (!known.contains(name) || i + 1 >= args.size()) {
            std::fprintf(stderr, "unknown or incomplete option: %s\n", qPrintable(name));
            return false;
        }
        // The multi-hash keeps each repeat. A later value() gives the newest one, so for
        // single-valued options the last on the command line wins, and values() gives them all.
        options.insert(name, args.at(i + 1));
    }
    return true;
}

int http(const QStringList &args)
{
    // args still holds the program name at 0 and the command at 1, so the URL is at 2 and options
    // begin at 3.
    if (args.size() < 3) {
        return usage();
    }
    QMultiHash<QString, QString> options;
    if (!takeOptions(args, 3, {"--method", "--header", "--body", "--resolve-ip"}, options)) {
        return usage();
    }
    vexil::http::HttpRequest request;
    request.url = args.at(2);
    request.method = options.value(QStringLiteral("--method"), QStringLiteral("GET"));
    const QStringList headers = options.values(QStringLiteral("--header"));
    // Walking the list backwards puts the headers into the request in the order they were typed.
    for (auto it = headers.crbegin(); it != headers.crend(); ++it) { // values() is newest first
        // Only the first colon splits, so "X-A: b:c" gives the name "X-A" and the value "b:c". The
        // test below refuses both a missing colon (-1) and an empty name (0).
        const qsizetype colon = it->indexOf(u':');
        if (colon <= 0) {
            std::fprintf(stderr, "a header is 'Name: value': %s\n", qPrintable(*it));
            return 2;
        }
        request.headers.append({it->left(colon).trimmed(), it->mid(colon + 1).trimmed()});
    }
    // Assigned only when the option was given: without it the request keeps its default, while an
    // empty --body is still set explicitly.
    if (options.contains(QStringLiteral("--body"))) {
        request.body = options.value(QStringLiteral("--body"));
    }
    if (options.contains(QStringLiteral("--resolve-ip"))) {
        request.resolveIp = options.value(QStringLiteral("--resolve-ip"));
    }
    const auto response = vexil::http::PassportHttp().perform(request);
    if (!response) {
        printLine(stderr, response.error());
        return 1;
    }
    printLine(stdout, QString::fromStdString(response->toJson().dump(2)));
    return 0;
}

int tcpPing(const QStringList &args)
{
    if (args.size() < 4) {
        return usage();
    }
    QMultiHash<QString, QString> options;
    if (!takeOptions(args, 4, {"--timeout-ms"}, options)) {
        return usage();
    }
    bool portOk = false;
    const uint port = args.at(3).toUInt(&portOk);
    // Starts true because the default of 5000 is not parsed; only a given --timeout-ms can turn it
    // false.
    bool timeoutOk = true;
    const quint64 timeout = options.contains(QStringLiteral("--timeout-ms"))
        ? options.value(QStringLiteral("--timeout-ms")).toULongLong(&timeoutOk)
        : 5000;
    // The range is tested before the cast to quint16 below, which would turn 65536 into 0. portOk
    // is needed as well, since text that is no number also parses to 0.
    if (!portOk || port > 65535 || !timeoutOk) {
        std::fputs("PORT must be 0-65535 and --timeout-ms a non-negative number\n", stderr);
        return 2;
    }
    const auto ms = vexil::latency::tcpPingBlocking(args.at(2), quint16(port), timeout);
    if (!ms) {
        printLine(stderr, ms.error());
        return 1;
    }
    printLine(stdout, QString::number(*ms));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString command = args.value(1);
    if (command == QLatin1StringView("http")) {
        return http(args);
    }
    if (command == QLatin1StringView("tcp-ping")) {
        return tcpPing(args);
    }
    if (command == QLatin1StringView("build-config")) {
        return runBuildConfigCommand(args);
    }
    if (command == QLatin1StringView("panel")) {
        return runPanelCommand(args);
    }
    if (command == QLatin1StringView("account")) {
        // The account view is run as the panel calls are, with the same options.
        QStringList asPanel = args;
        asPanel.insert(2, QStringLiteral("account"));
        asPanel[1] = QStringLiteral("panel");
        return runPanelCommand(asPanel);
    }
    if (command == QLatin1StringView("connect")) {
        return runConnectCommand(args);
    }
    if (command == QLatin1StringView("repair-network")) {
        return runRepairNetworkCommand(args);
    }
    if (command == QLatin1StringView("rule-set")) {
        std::vector<std::string> words;
        for (const QString &arg : args.mid(2)) {
            words.push_back(arg.toStdString());
        }
        return runRuleSetCommand("vexil-tool rule-set", words);
    }
    return usage();
}
