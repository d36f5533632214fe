#include "connection_controller.h"

#include "connection/config_builder.h"
#include "connection/line.h"
#include "connection/subscription.h"
#include "panel/account_api.h"
#include "panel/panel_client.h"
#include "panel/panel_errors.h"

namespace vexil::connection {

Q_LOGGING_CATEGORY(lcConnection, "vexil.connection")

using commands::Json;

namespace {

// A state field set to "none" (as opposed to left alone).
const std::optional<std::optional<QString>> kCleared{std::in_place};

std::optional<Line> readLine(const QString &lineJson)
{
    std::optional<Line> line = Line::fromLineJson(lineJson);
    if (!line || line->name.trimmed().isEmpty()) {
        return std::nullopt;
    }
    return line;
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
    QObject::connect(&m_host, &commands::HostCommands::hostEvent, this, &ConnectionController::onHostEvent);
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
    // Every operation begins by setting `connecting`; one that begins while a
    // recovery waits has overtaken it.
    const bool reconnecting = u.reconnecting.value_or(u.connecting ? false : m_reconnecting);
    if (reconnecting != m_reconnecting) {
        m_reconnecting = reconnecting;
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

Line ConnectionController::requireLine(const QString &lineJson)
{
    std::optional<Line> line = readLine(lineJson);
    if (!line) {
        throw panel::PlainError(QStringLiteral("请先选择线路"));
    }
    return *line;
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

QCoro::Task<QString> ConnectionController::fetchBody(QString clientToken)
{
    std::exception_ptr refused;
    try {
        auto fetching = panel::fetchClientSubscribe(m_panel, clientToken);
        co_return co_await fetching;
    } catch (const panel::PassportApiError &e) {
        const int code = e.httpCode().value_or(0);
        if (code != 401 && code != 403) {
            throw;
        }
        refused = std::current_exception();
    }
    // A subscription reset on the website replaced the token; the account's
    // record carries the new one, and the sign-in is still good.
    const QString authData = m_session.snapshot().authData;
    QString fresh;
    if (!authData.trimmed().isEmpty()) {
        try {
            auto reading = panel::getSubscribe(m_panel, authData);
            fresh = (co_await reading).token;
        } catch (...) {
            fresh.clear();
        }
    }
    if (fresh.isEmpty() || fresh == clientToken) {
        std::rethrow_exception(refused);
    }
    auto adopting = m_session.adoptClientToken(authData, fresh);
    co_await adopting;
    auto again = panel::fetchClientSubscribe(m_panel, fresh);
    co_return co_await again;
}

QCoro::Task<QString> ConnectionController::bodyOrFetched(QString body, QString clientToken, QString noToken, quint64 op)
{
    if (!body.trimmed().isEmpty()) {
        co_return body;
    }
    if (clientToken.trimmed().isEmpty()) {
        throw panel::PlainError(noToken);
    }
    setPhase(QStringLiteral("fetchSubscribe"));
    auto fetching = fetchBody(clientToken);
    QString fetched = co_await fetching;
    throwIfStale(op);
    co_return fetched;
}

QCoro::Task<QString> ConnectionController::connectFlow(SessionSnapshot s, Reporter report, quint64 op)
{
    // Taken before the fetch: a slow panel eats into the engine's time.
    const qint64 deadline = nowMs() + m_config.timing.readinessMs;
    const Line line = requireLine(s.selectedLineJson);
    if (s.clientToken.trimmed().isEmpty()) {
        throw panel::PlainError(QStringLiteral("未保存 client token，无法请求 subscribe"));
    }
    report(QStringLiteral("fetchSubscribe"));
    auto fetching = fetchBody(s.clientToken);
    const QString body = co_await fetching;
    throwIfStale(op);
    auto building = buildWriteStart(body, s.selectedLineJson, s.clashGlobal, s.tunMode, report, op);
    const QString tag = co_await building;

    auto waiting = waitUntilRunning(deadline, op);
    const Readiness ready = co_await waiting;
    if (!ready.up) {
        throw panel::PlainError(ready.engineError.isEmpty() ? QStringLiteral("连接超时") : ready.engineError);
    }
    report(QStringLiteral("setClashMode"));
    auto setting = modeAndLine(tag, line.name, s.clashGlobal, op);
    co_await setting;
    throwIfStale(op);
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
    const SessionSnapshot s = m_session.snapshot();
    update({.connecting = true, .phase = QStringLiteral("fetchSubscribe"), .errorMessage = kCleared});
    auto report = [this, op](const QString &phase) {
        if (!stale(op)) {
            setPhase(phase);
        }
    };
    QString body;
    bool overtaken = false;
    std::exception_ptr failure;
    try {
        auto flow = connectFlow(s, report, op);
        body = co_await flow;
    } catch (const StaleOperation &) {
        overtaken = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (overtaken || stale(op)) {
        auto abandoning = abandon(op);
        co_await abandoning;
        co_return;
    }
    if (!failure) {
        m_session.refreshSubscription(s.authData);
        update({.running = true, .connecting = false, .phase = QStringLiteral("connected"),
                .lastSubscribeBody = std::optional<QString>(body)});
        co_return;
    }
    if (m_engineOwner == op) {
        // Whatever this connect started goes with it: the screen is about to
        // say that nothing runs.
        auto stopping = stopEngineInTurn();
        co_await stopping;
        if (stale(op)) {
            co_return;
        }
    }
    update({.running = false, .connecting = false, .phase = QStringLiteral("error"),
            .errorMessage = failureText(failure, QStringLiteral("连接失败")),
            .lastSubscribeBody = kCleared});
    std::rethrow_exception(failure);
}

QCoro::Task<> ConnectionController::disconnect()
{
    const quint64 op = ++m_operation;
    m_lastDisconnect = op;
    const QString authData = m_session.snapshot().authData;
    // Idle from the first moment: a line or mode change asked for while the
    // engine goes down is only recorded, and a connect may begin at once (its
    // start waits for this stop).
    const StateUpdate idle{.running = false, .connecting = false, .phase = QStringLiteral("idle"),
                           .errorMessage = kCleared, .lastSubscribeBody = kCleared};
    update(idle);
    {
        m_gate.enterAtOnce();
        const EngineGate::Hold hold(m_gate);
        auto stopping = stopEngine();
        co_await stopping;
    }
    m_session.refreshSubscription(authData);
    if (!stale(op)) {
        // Again: a status refresh may have seen the engine before it went.
        update(idle);
    }
}

QCoro::Task<> ConnectionController::switchLine(QString lineJson)
{
    const quint64 op = ++m_operation;
    const bool wasRunning = m_running;
    const bool active = m_running || m_connecting;
    const std::optional<QString> previousBody = m_lastSubscribeBody;

    if (wasRunning && !blank(previousBody)) {
        update({.connecting = true, .phase = QStringLiteral("setClashMode"), .errorMessage = kCleared});
        bool switched = false;
        try {
            auto switching = switchWithoutRestart(*previousBody, lineJson, op);
            co_await switching;
            auto storing = m_session.setSelectedLineJson(lineJson);
            co_await storing;
            switched = true;
        } catch (...) {
            // Not shown: the restart below is the answer to it.
        }
        if (stale(op)) {
            co_return; // nothing was started, so nothing to hand over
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
    QString body = previousBody.value_or(QString());
    bool overtaken = false;
    std::exception_ptr failure;
    try {
        auto storing = m_session.setSelectedLineJson(lineJson);
        co_await storing;
        auto stopping = stopEngineInTurn();
        co_await stopping;
        throwIfStale(op);
        auto reading = bodyOrFetched(body, m_session.snapshot().clientToken,
                                     QStringLiteral("未保存 client token，无法切换线路"), op);
        body = co_await reading;
        const SessionSnapshot s = m_session.snapshot();
        auto restarting = rebuildAndRestart(body, lineJson, s.clashGlobal, s.tunMode, op, nullptr);
        co_await restarting;
    } catch (const StaleOperation &) {
        overtaken = true;
    } catch (...) {
        failure = std::current_exception();
    }
    auto settling = settleUnlessFailed(op, overtaken, failure != nullptr, body);
    if (co_await settling) {
        co_return;
    }
    auto stopping = stopEngineInTurn();
    co_await stopping;
    if (stale(op)) {
        co_return;
    }
    update({.running = false, .connecting = false, .phase = QStringLiteral("error"),
            .errorMessage = failureText(failure, QStringLiteral("切换线路失败")),
            .lastSubscribeBody = kCleared});
    std::rethrow_exception(failure);
}

QCoro::Task<bool> ConnectionController::settleUnlessFailed(quint64 op, bool overtaken, bool failed, QString body)
{
    if (overtaken || stale(op)) {
        auto abandoning = abandon(op);
        co_await abandoning;
        co_return true;
    }
    if (!failed) {
        update({.running = true, .connecting = false, .phase = QStringLiteral("connected"),
                .errorMessage = kCleared, .lastSubscribeBody = std::optional<QString>(body)});
        co_return true;
    }
    co_return false;
}

QCoro::Task<> ConnectionController::rebuildForMode(quint64 op, SessionSnapshot s, bool global, bool tun,
                                                   ModeSwitch changed)
{
    const bool tunChange = changed == ModeSwitch::Tun;
    update({.connecting = true, .phase = QStringLiteral("fetchSubscribe"), .errorMessage = kCleared});
    QString body = m_lastSubscribeBody.value_or(QString());
    RebuildStage stage = RebuildStage::Untouched;
    bool overtaken = false;
    std::exception_ptr failure;
    try {
        auto reading = bodyOrFetched(body, s.clientToken,
                                     tunChange ? QStringLiteral("未保存 client token，无法切换 TUN 模式")
                                               : QStringLiteral("未保存 client token，无法切换模式"),
                                     op);
        body = co_await reading;
        setPhase(QStringLiteral("migrateConfig"));
        auto restarting = rebuildAndRestart(body, s.selectedLineJson, global, tun, op, &stage);
        co_await restarting;
    } catch (const StaleOperation &) {
        overtaken = true;
    } catch (...) {
        failure = std::current_exception();
    }
    auto settling = settleUnlessFailed(op, overtaken, failure != nullptr, body);
    if (co_await settling) {
        co_return;
    }

    try {
        auto restoring = tunChange ? m_session.setTunMode(!tun) : m_session.setClashGlobal(!global);
        co_await restoring;
    } catch (...) {
        // The switch shows the wrong side until the store works again; the
        // mode failure is still the one to report.
    }

    // What runs now decides what the screen says, not what it said before: a
    // status refresh while the engine was down may have turned `running` off.
    StateUpdate after{.connecting = false, .phase = QStringLiteral("error"),
                      .errorMessage = failureText(failure, tunChange ? QStringLiteral("切换 TUN 模式失败")
                                                                     : QStringLiteral("切换模式失败"))};
    if (stage == RebuildStage::Up) {
        // The new engine runs, carries traffic and has the system proxy; only
        // the controller API did not confirm the mode. Keeping it keeps the
        // user's network working, so `running` stays true (the button offers
        // to disconnect) beside the failure, whose text asks for a reconnect.
        after.running = true;
        after.lastSubscribeBody = std::optional<QString>(body);
    } else if (stage == RebuildStage::Restarting) {
        // The start took the old engine down (a cancelled administrator dialog
        // ends there) while the system proxy still points at it: back to the
        // mode that ran before, or nothing at all.
        RebuildStage back = RebuildStage::Untouched;
        try {
            const bool previousGlobal = tunChange ? global : !global;
            const bool previousTun = tunChange ? !tun : tun;
            auto restoring = rebuildAndRestart(body, s.selectedLineJson, previousGlobal, previousTun, op, &back);
            co_await restoring;
        } catch (const StaleOperation &) {
            overtaken = true;
        } catch (...) {
            // Judged by the stage it reached, below.
        }
        if (overtaken || stale(op)) {
            auto abandoning = abandon(op);
            co_await abandoning;
            co_return;
        }
        if (back == RebuildStage::Up) {
            after.running = true;
            after.lastSubscribeBody = std::optional<QString>(body);
        } else {
            auto stopping = stopEngineInTurn();
            co_await stopping;
            if (stale(op)) {
                co_return;
            }
            after.running = false;
            after.lastSubscribeBody = kCleared;
        }
    }
    update(after);
    std::rethrow_exception(failure);
}

QCoro::Task<> ConnectionController::applyGlobalMode(bool global)
{
    const SessionSnapshot s = m_session.snapshot();
    if (!m_running) {
        co_return;
    }
    const quint64 op = ++m_operation;
    update({.connecting = true, .phase = QStringLiteral("setClashMode"), .errorMessage = kCleared});
    bool set = false;
    try {
        auto setting = setMode(global, op);
        co_await setting;
        set = true;
    } catch (...) {
        // Not shown: a rebuild with the new mode follows.
    }
    if (stale(op)) {
        co_return; // nothing was started
    }
    if (set) {
        update({.running = true, .connecting = false, .phase = QStringLiteral("connected"),
                .errorMessage = kCleared});
        co_return;
    }
    auto rebuilding = rebuildForMode(op, s, global, s.tunMode, ModeSwitch::Global);
    co_await rebuilding;
}

QCoro::Task<> ConnectionController::applyTunMode(bool tun)
{
    const SessionSnapshot s = m_session.snapshot();
    if (!m_running) {
        co_return;
    }
    const quint64 op = ++m_operation;
    auto rebuilding = rebuildForMode(op, s, s.clashGlobal, tun, ModeSwitch::Tun);
    co_await rebuilding;
}

} // namespace vexil::connection
