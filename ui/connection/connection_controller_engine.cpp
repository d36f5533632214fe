// The controller's engine-facing steps: host commands, the engine's starts and
// stops in turns, readiness, and the controller API's mode and line choice.

#include "connection_controller.h"

#include "app/off_thread.h"
#include "connection/config_builder.h"
#include "connection/subscription.h"
#include "panel/panel_client.h"
#include "panel/panel_errors.h"

#include <QCoroTimer>
#include <QMetaObject>

#include <algorithm>
#include <chrono>

namespace vexil::connection {

using commands::Json;

namespace {

const QString kProxyServer = QStringLiteral("127.0.0.1:15490");

} // namespace

bool ConnectionController::EngineGate::Turn::await_ready() const noexcept
{
    if (gate->m_holders == 0 && gate->m_waiting.empty()) {
        ++gate->m_holders;
        return true;
    }
    return false;
}

void ConnectionController::EngineGate::leave()
{
    --m_holders;
    if (m_holders > 0 || m_waiting.empty()) {
        return;
    }
    const std::coroutine_handle<> next = m_waiting.front();
    m_waiting.pop_front();
    // The turn is the next one's from here on, before anyone else can ask.
    ++m_holders;
    // Resumed from the event loop, never from inside the scope that let go.
    QMetaObject::invokeMethod(m_context, [next] { next.resume(); }, Qt::QueuedConnection);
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

QCoro::Task<int> ConnectionController::engineMinor()
{
    auto task = host(QStringLiteral("singbox_status"));
    const Json status = co_await task;
    const auto minor = status.is_object() ? status.find("engineMinor") : status.end();
    co_return minor != status.end() && minor->is_number_integer() ? minor->get<int>() : 12;
}

QCoro::Task<> ConnectionController::pause(int ms)
{
    auto sleeping = QCoro::sleepFor(std::chrono::milliseconds(ms));
    co_await sleeping;
}

// Every platform asks the host: it knows whether there are settings to change
// (a Linux session without a GNOME or KDE desktop, or with the switch off, has
// none) and answers success when it leaves them alone.
QCoro::Task<> ConnectionController::clearSystemProxy()
{
    try {
        auto task = host(QStringLiteral("clear_system_proxy"));
        co_await task;
    } catch (const HostCommandError &) {
        // Nothing to undo when it was never set; the next set repairs the rest.
    }
}

QCoro::Task<> ConnectionController::systemProxyForEngine(bool tun)
{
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

QCoro::Task<> ConnectionController::stopEngineInTurn()
{
    auto turn = m_gate.turn();
    co_await turn;
    const EngineGate::Hold hold(m_gate);
    try {
        auto stopping = stopEngine();
        co_await stopping;
    } catch (...) {
        // Callers are on a failure path already; theirs is the one to report.
    }
}

QCoro::Task<> ConnectionController::stopEngineQuietly()
{
    m_lastDisconnect = ++m_operation;
    m_gate.enterAtOnce();
    const EngineGate::Hold hold(m_gate);
    try {
        auto stopping = stopEngine();
        co_await stopping;
    } catch (...) {
    }
}

QCoro::Task<> ConnectionController::stopIfDisconnectedAfter(quint64 op)
{
    // A disconnect that came while this operation's start was under way could
    // not stop an engine that did not exist yet, nor take back a system proxy
    // set after its own clear. Whether one came is read from the numbers, so a
    // connect begun since cannot hide it.
    if (m_engineOwner != op || m_lastDisconnect <= op) {
        co_return;
    }
    try {
        auto stopping = stopEngine();
        co_await stopping;
    } catch (...) {
        // The disconnect already reported what the user needs to know.
    }
    // Nothing of this operation's runs any more: a later abandon() has
    // nothing to stop.
    m_engineOwner = 0;
}

QCoro::Task<> ConnectionController::abandon(quint64 op)
{
    if (m_engineOwner != op || m_lastDisconnect <= op) {
        co_return;
    }
    auto turn = m_gate.turn();
    co_await turn;
    const EngineGate::Hold hold(m_gate);
    // Checked again in turn: a newer start that went first replaced this
    // engine with its own, and stopping now would take that one down.
    auto stopping = stopIfDisconnectedAfter(op);
    co_await stopping;
}

QCoro::Task<ConnectionController::Readiness> ConnectionController::waitUntilRunning(qint64 deadlineMs, quint64 op)
{
    bool processUp = false;
    qint64 controllerUntil = 0;
    while (nowMs() < deadlineMs) {
        throwIfStale(op);
        auto asking = host(QStringLiteral("singbox_status"));
        const Json status = co_await asking;
        if (status.is_object() && status.value("running", false)) {
            // The process is there at once; its controller opens moments
            // later. Asking for the mode before that would cost a whole retry
            // pause, so the controller is watched closely until it answers
            // (any answer will do), for as long as the mode may take.
            if (!processUp) {
                processUp = true;
                controllerUntil = std::min(deadlineMs, nowMs() + m_config.timing.apiLimitMs);
            }
            auto probing = m_api.send(QByteArrayLiteral("GET"), QStringLiteral("/version"));
            const ControllerReply reply = co_await probing;
            if (reply.status != 0 || nowMs() >= controllerUntil) {
                co_return Readiness{true, {}};
            }
            auto waiting = pause(m_config.timing.controllerPollMs);
            co_await waiting;
            continue;
        }
        // An engine that refused its configuration is gone within moments and
        // said why: waiting out the deadline would only hide the reason.
        const Json *error = status.is_object() && status.contains("lastError") ? &status["lastError"] : nullptr;
        const bool gone = status.is_object() && (!status.contains("pid") || status["pid"].is_null());
        if (gone && error && error->is_string() && !error->get<std::string>().empty()) {
            co_return Readiness{false, QString::fromStdString(error->get<std::string>())};
        }
        processUp = false;
        auto waiting = pause(m_config.timing.statusPollMs);
        co_await waiting;
    }
    co_return Readiness{processUp, {}};
}

QCoro::Task<> ConnectionController::setMode(bool global, quint64 op)
{
    const QString target = global ? QStringLiteral("Global") : QStringLiteral("Rule");
    const qint64 until = nowMs() + m_config.timing.apiLimitMs;
    while (nowMs() < until) {
        throwIfStale(op);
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

QCoro::Task<> ConnectionController::chooseLine(QString tag, QString lineName, quint64 op)
{
    if (tag.isEmpty()) {
        throw panel::PlainError(QStringLiteral("线路切换未生效：") + lineName);
    }
    const qint64 until = nowMs() + m_config.timing.apiLimitMs;
    while (nowMs() < until) {
        throwIfStale(op);
        auto reading = m_api.readSelector();
        const std::optional<SelectorState> selector = co_await reading;
        if (selector && !selector->all.isEmpty()) {
            QString candidate;
            for (const QString &member : selector->all) {
                if (containedNameMatch(member, tag)) {
                    candidate = member;
                    break;
                }
            }
            if (candidate.isEmpty()) {
                // No member carries the line (a subscription without it): the
                // engine would refuse every choice, and the builder has already
                // put the selector on its first member.
                qCWarning(lcConnection).noquote() << "line " + lineName + " is not in the selector; it stays on "
                        + selector->now;
                co_return;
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
    // The builder made the chosen line the selector's default, but an engine
    // that never confirmed the choice may carry the user's traffic elsewhere.
    throw panel::PlainError(QStringLiteral("线路切换未生效：") + lineName);
}

QCoro::Task<> ConnectionController::modeAndLine(QString tag, QString lineName, bool global, quint64 op)
{
    auto mode = setMode(global, op);
    co_await mode;
    auto choosing = chooseLine(tag, lineName, op);
    co_await choosing;
}

QCoro::Task<QString> ConnectionController::buildWriteStart(QString body, QString lineJson, bool global, bool tun,
                                                            Reporter report, quint64 op, RebuildStage *stage)
{
    requireLine(lineJson);
    if (report) {
        report(QStringLiteral("migrateConfig"));
    }
    BuildInputs inputs;
    inputs.globalMode = global;
    inputs.tunMode = tun;
    inputs.directDomains = m_panel.endpoints().directRouteDomains();
    inputs.directIps = m_panel.endpoints().directRouteIps();
    inputs.isMac = m_config.isMac;
    inputs.remoteDnsTlsName = m_config.remoteDnsTlsName;
    inputs.controllerSecret = newControllerSecret();
    auto asking = engineMinor();
    const int minor = co_await asking;
    throwIfStale(op);
    // One parse serves the line match and the build; a large subscription is
    // read on a worker so that the window keeps drawing meanwhile.
    // The tag comes back with the document: the worker has only its own copy
    // of the inputs, and an empty tag would send every later line choice to
    // no member at all.
    struct Built {
        std::string configuration;
        QString selectorTag;
    };
    auto building = app::offThreadIfLarge(body, [body, lineJson, inputs, minor]() mutable {
        PreparedSource prepared = prepareSource(body, lineJson, minor);
        inputs.selectorTag = prepared.selectorTag;
        return Built{buildConfigurationUtf8(std::move(prepared.document), inputs), prepared.selectorTag};
    });
    Built built = co_await building;
    throwIfStale(op);
    if (built.selectorTag.isEmpty()) {
        throw panel::PlainError(QStringLiteral("请先选择线路"));
    }
    std::string configuration = std::move(built.configuration);

    if (report) {
        report(QStringLiteral("writeConfig"));
    }
    // The file, the start and the system proxy in one turn: an older start
    // still under way must not run this configuration, nor stop this engine.
    auto turn = m_gate.turn();
    co_await turn;
    const EngineGate::Hold hold(m_gate);
    throwIfStale(op);
    Json writeArgs = Json::object();
    writeArgs["configJson"] = std::move(configuration);
    auto writing = host(QStringLiteral("write_singbox_config"), std::move(writeArgs));
    co_await writing;
    throwIfStale(op);

    // From here on the engine that answers is the one this file starts.
    const quint16 port = (m_config.isMac && tun) ? kTunControllerPort : kControllerPort;
    m_api.setSecret(inputs.controllerSecret);
    if (port != m_api.port()) {
        m_api.setPort(port);
        emit controllerPortChanged();
    }
    emit controllerChanged();
    if (report) {
        report(QStringLiteral("startSidecar"));
    }
    m_engineOwner = op;
    if (stage) {
        // The start stops whatever ran before, even when it fails.
        *stage = RebuildStage::Restarting;
    }
    Json startArgs = Json::object();
    startArgs["tunMode"] = tun;
    auto starting = host(QStringLiteral("start_singbox"), std::move(startArgs));
    co_await starting;
    m_engineTun = tun;
    if (stale(op)) {
        auto dropping = stopIfDisconnectedAfter(op);
        co_await dropping;
        throw StaleOperation{};
    }
    auto proxying = systemProxyForEngine(tun);
    co_await proxying;
    if (stale(op)) {
        // A disconnect's clear may have come before this set finished.
        auto dropping = stopIfDisconnectedAfter(op);
        co_await dropping;
        throw StaleOperation{};
    }
    co_return built.selectorTag;
}

QCoro::Task<> ConnectionController::rebuildAndRestart(QString body, QString lineJson, bool global, bool tun,
                                                      quint64 op, RebuildStage *stage)
{
    const Line line = requireLine(lineJson);
    auto building = buildWriteStart(body, lineJson, global, tun, nullptr, op, stage);
    const QString tag = co_await building;
    auto waiting = waitUntilRunning(nowMs() + m_config.timing.readinessMs, op);
    const Readiness ready = co_await waiting;
    if (!ready.up) {
        // Left to the caller to stop or replace: it knows what comes next.
        throw panel::PlainError(ready.engineError.isEmpty() ? QStringLiteral("切换模式超时") : ready.engineError);
    }
    if (stage) {
        *stage = RebuildStage::Up;
    }
    auto setting = modeAndLine(tag, line.name, global, op);
    co_await setting;
    throwIfStale(op);
}

QCoro::Task<> ConnectionController::switchWithoutRestart(QString body, QString lineJson, quint64 op)
{
    const Line line = requireLine(lineJson);
    auto asking = engineRunning();
    const bool up = co_await asking;
    if (!up) {
        throw panel::PlainError(QStringLiteral("sing-box 未运行，无法热切换"));
    }
    const QString tag = selectorTag(line, body);
    auto choosing = chooseLine(tag, line.name, op);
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

} // namespace vexil::connection
