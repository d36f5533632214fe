#include "connection_controller.h"

#include "connection/config_builder.h"
#include "connection/line.h"
#include "connection/subscription.h"
#include "panel/account_api.h"
#include "panel/panel_client.h"
#include "panel/panel_errors.h"

#include <QCoroTimer>

#include <chrono>

namespace vexil::connection {

using commands::Json;

namespace {

constexpr quint16 kControllerPort = 9090;
constexpr quint16 kTunControllerPort = 9091;
const QString kProxyServer = QStringLiteral("127.0.0.1:15490");

// A state field set to "none" (as opposed to left alone).
const std::optional<std::optional<QString>> kCleared{std::in_place};

// Thrown inside an operation that a newer one has overtaken: it ends there,
// quietly, so it never starts or stops an engine the newer one now owns.
struct StaleOperation {};

std::optional<Line> readLine(const QString &lineJson)
{
    std::optional<Line> line = Line::fromLineJson(lineJson);
    if (!line || line->name.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return line;
}

Line requireLine(const QString &lineJson)
{
    std::optional<Line> line = readLine(lineJson);
    if (!line) {
        throw panel::PlainError(QStringLiteral("请先选择线路"));
    }
    return *line;
}

bool blank(const std::optional<QString> &text)
{
    return !text || text->trimmed().isEmpty();
}

} // namespace

ConnectionController::ConnectionController(commands::HostCommands &host, panel::PanelClient &panel,
                                           ConnectionSession &session, ControllerConfig config, QObject *parent)
    : QObject(parent), m_host(host), m_panel(panel), m_session(session), m_config(std::move(config)),
      m_api(kControllerPort)
{
    m_clock.start();
}

void ConnectionController::update(const StateUpdate &u)
{
    bool changed = false;
    if (u.running && *u.running != m_running) {
        m_running = *u.running;
        changed = true;
    }
    if (u.connecting && *u.connecting != m_connecting) {
        m_connecting = *u.connecting;
        changed = true;
    }
    if (u.phase && *u.phase != m_phase) {
        m_phase = *u.phase;
        changed = true;
        emit phaseReported(m_phase);
    }
    if (u.errorMessage && *u.errorMessage != m_errorMessage) {
        m_errorMessage = *u.errorMessage;
        changed = true;
    }
    if (u.lastSubscribeBody && *u.lastSubscribeBody != m_lastSubscribeBody) {
        m_lastSubscribeBody = *u.lastSubscribeBody;
        changed = true;
    }
    if (changed) {
        emit stateChanged();
    }
}

void ConnectionController::setPhase(const QString &phase)
{
    update({.phase = phase});
}

void ConnectionController::resetRuntimeState()
{
    update({.running = false, .connecting = false, .phase = QStringLiteral("idle"),
            .errorMessage = kCleared, .lastSubscribeBody = kCleared});
}

QString ConnectionController::failureText(std::exception_ptr error, const QString &fallback) const
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const panel::PlainError &e) {
        text = e.message();
    } catch (const panel::PassportApiError &e) {
        text = e.message();
    } catch (...) {
        // Host failures and anything unexpected: the operation's own words.
    }
    return text.trimmed().isEmpty() ? fallback : text;
}

QCoro::Task<Json> ConnectionController::host(QString command, Json args)
{
    auto task = m_host.invoke(command, std::move(args));
    const commands::CommandReply reply = co_await task;
    if (!reply.ok) {
        throw HostCommandError(reply.error);
    }
    co_return reply.value;
}

QCoro::Task<bool> ConnectionController::engineRunning()
{
    auto task = host(QStringLiteral("singbox_status"));
    const Json status = co_await task;
    co_return status.is_object() && status.value("running", false);
}

QCoro::Task<> ConnectionController::pause(int ms)
{
    auto sleeping = QCoro::sleepFor(std::chrono::milliseconds(ms));
    co_await sleeping;
}

QCoro::Task<> ConnectionController::clearSystemProxy()
{
    if (!m_config.isMac && !m_config.isWindows) {
        co_return;
    }
    try {
        auto task = host(QStringLiteral("clear_system_proxy"));
        co_await task;
    } catch (const HostCommandError &) {
        // Nothing to undo when it was never set; the next set repairs the rest.
    }
}

QCoro::Task<> ConnectionController::systemProxyForEngine(bool tun)
{
    if (!m_config.isMac && !m_config.isWindows) {
        co_return;
    }
    if (tun) {
        auto clearing = clearSystemProxy();
        co_await clearing;
        co_return;
    }
    Json args = Json::object();
    args["server"] = kProxyServer.toStdString();
    auto task = host(QStringLiteral("set_system_proxy"), std::move(args));
    co_await task;
}

QCoro::Task<> ConnectionController::stopEngine()
{
    auto clearing = clearSystemProxy();
    co_await clearing;
    auto stopping = host(QStringLiteral("stop_singbox"));
    co_await stopping;
}

QCoro::Task<> ConnectionController::stopEngineQuietly()
{
    try {
        auto stopping = stopEngine();
        co_await stopping;
    } catch (...) {
    }
}

QCoro::Task<ConnectionController::Readiness> ConnectionController::waitUntilRunning(qint64 deadlineMs, StaleCheck stale)
{
    while (nowMs() < deadlineMs) {
        if (stale()) {
            throw StaleOperation{};
        }
        auto asking = host(QStringLiteral("singbox_status"));
        const Json status = co_await asking;
        if (status.is_object() && status.value("running", false)) {
            co_return Readiness{true, {}};
        }
        // An engine that refused its configuration is gone within moments and
        // said why: waiting out the deadline would only hide the reason.
        const Json *error = status.is_object() && status.contains("lastError") ? &status["lastError"] : nullptr;
        const bool gone = status.is_object() && (!status.contains("pid") || status["pid"].is_null());
        if (gone && error && error->is_string() && !error->get<std::string>().empty()) {
            co_return Readiness{false, QString::fromStdString(error->get<std::string>())};
        }
        auto waiting = pause(m_config.timing.statusPollMs);
        co_await waiting;
    }
    co_return Readiness{false, {}};
}

QCoro::Task<> ConnectionController::setMode(bool global)
{
    const QString target = global ? QStringLiteral("Global") : QStringLiteral("Rule");
    const qint64 until = nowMs() + m_config.timing.apiLimitMs;
    while (nowMs() < until) {
        auto reading = m_api.readMode();
        const std::optional<QString> mode = co_await reading;
        if (mode && mode->compare(target, Qt::CaseInsensitive) == 0) {
            co_return;
        }
        auto setting = m_api.setMode(target);
        const bool accepted = co_await setting;
        if (accepted) {
            auto settling = pause(m_config.timing.modeSettleMs);
            co_await settling;
            auto confirming = m_api.readMode();
            const std::optional<QString> confirmed = co_await confirming;
            if (confirmed && confirmed->compare(target, Qt::CaseInsensitive) == 0) {
                co_return;
            }
        }
        auto waiting = pause(m_config.timing.apiRetryMs);
        co_await waiting;
    }
    throw panel::PlainError(QStringLiteral("切换代理模式为 ") + target + QStringLiteral(" 失败，请断开后重连"));
}

QCoro::Task<> ConnectionController::chooseLine(QString tag)
{
    const qint64 until = nowMs() + m_config.timing.apiLimitMs;
    while (nowMs() < until) {
        auto reading = m_api.readSelector();
        const std::optional<SelectorState> selector = co_await reading;
        if (selector) {
            QString candidate = tag;
            for (const QString &member : selector->all) {
                if (containedNameMatch(member, tag)) {
                    candidate = member;
                    break;
                }
            }
            if (!selector->now.isEmpty() && containedNameMatch(selector->now, candidate)) {
                co_return;
            }
            auto choosing = m_api.chooseMember(candidate);
            const bool chosen = co_await choosing;
            if (chosen) {
                co_return;
            }
        }
        auto waiting = pause(m_config.timing.apiRetryMs);
        co_await waiting;
    }
    // Out of time without a word: the builder already made the chosen line the
    // selector's default, and callers that must know check the choice themselves.
}

QCoro::Task<> ConnectionController::modeAndLine(QString tag, bool global)
{
    auto mode = setMode(global);
    co_await mode;
    auto choosing = chooseLine(tag);
    co_await choosing;
}

QCoro::Task<QString> ConnectionController::buildWriteStart(QString body, QString lineJson, bool global, bool tun,
                                                            Reporter report, StaleCheck stale)
{
    requireLine(lineJson);
    const quint16 port = (m_config.isMac && tun) ? kTunControllerPort : kControllerPort;
    if (port != m_api.port()) {
        m_api.setPort(port);
        emit controllerPortChanged();
    }
    if (report) {
        report(QStringLiteral("migrateConfig"));
    }
    // One parse serves the line match and the build: on a large subscription
    // each parse is a visible pause.
    PreparedSource prepared = prepareSource(body, lineJson);
    BuildInputs inputs;
    inputs.selectorTag = prepared.selectorTag;
    inputs.globalMode = global;
    inputs.tunMode = tun;
    inputs.directDomains = m_panel.endpoints().directRouteDomains();
    inputs.directIps = m_panel.endpoints().directRouteIps();
    inputs.isMac = m_config.isMac;
    inputs.remoteDnsTlsName = m_config.remoteDnsTlsName;
    std::string configuration = buildConfigurationUtf8(std::move(prepared.document), inputs);
    if (stale()) {
        throw StaleOperation{};
    }

    if (report) {
        report(QStringLiteral("writeConfig"));
    }
    Json writeArgs = Json::object();
    writeArgs["configJson"] = std::move(configuration);
    auto writing = host(QStringLiteral("write_singbox_config"), std::move(writeArgs));
    co_await writing;
    if (stale()) {
        throw StaleOperation{};
    }

    if (report) {
        report(QStringLiteral("startSidecar"));
    }
    Json startArgs = Json::object();
    startArgs["tunMode"] = tun;
    auto starting = host(QStringLiteral("start_singbox"), std::move(startArgs));
    co_await starting;
    if (stale()) {
        // A disconnect that came while this start was under way could not stop
        // an engine that did not exist yet; this one must not outlive it.
        if (m_stopWanted) {
            try {
                auto stopping = stopEngine();
                co_await stopping;
            } catch (...) {
            }
        }
        throw StaleOperation{};
    }
    auto proxying = systemProxyForEngine(tun);
    co_await proxying;
    co_return inputs.selectorTag;
}

QCoro::Task<> ConnectionController::rebuildAndRestart(QString body, QString lineJson, bool global, bool tun)
{
    auto never = [] { return false; };
    auto building = buildWriteStart(body, lineJson, global, tun, nullptr, never);
    const QString tag = co_await building;
    auto waiting = waitUntilRunning(nowMs() + m_config.timing.readinessMs, never);
    const Readiness ready = co_await waiting;
    if (!ready.up) {
        auto stopping = stopEngine();
        co_await stopping;
        throw panel::PlainError(ready.engineError.isEmpty() ? QStringLiteral("切换模式超时") : ready.engineError);
    }
    auto setting = modeAndLine(tag, global);
    co_await setting;
}

QCoro::Task<> ConnectionController::switchWithoutRestart(QString body, QString lineJson)
{
    const Line line = requireLine(lineJson);
    auto asking = engineRunning();
    const bool up = co_await asking;
    if (!up) {
        throw panel::PlainError(QStringLiteral("sing-box 未运行，无法热切换"));
    }
    const QString tag = selectorTag(line, body);
    auto choosing = chooseLine(tag);
    co_await choosing;
    auto reading = m_api.readChoice();
    const ControllerReply choice = co_await reading;
    if (!choice.ok) {
        throw panel::PlainError(QStringLiteral("Clash API 不可用"));
    }
    const QString now = choice.body.is_object() && choice.body.contains("now") && choice.body["now"].is_string()
        ? QString::fromStdString(choice.body["now"].get<std::string>())
        : QString();
    if (now.isEmpty() || !containedNameMatch(now, tag)) {
        throw panel::PlainError(QStringLiteral("线路热切换未生效"));
    }
}

QCoro::Task<QString> ConnectionController::fetchBody(QString clientToken)
{
    auto fetching = panel::fetchClientSubscribe(m_panel, clientToken);
    co_return co_await fetching;
}

QCoro::Task<QString> ConnectionController::connectFlow(SessionSnapshot s, Reporter report, StaleCheck stale)
{
    // Taken before the fetch: a slow panel eats into the engine's time.
    const qint64 deadline = nowMs() + m_config.timing.readinessMs;
    requireLine(s.selectedLineJson);
    if (s.clientToken.trimmed().isEmpty()) {
        throw panel::PlainError(QStringLiteral("未保存 client token，无法请求 subscribe"));
    }
    report(QStringLiteral("fetchSubscribe"));
    auto fetching = fetchBody(s.clientToken);
    const QString body = co_await fetching;
    if (stale()) {
        throw StaleOperation{};
    }
    auto building = buildWriteStart(body, s.selectedLineJson, s.clashGlobal, s.tunMode, report, stale);
    const QString tag = co_await building;

    auto waiting = waitUntilRunning(deadline, stale);
    const Readiness ready = co_await waiting;
    if (!ready.up) {
        auto stopping = stopEngine();
        co_await stopping;
        throw panel::PlainError(ready.engineError.isEmpty() ? QStringLiteral("连接超时") : ready.engineError);
    }
    report(QStringLiteral("setClashMode"));
    auto setting = modeAndLine(tag, s.clashGlobal);
    co_await setting;
    if (stale()) {
        throw StaleOperation{};
    }
    report(QStringLiteral("urlTest"));
    report(QStringLiteral("connected"));
    co_return body;
}

QCoro::Task<> ConnectionController::refreshStatus()
{
    // Screens ask this on their way in without waiting for it; the answer may
    // come after the UI is gone.
    const std::shared_ptr<bool> alive = m_alive;
    auto asking = engineRunning();
    const bool up = co_await asking;
    if (*alive) {
        update({.running = up});
    }
}

QCoro::Task<> ConnectionController::connect()
{
    const quint64 op = ++m_operation;
    m_stopWanted = false;
    auto stale = [this, op] { return op != m_operation; };
    const SessionSnapshot s = m_session.snapshot();
    update({.connecting = true, .phase = QStringLiteral("fetchSubscribe"), .errorMessage = kCleared});
    auto report = [this, stale](const QString &phase) {
        if (!stale()) {
            setPhase(phase);
        }
    };
    std::exception_ptr failure;
    try {
        auto flow = connectFlow(s, report, stale);
        const QString body = co_await flow;
        if (stale()) {
            co_return;
        }
        m_session.refreshSubscription(s.authData);
        update({.running = true, .connecting = false, .phase = QStringLiteral("connected"),
                .lastSubscribeBody = std::optional<QString>(body)});
        co_return;
    } catch (const StaleOperation &) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (stale()) {
        co_return;
    }
    update({.running = false, .connecting = false, .phase = QStringLiteral("error"),
            .errorMessage = failureText(failure, QStringLiteral("连接失败")),
            .lastSubscribeBody = kCleared});
    std::rethrow_exception(failure);
}

QCoro::Task<> ConnectionController::disconnect()
{
    ++m_operation;
    m_stopWanted = true;
    const QString authData = m_session.snapshot().authData;
    auto stopping = stopEngine();
    co_await stopping;
    m_session.refreshSubscription(authData);
    update({.running = false, .connecting = false, .phase = QStringLiteral("idle"),
            .errorMessage = kCleared, .lastSubscribeBody = kCleared});
}

QCoro::Task<> ConnectionController::switchLine(QString lineJson)
{
    const quint64 op = ++m_operation;
    m_stopWanted = false;
    auto stale = [this, op] { return op != m_operation; };
    const bool wasRunning = m_running;
    const bool active = m_running || m_connecting;
    const std::optional<QString> previousBody = m_lastSubscribeBody;

    if (wasRunning && !blank(previousBody)) {
        update({.connecting = true, .phase = QStringLiteral("setClashMode"), .errorMessage = kCleared});
        bool switched = false;
        try {
            auto switching = switchWithoutRestart(*previousBody, lineJson);
            co_await switching;
            auto storing = m_session.setSelectedLineJson(lineJson);
            co_await storing;
            switched = true;
        } catch (...) {
            // Not shown: the restart below is the answer to it.
        }
        if (stale()) {
            co_return;
        }
        if (switched) {
            update({.connecting = false, .phase = QStringLiteral("connected"), .errorMessage = kCleared});
            co_return;
        }
    }

    if (!active) {
        // Idle: only the choice is recorded.
        auto storing = m_session.setSelectedLineJson(lineJson);
        co_await storing;
        co_return;
    }

    update({.running = false, .connecting = true, .phase = QStringLiteral("migrateConfig"),
            .errorMessage = kCleared});
    std::exception_ptr failure;
    try {
        auto storing = m_session.setSelectedLineJson(lineJson);
        co_await storing;
        auto stopping = stopEngine();
        co_await stopping;
        if (stale()) {
            co_return;
        }
        QString body = previousBody.value_or(QString());
        if (body.trimmed().isEmpty()) {
            const QString token = m_session.snapshot().clientToken;
            if (token.trimmed().isEmpty()) {
                throw panel::PlainError(QStringLiteral("未保存 client token，无法切换线路"));
            }
            setPhase(QStringLiteral("fetchSubscribe"));
            auto fetching = fetchBody(token);
            body = co_await fetching;
        }
        if (stale()) {
            co_return;
        }
        const SessionSnapshot s = m_session.snapshot();
        auto restarting = rebuildAndRestart(body, lineJson, s.clashGlobal, s.tunMode);
        co_await restarting;
        if (stale()) {
            co_return;
        }
        update({.running = true, .connecting = false, .phase = QStringLiteral("connected"),
                .errorMessage = kCleared, .lastSubscribeBody = std::optional<QString>(body)});
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (stale()) {
        co_return;
    }
    try {
        auto stopping = stopEngine();
        co_await stopping;
    } catch (...) {
        // The failure being reported matters more than this one.
    }
    update({.running = false, .connecting = false, .phase = QStringLiteral("error"),
            .errorMessage = failureText(failure, QStringLiteral("切换线路失败")),
            .lastSubscribeBody = kCleared});
    std::rethrow_exception(failure);
}

QCoro::Task<> ConnectionController::rebuildForMode(SessionSnapshot s, bool global, bool tun, QString noTokenText)
{
    update({.connecting = true, .phase = QStringLiteral("fetchSubscribe"), .errorMessage = kCleared});
    QString body = m_lastSubscribeBody.value_or(QString());
    if (body.trimmed().isEmpty()) {
        if (s.clientToken.trimmed().isEmpty()) {
            throw panel::PlainError(noTokenText);
        }
        auto fetching = fetchBody(s.clientToken);
        body = co_await fetching;
    }
    setPhase(QStringLiteral("migrateConfig"));
    auto restarting = rebuildAndRestart(body, s.selectedLineJson, global, tun);
    co_await restarting;
    update({.running = true, .connecting = false, .phase = QStringLiteral("connected"), .errorMessage = kCleared,
            .lastSubscribeBody = std::optional<QString>(body)});
}

QCoro::Task<> ConnectionController::applyGlobalMode(bool global)
{
    const SessionSnapshot s = m_session.snapshot();
    if (!m_running) {
        co_return;
    }
    update({.connecting = true, .phase = QStringLiteral("setClashMode"), .errorMessage = kCleared});
    try {
        auto setting = setMode(global);
        co_await setting;
        update({.running = true, .connecting = false, .phase = QStringLiteral("connected"),
                .errorMessage = kCleared});
        co_return;
    } catch (...) {
        // Not shown: a rebuild with the new mode follows.
    }
    std::exception_ptr failure;
    try {
        auto rebuilding = rebuildForMode(s, global, s.tunMode, QStringLiteral("未保存 client token，无法切换模式"));
        co_await rebuilding;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        auto restoring = m_session.setClashGlobal(!global);
        co_await restoring;
    } catch (...) {
        // The switch shows the wrong side until the store works again; the
        // mode failure is still the one to report.
    }
    update({.connecting = false, .phase = QStringLiteral("error"),
            .errorMessage = failureText(failure, QStringLiteral("切换模式失败"))});
    std::rethrow_exception(failure);
}

QCoro::Task<> ConnectionController::applyTunMode(bool tun)
{
    const SessionSnapshot s = m_session.snapshot();
    if (!m_running) {
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto rebuilding = rebuildForMode(s, s.clashGlobal, tun, QStringLiteral("未保存 client token，无法切换 TUN 模式"));
        co_await rebuilding;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        auto restoring = m_session.setTunMode(!tun);
        co_await restoring;
    } catch (...) {
        // As with the global mode: the failure of the switch is what counts.
    }
    update({.connecting = false, .phase = QStringLiteral("error"),
            .errorMessage = failureText(failure, QStringLiteral("切换 TUN 模式失败"))});
    std::rethrow_exception(failure);
}

} // namespace vexil::connection
