#include "system_proxy.h"

#include "logging/logger.h"
#include "platform/process_runner.h"

#include <QtConcurrent>

#include <QCoroFuture>

namespace vexil::sysproxy {

using logging::kTargetSysproxy;

namespace {

const QStringList kBypass = {QStringLiteral("127.0.0.1"),      QStringLiteral("localhost"),
                             QStringLiteral("10.0.0.0/8"),     QStringLiteral("172.16.0.0/12"),
                             QStringLiteral("192.168.0.0/16"), QStringLiteral("*.local")};

} // namespace

QStringList parseServiceListing(const QByteArray &output)
{
    QStringList lines = QString::fromUtf8(output).split(u'\n');
    QStringList services;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString name = lines.at(i).trimmed(); // also drops a carriage return
        if (!name.isEmpty() && !name.startsWith(u'*')) {
            services << name;
        }
    }
    return services;
}

SystemProxy::SystemProxy(platform::SystemTools tools) : m_tools(std::move(tools)) {}

bool SystemProxy::enabledByUs() const
{
    QMutexLocker lock(&m_mutex);
    return m_enabled;
}

Status SystemProxy::runTool(const QStringList &args) const
{
    const platform::ProcessResult run = platform::runProcess(m_tools.networksetup, args);
    if (!run.started) {
        return Status::failure(run.startError);
    }
    if (!run.succeeded()) {
        return Status::failure(QString::fromUtf8(run.err).trimmed());
    }
    return success();
}

Result<QStringList> SystemProxy::listServices() const
{
    const platform::ProcessResult run =
        platform::runProcess(m_tools.networksetup, {QStringLiteral("-listallnetworkservices")});
    if (!run.started) {
        return Result<QStringList>::failure(run.startError);
    }
    if (!run.succeeded()) {
        return Result<QStringList>::failure(QString::fromUtf8(run.err).trimmed());
    }
    return parseServiceListing(run.out);
}

Status SystemProxy::setEnabled(bool enabled, const std::optional<QString> &server)
{
    const Result<QStringList> services = listServices();
    if (!services) {
        return Status::failure(services.error());
    }
    if (services->isEmpty()) {
        return Status::failure(QStringLiteral("未找到可配置的网络服务"));
    }
    QString host;
    QString port;
    if (enabled) {
        if (!server) {
            return Status::failure(QStringLiteral("proxy server 不能为空"));
        }
        const qsizetype colon = server->lastIndexOf(u':');
        if (colon < 0) {
            return Status::failure(QStringLiteral("proxy server 格式错误: ") + *server);
        }
        host = server->left(colon);
        port = server->mid(colon + 1);
    }

    std::optional<QString> firstFailure;
    for (const QString &service : *services) {
        QList<QStringList> runs;
        if (enabled) {
            runs = {{QStringLiteral("-setwebproxy"), service, host, port},
                    {QStringLiteral("-setsecurewebproxy"), service, host, port},
                    {QStringLiteral("-setsocksfirewallproxy"), service, host, port},
                    QStringList{QStringLiteral("-setproxybypassdomains"), service} + kBypass};
        } else {
            runs = {{QStringLiteral("-setwebproxystate"), service, QStringLiteral("off")},
                    {QStringLiteral("-setsecurewebproxystate"), service, QStringLiteral("off")},
                    {QStringLiteral("-setsocksfirewallproxystate"), service, QStringLiteral("off")}};
        }
        for (const QStringList &args : runs) {
            const Status ran = runTool(args);
            if (ran) {
                continue;
            }
            logging::warn(kTargetSysproxy, QStringLiteral("networksetup on ") + service + QStringLiteral(" failed: ") + ran.error());
            if (!firstFailure) {
                firstFailure = QStringLiteral("设置系统代理失败（") + service + QStringLiteral("）: ") + ran.error();
            }
            break;
        }
    }
    if (firstFailure) {
        return Status::failure(*firstFailure);
    }
    return success();
}

Status SystemProxy::set(const QString &server)
{
    const QString trimmed = server.trimmed();
    if (trimmed.isEmpty()) {
        return Status::failure(QStringLiteral("proxy server 不能为空"));
    }
    if (const Status done = setEnabled(true, trimmed); !done) {
        return done;
    }
    {
        QMutexLocker lock(&m_mutex);
        m_enabled = true;
    }
    logging::info(kTargetSysproxy, QStringLiteral("system proxy enabled: ") + trimmed);
    return success();
}

Status SystemProxy::clear()
{
    if (const Status done = setEnabled(false, std::nullopt); !done) {
        return done;
    }
    {
        QMutexLocker lock(&m_mutex);
        m_enabled = false;
    }
    logging::info(kTargetSysproxy, QStringLiteral("system proxy cleared"));
    return success();
}

void SystemProxy::clearOnExit()
{
    if (!enabledByUs()) {
        return;
    }
    if (const Status done = setEnabled(false, std::nullopt); !done) {
        logging::warn(kTargetSysproxy, QStringLiteral("clear system proxy on exit: ") + done.error());
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_enabled = false;
}

void SystemProxy::registerCommands(commands::HostCommands &commands)
{
    using commands::CommandReply;
    using commands::Json;
    // Sync commands: the command table keeps them from overlapping; the tool runs
    // happen on a worker so the window stays responsive meanwhile.
    commands.setHandler(QStringLiteral("set_system_proxy"), [this](Json args) -> QCoro::Task<CommandReply> {
        const QString server = QString::fromStdString(args.at("server").get<std::string>());
        const QFuture<Status> job = QtConcurrent::run([this, server] { return set(server); });
        const Status done = co_await job;
        co_return done ? CommandReply::success() : CommandReply::failure(done.error());
    });
    commands.setHandler(QStringLiteral("clear_system_proxy"), [this](Json) -> QCoro::Task<CommandReply> {
        const QFuture<Status> job = QtConcurrent::run([this] { return clear(); });
        const Status done = co_await job;
        co_return done ? CommandReply::success() : CommandReply::failure(done.error());
    });
}

} // namespace vexil::sysproxy
