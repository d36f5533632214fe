// Builds the engine configuration for one line of a subscription body, as a
// connect would: "what would the client run for this line?". The line comes as
// the same Line JSON the client stores, so a line copied out of a user's
// settings reproduces their configuration exactly.

#include "build_config_command.h"

#include "connection/config_builder.h"
#include "connection/controller_api.h"
#include "connection/line.h"
#include "connection/subscription.h"
#include "engine/engine_version.h"
#include "panel/panel_errors.h"
#include "platform/program_layout.h"
#include "vexil/build_settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

const char *const kUsage =
    "usage: vexil-tool build-config --subscription FILE --line-json JSON [--global] [--tun]\n"
    "           [--platform macos|windows|other] [--direct-domain D]... [--direct-ip IP]...\n"
    "           [--engine 1.N]   (default: the release of the sing-box beside this tool)\n";

int usageError(const QString &why)
{
    if (!why.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
    }
    std::fputs(kUsage, stderr);
    return 2;
}

void printText(FILE *out, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fputc('\n', out);
}

QString buildOwnPlatform()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("macos");
#else
    return QStringLiteral("other");
#endif
}

struct Request {
    QString subscriptionFile;
    std::optional<QString> lineJson; // present but empty is the user's "no line chosen"
    bool globalMode = false;
    bool tunMode = false;
    QString platform = buildOwnPlatform();
    QStringList directDomains;
    QStringList directIps;
    QString engine; // "1.13" or "1.13.2"; empty: ask the engine the host would start
};

// Returns the reason when the arguments do not form a request.
QString parse(const QStringList &args, Request &request)
{
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString name = args.at(i);
        if (name == QLatin1StringView("--global")) {
            request.globalMode = true;
            continue;
        }
        if (name == QLatin1StringView("--tun")) {
            request.tunMode = true;
            continue;
        }
        static const QStringList withValue = {QStringLiteral("--subscription"), QStringLiteral("--line-json"),
                                              QStringLiteral("--platform"), QStringLiteral("--direct-domain"),
                                              QStringLiteral("--direct-ip"), QStringLiteral("--engine")};
        if (!withValue.contains(name)) {
            return QStringLiteral("unknown option: ") + name;
        }
        if (i + 1 >= args.size()) {
            return name + QStringLiteral(" needs a value");
        }
        const QString value = args.at(++i);
        if (name == QLatin1StringView("--subscription")) {
            request.subscriptionFile = value;
        } else if (name == QLatin1StringView("--line-json")) {
            request.lineJson = value;
        } else if (name == QLatin1StringView("--platform")) {
            request.platform = value;
        } else if (name == QLatin1StringView("--engine")) {
            request.engine = value;
        } else if (name == QLatin1StringView("--direct-domain")) {
            request.directDomains << value;
        } else {
            request.directIps << value;
        }
    }
    if (request.subscriptionFile.isEmpty()) {
        return QStringLiteral("--subscription FILE is required");
    }
    if (!request.lineJson) {
        return QStringLiteral("--line-json JSON is required");
    }
    static const QStringList platforms = {QStringLiteral("macos"), QStringLiteral("windows"), QStringLiteral("other")};
    if (!platforms.contains(request.platform)) {
        return QStringLiteral("--platform is one of macos, windows, other: ") + request.platform;
    }
    if (!request.engine.isEmpty()) {
        static const QRegularExpression release(QStringLiteral("^\\d+\\.\\d+(?:\\.\\d+)?$"));
        const auto named = vexil::engine::parseEngineVersion("sing-box version " + request.engine.toUtf8());
        if (!named || !release.match(request.engine).hasMatch()) {
            return QStringLiteral("--engine is a release such as 1.13 or 1.13.2: ") + request.engine;
        }
        if (const QString refused = vexil::engine::unsupportedEngineText(named); !refused.isEmpty()) {
            return QStringLiteral("--engine: ") + refused;
        }
    }
    return {};
}

// The minor release to build for: the one named, else the one of the engine
// the host would start, asked as its supervisor asks, or 1.12 as the client
// assumes when it cannot tell. An engine the host refuses gets no build.
std::optional<int> targetMinor(const Request &request)
{
    using namespace vexil;
    if (!request.engine.isEmpty()) {
        return engine::parseEngineVersion("sing-box version " + request.engine.toUtf8())->minor;
    }
    const QString binary = platform::programLayout(QCoreApplication::applicationDirPath()).enginePath();
    const std::optional<engine::EngineRelease> release = QCoro::waitFor(engine::engineReleaseOf(binary));
    if (!release) {
        printText(stderr, QStringLiteral("no sing-box at %1 tells its release; building for 1.12").arg(binary));
        return 12;
    }
    if (const QString refused = engine::unsupportedEngineText(release); !refused.isEmpty()) {
        printText(stderr, refused);
        return std::nullopt;
    }
    printText(stderr, QStringLiteral("building for sing-box %1 at %2").arg(release->text, binary));
    return release->minor;
}

} // namespace

int runBuildConfigCommand(const QStringList &args)
{
    using namespace vexil;
    Request request;
    if (const QString why = parse(args, request); !why.isEmpty()) {
        return usageError(why);
    }
    QFile file(request.subscriptionFile);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(request.subscriptionFile), qPrintable(file.errorString()));
        return 1;
    }
    const QString body = QString::fromUtf8(file.readAll());
    const std::optional<int> minor = targetMinor(request);
    if (!minor) {
        return 1;
    }
    try {
        connection::BuildInputs in;
        // The same road as a connect: it turns away a missing or unusable line
        // with the words the client shows for it.
        connection::PreparedSource prepared = connection::prepareSource(body, *request.lineJson, *minor);
        in.selectorTag = prepared.selectorTag;
        in.globalMode = request.globalMode;
        in.tunMode = request.tunMode;
        in.directDomains = request.directDomains;
        in.directIps = request.directIps;
        in.isMac = request.platform == QLatin1StringView("macos");
        in.remoteDnsTlsName = build::kRemoteDnsTlsName;
        in.controllerSecret = connection::newControllerSecret();
        printText(stdout, connection::buildConfiguration(std::move(prepared.document), in));
        return 0;
    } catch (const panel::PlainError &e) {
        printText(stderr, e.message());
    } catch (const std::exception &e) {
        printText(stderr, QString::fromUtf8(e.what()));
    }
    return 1;
}
