// Builds the engine configuration for one line of a subscription body, as a
// connect would: "what would the client run for this line?". The line comes as
// the same Line JSON the client stores, so a line copied out of a user's
// settings reproduces their configuration exactly.

#include "build_config_command.h"

#include "connection/config_builder.h"
#include "connection/controller_api.h"
#include "connection/line.h"
#include "connection/subscription.h"
#include "panel/panel_errors.h"
#include "vexil/build_settings.h"

#include <QFile>

#include <cstdio>
#include <exception>
#include <optional>

namespace {

const char *const kUsage =
    "usage: vexil-tool build-config --subscription FILE --line-json JSON [--global] [--tun]\n"
    "           [--platform macos|windows|other] [--direct-domain D]... [--direct-ip IP]...\n";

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
                                              QStringLiteral("--direct-ip")};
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
    return {};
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
    try {
        connection::BuildInputs in;
        // The same road as a connect: it turns away a missing or unusable line
        // with the words the client shows for it.
        connection::PreparedSource prepared = connection::prepareSource(body, *request.lineJson);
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
