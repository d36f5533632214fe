// The controller's answers to what happens without the user: the engine ends
// by itself, the machine wakes or changes networks.

#include "connection_controller.h"

#include "app/detached.h"

namespace vexil::connection {

using commands::Json;

namespace {

// A state field set to "none" (as opposed to left alone).
const std::optional<std::optional<QString>> kCleared{std::in_place};

const QString kEngineServer = QStringLiteral("127.0.0.1:15490");

QString textOf(const Json &payload, const char *key)
{
    const auto it = payload.is_object() ? payload.find(key) : payload.end();
    return it != payload.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed()
                                                   : QString();
}

} // namespace

void ConnectionController::onHostEvent(const QString &event, const Json &payload)
{
    // An operation under way reads the engine's state itself and ends with
    // what it finds; only a settled connection needs watching.
    if (!m_running || m_connecting) {
        return;
    }
    if (event == QLatin1StringView("singbox_exited")) {
        QString reason = textOf(payload, "reason");
        if (reason.isEmpty()) {
            reason = QStringLiteral("sing-box 已退出");
        }
        qCWarning(lcConnection).noquote() << "engine ended while connected: " + reason;
        app::detached(recoverEngine(reason));
    } else if (event == QLatin1StringView("network_changed")) {
        qCInfo(lcConnection).noquote() << "network changed (" + textOf(payload, "reason") + "): checking the connection";
        app::detached(checkAfterNetworkChange());
    }
}

QCoro::Task<> ConnectionController::recoverEngine(QString reason)
{
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 op = ++m_operation;
    const QString lost = QStringLiteral("连接已断开：") + reason;
    QString body = m_lastSubscribeBody.value_or(QString());
    // A TUN engine comes back only through the administrator dialog, which
    // must never appear unasked: that connection ends here.
    const bool restart = !m_engineTun && !m_config.timing.restartDelaysMs.empty();
    update({.running = false, .connecting = restart, .reconnecting = restart, .phase = QStringLiteral("error"),
            .errorMessage = lost});
    // Every application on the machine points at the dead port until this is done.
    auto clearing = clearSystemProxy();
    co_await clearing;
    if (!*alive || stale(op)) {
        co_return;
    }
    if (!restart) {
        update({.running = false, .connecting = false, .phase = QStringLiteral("error"), .errorMessage = lost,
                .lastSubscribeBody = kCleared});
        co_return;
    }
    for (const int delayMs : m_config.timing.restartDelaysMs) {
        auto waiting = pause(delayMs);
        co_await waiting;
        if (!*alive || stale(op)) {
            co_return;
        }
        const SessionSnapshot s = m_session.snapshot();
        bool overtaken = false;
        std::exception_ptr failure;
        try {
            auto reading = bodyOrFetched(body, s.clientToken, QStringLiteral("未保存 client token，无法请求 subscribe"), op);
            body = co_await reading;
            setPhase(QStringLiteral("migrateConfig"));
            auto restarting = rebuildAndRestart(body, s.selectedLineJson, s.clashGlobal, s.tunMode, op, nullptr);
            co_await restarting;
        } catch (const StaleOperation &) {
            overtaken = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!*alive) {
            co_return;
        }
        if (overtaken || stale(op)) {
            auto abandoning = abandon(op);
            co_await abandoning;
            co_return;
        }
        if (!failure) {
            qCInfo(lcConnection) << "engine started again after it ended by itself";
            update({.running = true, .connecting = false, .reconnecting = false, .phase = QStringLiteral("connected"),
                    .errorMessage = kCleared, .lastSubscribeBody = std::optional<QString>(body)});
            co_return;
        }
        qCWarning(lcConnection).noquote() << "engine restart failed: " + failureText(failure, QStringLiteral("连接失败"));
        auto stopping = stopEngineInTurn();
        co_await stopping;
        if (!*alive || stale(op)) {
            co_return;
        }
    }
    update({.running = false, .connecting = false, .reconnecting = false, .phase = QStringLiteral("error"),
            .errorMessage = lost, .lastSubscribeBody = kCleared});
}

QCoro::Task<> ConnectionController::checkAfterNetworkChange()
{
    const std::shared_ptr<bool> alive = m_alive;
    // A check changes nothing the user asked for, so it takes no operation
    // number; anything that begins meanwhile makes its answer moot.
    const quint64 op = m_operation;
    const bool tun = m_engineTun;
    bool up = false;
    try {
        auto asking = engineRunning();
        up = co_await asking;
    } catch (...) {
        co_return;
    }
    if (!*alive || stale(op) || !m_running || m_connecting) {
        co_return;
    }
    if (!up) {
        auto recovering = recoverEngine(QStringLiteral("sing-box 未运行"));
        co_await recovering;
        co_return;
    }
    if (tun) {
        co_return; // the tunnel owns the routes; there is no system proxy to check
    }
    try {
        Json args = Json::object();
        args["server"] = kEngineServer.toStdString();
        auto checking = host(QStringLiteral("check_system_proxy"), std::move(args));
        const Json repaired = co_await checking;
        if (repaired.is_array() && !repaired.empty()) {
            qCInfo(lcConnection).noquote() << "system proxy put back on " + QString::fromStdString(repaired.dump());
        }
    } catch (const HostCommandError &e) {
        qCWarning(lcConnection).noquote() << "system proxy check failed: " + e.text();
    }
}

} // namespace vexil::connection
