// The line list's public-address detection and its URL and TCP checks.

#include "lines_model.h"

#include "app/error_text.h"
#include "connection/parsed_subscription.h"
#include "lines/public_address.h"
#include "panel/panel_errors.h"
#include "vexil/build_settings.h"

#include <QElapsedTimer>
#include <QTimer>

#include <QCoroTimer>

#include <algorithm>

namespace vexil::lines {

using connection::Line;
using connection::ParsedSubscription;
using display::CheckMode;
using panel::PlainError;

// ---- Public addresses ------------------------------------------------------------------------

QCoro::Task<> LinesModel::detectAddressesTask()
{
    // The destructor sets this shared flag to false. The coroutine holds its own reference, so the
    // flag can still be read after the model itself is gone.
    const std::shared_ptr<bool> alive = m_alive;
    // The wait condition tests the flag before it touches the model, so closing the list ends the
    // wait instead of reading a destroyed object.
    if (m_addressLoading) {
        // One detection at a time: a second asker waits for the first one's answer.
        auto waiting = waitWhile([this, alive] { return *alive && m_addressLoading; }, m_config.timing.connectPollMs, -1);
        co_await waiting;
        co_return;
    }
    m_addressLoading = true;
    rebuildRows();
    emit changed();

    // The detection takes the user's connection down and must bring it back,
    // also when the list is closed meanwhile: nothing below the first wait
    // reads the model until it is known to be alive.
    connection::ConnectionController &controller = m_root->connection();
    const QStringList services = m_config.addressServices;
    const int limit = m_config.timing.addressLimitMs;
    const bool wasRunning = controller.running();
    std::exception_ptr stopFailure;
    if (wasRunning) {
        try {
            auto stopping = controller.disconnect();
            co_await stopping;
        } catch (...) {
            // The failure is only kept here, so a disconnect that throws doesn't stop the lookups.
            // The toast needs the model, so it has to wait until the flag has been checked further
            // down.
            stopFailure = std::current_exception();
        }
    }

    // QCoro tasks start running when they are called, so both lookups are under way before the
    // first co_await. Awaiting them in turn takes about as long as the slower one, not the sum of
    // both.
    auto v4 = lookUpPublicAddress(addressServices(services, AddressFamily::Ipv4), AddressFamily::Ipv4, limit);
    auto v6 = lookUpPublicAddress(addressServices(services, AddressFamily::Ipv6), AddressFamily::Ipv6, limit);
    const std::optional<QString> ipv4 = co_await v4;
    const std::optional<QString> ipv6 = co_await v6;

    std::exception_ptr reconnectFailure;
    // Reconnects only what this detection took down. If the disconnect failed and the engine still
    // runs, or something else began connecting during the lookups, a second connect is left out.
    if (wasRunning && !controller.running() && !controller.connecting()) {
        try {
            auto connecting = controller.connect();
            co_await connecting;
        } catch (...) {
            reconnectFailure = std::current_exception();
        }
    }
    // This test has to stay behind the reconnect: returning earlier would leave the user
    // disconnected when the list is closed during a lookup.
    if (!*alive) {
        co_return;
    }
    if (stopFailure) {
        showToast(app::networkErrorText(stopFailure, QStringLiteral("无法取得当前公网 IP")));
    }
    if (reconnectFailure) {
        showToast(app::networkErrorText(reconnectFailure, QStringLiteral("IP 检测完成，但 VPN 重新连接失败")));
    }
    // A family without an answer overwrites its earlier address with an empty optional.
    // m_addressesKnown therefore says that a detection has finished, not that an address was
    // found.
    m_ipv4 = ipv4;
    m_ipv6 = ipv6;
    m_addressLoading = false;
    m_addressesKnown = true;
    rebuildRows();
    emit changed();
}

// ---- Checks -------------------------------------------------------------------------------

QCoro::Task<> LinesModel::checkTask(CheckMode mode)
{
    if (!canCheck()) {
        co_return;
    }
    const std::shared_ptr<bool> alive = m_alive;
    connection::ConnectionController &controller = m_root->connection();
    dismissToast();
    m_mode = mode;
    m_checking = true;
    m_results.clear();
    rebuildRows();
    emit changed();

    // A connection made for the check is taken down again, also when the list
    // is closed meanwhile; the run itself stops mattering then.
    bool connectedForCheck = false;
    std::exception_ptr failure;
    // A copy, because the waits below still read it after the model may have been destroyed.
    const LinesTiming timing = m_config.timing;
    try {
        // Only the URL check goes through the engine and may have to connect first. The TCP check
        // probes through the host and leaves the connection as it is.
        if (mode == CheckMode::Url) {
            // The engine state means nothing while a detection has it switched off.
            auto detecting = waitWhile([this, alive] { return *alive && m_addressLoading; }, timing.connectPollMs, -1);
            co_await detecting;
            // An attempt already in progress gets time to finish, by default up to 35000 ms,
            // looked at every 100 ms. Without this, running() would still be false and a second
            // connect would start on top of it.
            auto settling = waitWhile([&controller, alive] { return *alive && controller.connecting(); },
                                      timing.connectPollMs, timing.connectWaitMs);
            co_await settling;
            if (!*alive) {
                co_return;
            }
            if (!controller.running()) {
                if (!Line::fromLineJson(m_root->session().selectedLineJson())) {
                    // Caught by the handler below like a failed connect, so it ends as a toast and
                    // the checking state is still reset.
                    throw PlainError(QStringLiteral("请先选择一条线路后再进行线路检测"));
                }
                // Set before the connect is awaited, so that an attempt which throws halfway is
                // also taken down afterwards.
                connectedForCheck = true;
                auto connecting = controller.connect();
                co_await connecting;
            }
        }
        if (*alive) {
            CheckRun run;
            run.lines = m_lines;
            run.clientToken = m_root->session().clientToken();
            run.concurrency = timing.checkConcurrency;
            run.timeoutMs = timing.checkTimeoutMs;
            run.fetchSubscribe = subscribeFetcher();
            // Progress can arrive after the list is closed, hence the flag test. Each result
            // updates its own row; the full rebuild waits for the end of the run.
            run.onProgress = [this, alive](connection::LineKey line, CheckResult result) {
                if (*alive) {
                    m_results.insert(line, result);
                    m_rows.setResult(line, resultSlotOf(line));
                }
            };
            if (mode == CheckMode::Url) {
                auto checking = runUrlCheck(run, controllerProbe(controller, m_config.probeUrl));
                co_await checking;
            } else {
                auto checking = runTcpCheck(run, hostTcpProbe(m_root->host()));
                co_await checking;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    std::exception_ptr restoreFailure;
    // A connection that was already up before the check has connectedForCheck false and stays up.
    if (connectedForCheck && (controller.running() || controller.connecting())) {
        try {
            auto disconnecting = controller.disconnect();
            co_await disconnecting;
        } catch (...) {
            restoreFailure = std::current_exception();
        }
    }
    if (!*alive) {
        co_return;
    }
    if (failure) {
        showToast(app::networkErrorText(failure, mode == CheckMode::Tcp ? QStringLiteral("TCP 检测失败")
                                                                         : QStringLiteral("线路检测失败")));
    }
    if (restoreFailure) {
        showToast(app::networkErrorText(restoreFailure, QStringLiteral("线路检测完成，但恢复断线状态失败")));
    }
    // Reached after success and after a caught failure alike; the early returns above happen only
    // once the model is gone.
    m_checking = false;
    rebuildRows();
    emit changed();
}

} // namespace vexil::lines
