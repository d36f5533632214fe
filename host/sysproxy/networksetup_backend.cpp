#include "networksetup_backend.h"

#include "platform/process_runner.h"

namespace vexil::sysproxy {

namespace {

// The name shown in failure messages; the program that is run comes from m_tools.networksetup.
const QString kTool = QStringLiteral("networksetup");

struct Kind {
    const char *label;
    const char *get;
    const char *set;
    const char *state;
    ProxySetting ServiceRecord::*field;
};
const Kind kKinds[] = {
    {"web proxy", "-getwebproxy", "-setwebproxy", "-setwebproxystate", &ServiceRecord::web},
    {"secure web proxy", "-getsecurewebproxy", "-setsecurewebproxy", "-setsecurewebproxystate", &ServiceRecord::secureWeb},
    {"SOCKS proxy", "-getsocksfirewallproxy", "-setsocksfirewallproxy", "-setsocksfirewallproxystate", &ServiceRecord::socks},
};

bool pointsAt(const ProxySetting &s, const QString &setting)
{
    return s.enabled && !s.server.isEmpty() && s.server + u':' + s.port == setting;
}

} // namespace

QStringList parseServiceListing(const QByteArray &output)
{
    QStringList lines = QString::fromUtf8(output).split(u'\n');
    QStringList services;
    // Starts at 1 because the header line would otherwise pass for a service. Output with nothing
    // below the header gives an empty list, not an error.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString name = lines.at(i).trimmed(); // also drops a carriage return
        if (!name.isEmpty() && !name.startsWith(u'*')) {
            services << name;
        }
    }
    return services;
}

NetworksetupBackend::NetworksetupBackend(platform::SystemTools tools) : m_tools(std::move(tools)) {}

// Every run of the tool in this backend goes through here, so a failed run becomes an error text
// in one place.
Result<QByteArray> NetworksetupBackend::readTool(const QStringList &args, int limitMs) const
{
    const platform::ProcessResult run = platform::runProcess(m_tools.networksetup, args, limitMs);
    if (!run.succeeded()) {
        return Result<QByteArray>::failure(run.failureText());
    }
    return run.out;
}

Status NetworksetupBackend::runTool(const QStringList &args, int limitMs) const
{
    const Result<QByteArray> ran = readTool(args, limitMs);
    return ran ? success() : Status::failure(ran.error());
}

Result<QStringList> NetworksetupBackend::targets(int limitMs) const
{
    const Result<QByteArray> out = readTool({QStringLiteral("-listallnetworkservices")}, limitMs);
    if (!out) {
        return Result<QStringList>::failure(out.error());
    }
    return parseServiceListing(*out);
}

// Having no service to configure is a failure here, while DesktopBackend logs the same case and
// succeeds.
Status NetworksetupBackend::nothingToChange() const
{
    return Status::failure(QStringLiteral("未找到可配置的网络服务"));
}

// Takes four runs of the tool, each with the full limitMs, and the first failure ends it without a
// partial record. The argument ours selects the use: record() passes the program's address to have
// its leftovers taken out, restore() passes an empty string to see the values as they are.
Result<ServiceRecord> NetworksetupBackend::readService(const QString &service, const QString &ours, int limitMs) const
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
            // Server and port stay in the record, so a later restore writes them back and then
            // switches the proxy off.
            setting.enabled = false;
        }
        record.*kind.field = setting;
    }
    const Result<QByteArray> bypass = readTool({QStringLiteral("-getproxybypassdomains"), service}, limitMs);
    if (!bypass) {
        return Result<ServiceRecord>::failure(bypass.error());
    }
    record.bypass = parseBypassDomains(*bypass);
    // A list equal to the program's own is not recorded as the user's; restore() clears the list
    // when none was recorded. With ours empty the list is kept, because restore() must be able to
    // recognise it.
    if (!ours.isEmpty() && record.bypass == bypassList()) {
        record.bypass.reset();
    }
    return record;
}

Result<bool> NetworksetupBackend::record(const QStringList &services, const ProxyAddress &ours,
                                         ProxyJournal &journal, int limitMs) const
{
    bool grown = false;
    for (const QString &service : services) {
        if (journal.find(service)) {
            continue; // the first record holds what the user had; ours is what came after
        }
        const Result<ServiceRecord> record = readService(service, ours.setting, limitMs);
        if (!record) {
            return Result<bool>::failure(targetFailure(service, record.error()));
        }
        journal.services << *record;
        // Stays false when the journal already knew each service, so true means there are new
        // entries.
        grown = true;
    }
    return grown;
}

// No run switches the proxies on, because networksetup does that itself when an address is set. A
// failed run skips the rest of that service and the next one is still tried. Failures show up in
// the log object alone: false means that closing cut the work short.
bool NetworksetupBackend::apply(const QStringList &services, const ProxyAddress &ours,
                                const std::atomic<bool> &closing, FailureLog &failures) const
{
    for (const QString &service : services) {
        const QList<QStringList> runs = {{QStringLiteral("-setwebproxy"), service, ours.host, ours.port},
                                         {QStringLiteral("-setsecurewebproxy"), service, ours.host, ours.port},
                                         {QStringLiteral("-setsocksfirewallproxy"), service, ours.host, ours.port},
                                         QStringList{QStringLiteral("-setproxybypassdomains"), service} + bypassList()};
        for (const QStringList &args : runs) {
            // Asked before each run, not once per service, so closing waits for one run at most.
            // What was already written stays in place until restore().
            if (closing) {
                return false;
            }
            const Status ran = runTool(args, platform::kToolLimitMs);
            if (!ran) {
                failures.add(kTool, service, ran.error());
                break;
            }
        }
    }
    return true;
}

QList<Drift> NetworksetupBackend::drifted(const QStringList &services, const ProxyAddress &ours,
                                          const ProxyJournal &journal, int limitMs, FailureLog &failures) const
{
    QList<Drift> drifts;
    for (const QString &service : services) {
        if (!journal.find(service)) {
            drifts << Drift{service, QStringLiteral("new since the proxy was set")};
            continue;
        }
        const Result<ServiceRecord> now = readService(service, QString(), limitMs);
        if (!now) {
            failures.add(kTool, service, now.error());
            continue;
        }
        QStringList lost;
        for (const Kind &kind : kKinds) {
            if (!pointsAt((*now).*kind.field, ours.setting)) {
                lost << QString::fromLatin1(kind.label);
            }
        }
        if (now->bypass != bypassList()) {
            lost << QStringLiteral("bypass list");
        }
        if (!lost.isEmpty()) {
            drifts << Drift{service, lost.join(QStringLiteral(", ")) + QStringLiteral(" lost")};
        }
    }
    return drifts;
}

void NetworksetupBackend::restore(const QStringList &services, const ProxyJournal &journal, const Finished &finished,
                                  int limitMs, FailureLog &failures) const
{
    QStringList names = services;
    for (const ServiceRecord &record : journal.services) {
        if (!names.contains(record.service)) {
            names << record.service; // disabled since, but it still carries our setting
        }
    }

    for (const QString &service : names) {
        // Only what still points at us is put back: a change the user made
        // meanwhile is theirs to keep.
        const Result<ServiceRecord> now = readService(service, QString(), limitMs);
        if (!now) {
            if (services.contains(service)) {
                failures.add(kTool, service, now.error());
            } else if (journal.find(service)) {
                failures.warn(kTool, service, now.error());
            }
            continue;
        }
        const ServiceRecord *before = journal.find(service);
        QList<QStringList> runs;
        for (const Kind &kind : kKinds) {
            const ProxySetting &is = (*now).*kind.field;
            const ProxySetting was = before ? (*before).*kind.field : ProxySetting{};
            if (pointsAt(is, journal.setting)) {
                if (!was.server.isEmpty()) {
                    runs << QStringList{QString::fromLatin1(kind.set), service, was.server, was.port};
                }
                runs << QStringList{QString::fromLatin1(kind.state), service,
                                    was.enabled ? QStringLiteral("on") : QStringLiteral("off")};
            } else if (before && !was.enabled && is.enabled && !was.server.isEmpty() && is.server == was.server
                       && is.port == was.port) {
                // Putting a switched-off server back switches it on; an end
                // before the run that switches it off again left it so.
                runs << QStringList{QString::fromLatin1(kind.state), service, QStringLiteral("off")};
            }
        }
        if (before && now->bypass == bypassList()) {
            runs << (QStringList{QStringLiteral("-setproxybypassdomains"), service}
                     + before->bypass.value_or(QStringList{QStringLiteral("Empty")}));
        }
        bool serviceDone = true;
        for (const QStringList &args : runs) {
            const Status ran = runTool(args, limitMs);
            if (!ran) {
                serviceDone = false;
                failures.add(kTool, service, ran.error());
                break;
            }
        }
        if (serviceDone && finished) {
            finished(service, !runs.isEmpty());
        }
    }
}

} // namespace vexil::sysproxy
