#include "system_proxy.h"

#include "logging/logger.h"
#include "platform/blocking_pools.h"
#include "platform/process_runner.h"

#include <QtConcurrent>

#include <QCoroFuture>

namespace vexil::sysproxy {

using logging::kTargetSysproxy;

namespace {

const QStringList kBypass = {QStringLiteral("127.0.0.1"),      QStringLiteral("localhost"),
                             QStringLiteral("10.0.0.0/8"),     QStringLiteral("172.16.0.0/12"),
                             QStringLiteral("192.168.0.0/16"), QStringLiteral("*.local")};

// What the program sets when nothing else is known; the UI always asks for it.
const QString kDefaultSetting = QStringLiteral("127.0.0.1:15490");

const QString kQuitting = QStringLiteral("the program is quitting; the system proxy was left as it was");

struct Kind {
    const char *get;
    const char *set;
    const char *state;
    ProxySetting ServiceRecord::*field;
};
const Kind kKinds[] = {
    {"-getwebproxy", "-setwebproxy", "-setwebproxystate", &ServiceRecord::web},
    {"-getsecurewebproxy", "-setsecurewebproxy", "-setsecurewebproxystate", &ServiceRecord::secureWeb},
    {"-getsocksfirewallproxy", "-setsocksfirewallproxy", "-setsocksfirewallproxystate", &ServiceRecord::socks},
};

bool pointsAt(const ProxySetting &s, const QString &setting)
{
    return s.enabled && !s.server.isEmpty() && s.server + u':' + s.port == setting;
}

QString serviceFailure(const QString &service, const QString &error)
{
    return QStringLiteral("设置系统代理失败（") + service + QStringLiteral("）: ") + error;
}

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

SystemProxy::SystemProxy(platform::SystemTools tools, JournalFile journal)
    : m_tools(std::move(tools)), m_journal(std::move(journal))
{
}

SystemProxy::~SystemProxy()
{
    m_closing = true;
    QMutexLocker lock(&m_jobsMutex);
    while (m_jobs > 0) {
        m_jobsDone.wait(&m_jobsMutex);
    }
}

bool SystemProxy::enabledByUs() const
{
    QMutexLocker lock(&m_mutex);
    return m_enabled;
}

bool SystemProxy::hasJournal() const
{
    const auto journal = m_journal.read();
    return !journal || journal->has_value(); // a journal that cannot be read is still there
}

Result<QByteArray> SystemProxy::readTool(const QStringList &args, int limitMs) const
{
    const platform::ProcessResult run = platform::runProcess(m_tools.networksetup, args, limitMs);
    if (!run.succeeded()) {
        return Result<QByteArray>::failure(run.failureText());
    }
    return run.out;
}

Status SystemProxy::runTool(const QStringList &args, int limitMs) const
{
    const Result<QByteArray> ran = readTool(args, limitMs);
    return ran ? success() : Status::failure(ran.error());
}

Result<QStringList> SystemProxy::listServices(int limitMs) const
{
    const Result<QByteArray> out = readTool({QStringLiteral("-listallnetworkservices")}, limitMs);
    if (!out) {
        return Result<QStringList>::failure(out.error());
    }
    return parseServiceListing(*out);
}

Result<ServiceRecord> SystemProxy::readService(const QString &service, const QString &ours, int limitMs) const
{
    ServiceRecord record;
    record.service = service;
    for (const Kind &kind : kKinds) {
        const Result<QByteArray> out = readTool({QString::fromLatin1(kind.get), service}, limitMs);
        if (!out) {
            return Result<ServiceRecord>::failure(out.error());
        }
        ProxySetting setting = parseProxySetting(*out);
        // Left pointing at us by an older run that kept no record: what the
        // user had before is unknown, and off is the safe answer.
        if (pointsAt(setting, ours)) {
            setting.enabled = false;
        }
        record.*kind.field = setting;
    }
    const Result<QByteArray> bypass = readTool({QStringLiteral("-getproxybypassdomains"), service}, limitMs);
    if (!bypass) {
        return Result<ServiceRecord>::failure(bypass.error());
    }
    record.bypass = parseBypassDomains(*bypass);
    if (!ours.isEmpty() && record.bypass == kBypass) {
        record.bypass.reset();
    }
    return record;
}

Status SystemProxy::set(const QString &server)
{
    const QString trimmed = server.trimmed();
    if (trimmed.isEmpty()) {
        return Status::failure(QStringLiteral("proxy server 不能为空"));
    }
    QMutexLocker operation(&m_operation);
    if (m_closing) {
        return Status::failure(kQuitting);
    }
    if (const Status done = setLocked(trimmed); !done) {
        return done;
    }
    {
        QMutexLocker lock(&m_mutex);
        m_enabled = true;
    }
    logging::info(kTargetSysproxy, QStringLiteral("system proxy enabled: ") + trimmed);
    return success();
}

Status SystemProxy::setLocked(const QString &server)
{
    const Result<QStringList> services = listServices(platform::kToolLimitMs);
    if (!services) {
        return Status::failure(services.error());
    }
    if (services->isEmpty()) {
        return Status::failure(QStringLiteral("未找到可配置的网络服务"));
    }
    const qsizetype colon = server.lastIndexOf(u':');
    if (colon < 0) {
        return Status::failure(QStringLiteral("proxy server 格式错误: ") + server);
    }
    const QString host = server.left(colon);
    const QString port = server.mid(colon + 1);

    // Record first: whatever happens after this point, the record says how to
    // put every service back.
    const auto existing = m_journal.read();
    if (!existing) {
        return Status::failure(QStringLiteral("无法读取网络设置记录: ") + existing.error());
    }
    ProxyJournal journal = existing->value_or(ProxyJournal{server, {}});
    bool grown = !existing->has_value();
    for (const QString &service : *services) {
        if (journal.find(service)) {
            continue; // the first record holds what the user had; ours is what came after
        }
        const Result<ServiceRecord> record = readService(service, server, platform::kToolLimitMs);
        if (!record) {
            return Status::failure(serviceFailure(service, record.error()));
        }
        journal.services << *record;
        grown = true;
    }
    if (grown) {
        if (const Status written = m_journal.write(journal); !written) {
            return Status::failure(QStringLiteral("无法记录网络设置: ") + written.error());
        }
    }

    std::optional<QString> firstFailure;
    for (const QString &service : *services) {
        const QList<QStringList> runs = {{QStringLiteral("-setwebproxy"), service, host, port},
                                         {QStringLiteral("-setsecurewebproxy"), service, host, port},
                                         {QStringLiteral("-setsocksfirewallproxy"), service, host, port},
                                         QStringList{QStringLiteral("-setproxybypassdomains"), service} + kBypass};
        for (const QStringList &args : runs) {
            if (m_closing) {
                return Status::failure(kQuitting);
            }
            const Status ran = runTool(args, platform::kToolLimitMs);
            if (ran) {
                continue;
            }
            logging::warn(kTargetSysproxy, QStringLiteral("networksetup on ") + service + QStringLiteral(" failed: ") + ran.error());
            if (!firstFailure) {
                firstFailure = serviceFailure(service, ran.error());
            }
            break;
        }
    }
    if (firstFailure) {
        return Status::failure(*firstFailure);
    }
    return success();
}

Status SystemProxy::restoreLocked(QStringList *restored, int limitMs)
{
    const Result<QStringList> services = listServices(limitMs);
    if (!services) {
        return Status::failure(services.error());
    }
    const auto read = m_journal.read();
    if (!read) {
        return Status::failure(QStringLiteral("无法读取网络设置记录: ") + read.error());
    }
    if (services->isEmpty() && !read->has_value()) {
        return Status::failure(QStringLiteral("未找到可配置的网络服务"));
    }
    const ProxyJournal journal = read->value_or(ProxyJournal{kDefaultSetting, {}});
    QStringList names = *services;
    for (const ServiceRecord &record : journal.services) {
        if (!names.contains(record.service)) {
            names << record.service; // disabled since, but it still carries our setting
        }
    }

    std::optional<QString> firstFailure;
    for (const QString &service : names) {
        // Only what still points at us is put back: a change the user made
        // meanwhile is theirs to keep.
        const Result<ServiceRecord> now = readService(service, QString(), limitMs);
        if (!now) {
            if (journal.find(service) || services->contains(service)) {
                logging::warn(kTargetSysproxy, QStringLiteral("networksetup on ") + service + QStringLiteral(" failed: ") + now.error());
                if (!firstFailure && services->contains(service)) {
                    firstFailure = serviceFailure(service, now.error());
                }
            }
            continue;
        }
        const ServiceRecord *before = journal.find(service);
        QList<QStringList> runs;
        for (const Kind &kind : kKinds) {
            if (!pointsAt((*now).*kind.field, journal.setting)) {
                continue;
            }
            const ProxySetting was = before ? (*before).*kind.field : ProxySetting{};
            if (!was.server.isEmpty()) {
                runs << QStringList{QString::fromLatin1(kind.set), service, was.server, was.port};
            }
            runs << QStringList{QString::fromLatin1(kind.state), service,
                                was.enabled ? QStringLiteral("on") : QStringLiteral("off")};
        }
        if (before && now->bypass == kBypass) {
            runs << (QStringList{QStringLiteral("-setproxybypassdomains"), service}
                     + before->bypass.value_or(QStringList{QStringLiteral("Empty")}));
        }
        bool serviceDone = true;
        for (const QStringList &args : runs) {
            const Status ran = runTool(args, limitMs);
            if (ran) {
                continue;
            }
            serviceDone = false;
            logging::warn(kTargetSysproxy, QStringLiteral("networksetup on ") + service + QStringLiteral(" failed: ") + ran.error());
            if (!firstFailure) {
                firstFailure = serviceFailure(service, ran.error());
            }
            break;
        }
        if (serviceDone && restored && !runs.isEmpty()) {
            *restored << service;
        }
    }
    if (firstFailure) {
        return Status::failure(*firstFailure); // the record stays for the next try
    }
    if (const Status removed = m_journal.remove(); !removed) {
        logging::warn(kTargetSysproxy, QStringLiteral("remove network journal: ") + removed.error());
    }
    return success();
}

Status SystemProxy::clear()
{
    QMutexLocker operation(&m_operation);
    if (m_closing) {
        return Status::failure(kQuitting);
    }
    if (const Status done = restoreLocked(nullptr, platform::kToolLimitMs); !done) {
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
    // A set still running on a worker ends at its next step; the record it
    // wrote first tells this restore what to undo.
    m_closing = true;
    QMutexLocker operation(&m_operation);
    if (!enabledByUs() && !hasJournal()) {
        return;
    }
    if (const Status done = restoreLocked(nullptr, platform::kExitToolLimitMs); !done) {
        logging::warn(kTargetSysproxy, QStringLiteral("clear system proxy on exit: ") + done.error());
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_enabled = false;
}

Result<QStringList> SystemProxy::replayLeftoverJournal()
{
    QMutexLocker operation(&m_operation);
    if (!hasJournal()) {
        return QStringList();
    }
    QStringList restored;
    if (const Status done = restoreLocked(&restored, platform::kToolLimitMs); !done) {
        logging::warn(kTargetSysproxy, QStringLiteral("restore system proxy from the journal failed, journal kept: ") + done.error());
        return Result<QStringList>::failure(done.error());
    }
    logging::info(kTargetSysproxy, QStringLiteral("restored the system proxy settings recorded before an unclean end")
                                       + (restored.isEmpty() ? QString() : QStringLiteral(": ") + restored.join(QStringLiteral(", "))));
    return restored;
}

QCoro::Task<Status> SystemProxy::onToolThread(std::function<Status()> work)
{
    {
        QMutexLocker lock(&m_jobsMutex);
        ++m_jobs;
    }
    const QFuture<Status> job = QtConcurrent::run(platform::blockingPool(platform::BlockingPool::SystemTools), [this, work] {
        const Status done = m_closing ? Status::failure(kQuitting) : work();
        QMutexLocker lock(&m_jobsMutex);
        if (--m_jobs == 0) {
            m_jobsDone.wakeAll();
        }
        return done;
    });
    co_return co_await job;
}

void SystemProxy::registerCommands(commands::HostCommands &commands)
{
    using commands::CommandReply;
    using commands::Json;
    // Sync commands: the command table keeps them from overlapping; the tool runs
    // happen on a worker so the window stays responsive meanwhile.
    commands.setHandler(QStringLiteral("set_system_proxy"), [this](Json args) -> QCoro::Task<CommandReply> {
        const QString server = QString::fromStdString(args.at("server").get<std::string>());
        auto job = onToolThread([this, server] { return set(server); });
        const Status done = co_await job;
        co_return done ? CommandReply::success() : CommandReply::failure(done.error());
    });
    commands.setHandler(QStringLiteral("clear_system_proxy"), [this](Json) -> QCoro::Task<CommandReply> {
        auto job = onToolThread([this] { return clear(); });
        const Status done = co_await job;
        co_return done ? CommandReply::success() : CommandReply::failure(done.error());
    });
}

} // namespace vexil::sysproxy
