/*
 * Decides which status the current line's card shows by probing the line through the running
 * engine, and notes whether the chosen line is in the subscription body. Triggers such as a
 * settled connection or a changed line lead to requestLineCheck, which stores the check under a
 * fresh key and starts runLineCheck. That coroutine waits for the engine to settle on the line,
 * tries it a few times and reports to endLineCheck, which keeps the verdict per line. Work that
 * resumes after a wait must first confirm that the model is alive and its key or request number is
 * still the latest.
 */
#include "home_model.h"

#include "app/detached.h"
#include "app/off_thread.h"
#include "connection/parsed_subscription.h"
#include "vexil/build_settings.h"

#include <QCoroTimer>

// ---- Current-line check ----------------------------------------------------------------

namespace vexil::home {

namespace {

// A held body that is blank counts as none and leads to a fetch. The panel is a bare pointer, so
// it must outlive the wait.
QCoro::Task<QString> subscriptionBody(std::optional<QString> held, panel::PanelClient *panel, QString token)
{
    if (held && !held->trimmed().isEmpty()) {
        co_return *held;
    }
    auto fetching = panel::fetchClientSubscribe(*panel, token);
    co_return co_await fetching;
}

} // namespace

// With no chosen line or a blank token the answer is "carried", which clears an earlier mark.
QCoro::Task<> HomeModel::readCarried()
{
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 request = ++m_carriedRequest;
    const std::optional<connection::Line> line = m_line;
    const QString token = m_root->session().clientToken();
    bool notCarried = false;
    if (line && !token.trimmed().isEmpty()) {
        try {
            auto fetching = subscriptionBody(m_root->connection().lastSubscribeBody(), &m_root->panel(), token);
            const QString body = co_await fetching;
            auto reading = app::offThreadIfLarge(body, [body] { return connection::ParsedSubscription::read(body); });
            if (const auto subscription = co_await reading) {
                notCarried = !subscription->carries(*line);
            }
        } catch (...) {
            notCarried = false; // not knowing is not marking
        }
    }
    // The alive flag comes first because the other two tests read members. If request 5 starts
    // while 4 is waiting, 4 finds the counter at 5 and drops its answer.
    if (!*alive || request != m_carriedRequest || notCarried == m_lineNotCarried) {
        co_return;
    }
    m_lineNotCarried = notCarried;
    emit lineChanged();
}

void HomeModel::setLineCheckSettings(LineCheckSettings settings)
{
    m_checkSettings = std::move(settings);
    // Setting the interval of a running QTimer also restarts its countdown.
    m_periodicCheck.setInterval(m_checkSettings.periodMs);
}

bool HomeModel::isChosen(const connection::LineKey &line) const
{
    return m_line && m_line->key() == line;
}

std::optional<display::CheckStatus> HomeModel::shownCheckStatus() const
{
    // A check for another line is hidden, not dropped, so its status shows again if that line is
    // chosen once more.
    if (!m_check || !isChosen(m_check->line)) {
        return std::nullopt;
    }
    return m_check->status;
}

QString HomeModel::checkText() const
{
    const std::optional<display::CheckStatus> status = shownCheckStatus();
    return status ? display::checkStatusText(*status) : QString();
}

QString HomeModel::checkColour() const
{
    const std::optional<display::CheckStatus> status = shownCheckStatus();
    return status ? display::checkStatusColour(*status) : QString();
}

bool HomeModel::checkTesting() const
{
    // An empty optional never equals a value, so no shown check means false.
    return shownCheckStatus() == display::CheckStatus::Testing;
}

bool HomeModel::pickedCheckPending() const
{
    return m_check && m_check->picked && !m_check->finished;
}

// Replaces whatever check is held; the new key makes an older run stop at its next test. A check
// may start while still connecting, since runLineCheck waits for that to end.
void HomeModel::requestLineCheck(const connection::LineKey &line, bool picked)
{
    const quint64 key = ++m_checkKey;
    m_check = LineCheck{line, key, display::CheckStatus::Testing, picked, false};
    const auto &c = m_root->connection();
    if (!c.running() && !c.connecting()) {
        // A line picked while disconnected is only stored: there is nothing to
        // check through, so "testing" must not show even for a moment.
        endLineCheck(key, std::nullopt);
        return;
    }
    emit lineChanged();
    app::detached(runLineCheck(key));
}

// Starts a check of the chosen line, replacing an unpicked one in progress but never a picked one
// that is unfinished. If the picked check is already for the chosen line, nothing needs to be
// deferred.
void HomeModel::lineCheckTrigger()
{
    const auto &c = m_root->connection();
    if (!m_checksActive || !m_line || !c.running() || c.connecting()) {
        return;
    }
    if (pickedCheckPending()) {
        if (!isChosen(m_check->line)) {
            m_deferredLineCheck = true; // asked again once the picked line is done
        }
        return;
    }
    requestLineCheck(m_line->key(), false);
}

void HomeModel::releaseDeferredLineCheck()
{
    if (!m_deferredLineCheck || pickedCheckPending()) {
        return;
    }
    // Cleared before triggering, because a new check can end at once and come back here through
    // endLineCheck.
    m_deferredLineCheck = false;
    if (m_check && m_check->picked && isChosen(m_check->line)) {
        return; // the picked line is the chosen one now, and it has just been checked
    }
    lineCheckTrigger();
}

void HomeModel::followConnectionForLineCheck()
{
    const auto &c = m_root->connection();
    // Must be worked out before the next line overwrites the remembered state. Connecting then
    // running triggers one check; further calls while running find the flag false and do nothing.
    const bool settledFromConnecting = m_wasConnecting && !c.connecting() && c.running();
    m_wasConnecting = c.connecting();
    if (settledFromConnecting) {
        lineCheckTrigger();
    }
}

void HomeModel::chosenLineChangedForLineCheck()
{
    m_periodicLine = m_line ? std::optional(m_line->key()) : std::nullopt;
    if (m_periodicCheck.isActive()) {
        m_periodicCheck.start(); // a full period for the new line
    }
    lineCheckTrigger();
}

// Without a verdict the line's last stored one returns: a line found Available earlier shows
// Available again if a recheck is cut short. With none stored, the check is removed. A stale key
// changes nothing.
void HomeModel::endLineCheck(quint64 key, std::optional<display::CheckStatus> verdict)
{
    if (!m_check || m_check->key != key) {
        return;
    }
    if (verdict) {
        m_checkResults.insert(m_check->line, *verdict);
    }
    if (const auto last = m_checkResults.constFind(m_check->line); last != m_checkResults.cend()) {
        m_check->status = *last;
        m_check->finished = true;
    } else {
        m_check.reset();
    }
    emit lineChanged();
    // Comes last because it may replace m_check with a new check.
    releaseDeferredLineCheck();
}

QCoro::Task<bool> HomeModel::lineAnswers(connection::Line line)
{
    auto &c = m_root->connection();
    lines::CheckRun run;
    run.lines = {line};
    run.clientToken = m_root->session().clientToken();
    run.concurrency = 1;
    run.timeoutMs = m_checkSettings.timeoutMs;
    const std::optional<QString> held = c.lastSubscribeBody();
    panel::PanelClient *panel = &m_root->panel();
    // Captures copies and the panel pointer, not the model, so fetching reads no members.
    run.fetchSubscribe = [held, panel](QString token) { return subscriptionBody(held, panel, std::move(token)); };
    const lines::EngineProbe probe = m_checkSettings.probe
        ? m_checkSettings.probe()
        : lines::controllerProbe(c, m_checkSettings.probeUrl.isEmpty() ? build::kDelayProbeUrl : m_checkSettings.probeUrl);
    auto checking = lines::runUrlCheck(run, probe);
    const lines::CheckResults results = co_await checking;
    // Only a measured delay counts as an answer.
    co_return results.value(line.key()).kind == display::CheckResult::Kind::Delay;
}

QCoro::Task<> HomeModel::runLineCheck(quint64 key)
{
    const std::shared_ptr<bool> alive = m_alive;
    // The order matters: once the model is gone, the alive flag stops the test before m_check is
    // read.
    const auto current = [this, alive, key] { return *alive && m_check && m_check->key == key; };
    const auto &c = m_root->connection();
    const int pollMs = m_checkSettings.pollMs;

    // One turn of the event loop first: a line picked in the list starts its
    // switch right after this screen has been shown.
    auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await turn;
    bool sawConnecting = false;
    while (true) {
        if (!current()) {
            co_return;
        }
        if (c.connecting()) {
            sawConnecting = true;
        } else if (!c.running()) {
            endLineCheck(key, std::nullopt);
            co_return;
        } else if (isChosen(m_check->line)) {
            break;
        } else if (sawConnecting) {
            // Without a connecting phase seen, another chosen line may just mean the switch has
            // not begun, so the loop keeps polling.
            endLineCheck(key, std::nullopt); // settled on another line than the one asked for
            co_return;
        }
        auto waiting = QCoro::sleepFor(std::chrono::milliseconds(pollMs));
        co_await waiting;
    }

    // Copied because m_line can change during the waits below; it is set here, as isChosen has
    // just held with no wait since.
    const connection::Line line = *m_line;
    // Zero or a negative setting still gives one attempt.
    const int attempts = std::max(1, m_checkSettings.attempts);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        bool answered = false;
        try {
            auto trying = lineAnswers(line);
            answered = co_await trying;
        } catch (...) {
            // A failed attempt is not reported; only the verdict counts.
        }
        if (!current()) {
            co_return;
        }
        if (answered) {
            endLineCheck(key, display::CheckStatus::Available);
            co_return;
        }
        if (!c.running() || c.connecting()) {
            endLineCheck(key, std::nullopt); // the engine moved under the check: no verdict on the line
            co_return;
        }
        // No pause follows the last attempt: 3 attempts with 600 ms pauses wait 1200 ms between
        // them in total.
        if (attempt < attempts) {
            auto pausing = QCoro::sleepFor(std::chrono::milliseconds(m_checkSettings.pauseMs));
            co_await pausing;
            if (!current()) {
                co_return;
            }
            if (!c.running() || c.connecting()) {
                endLineCheck(key, std::nullopt);
                co_return;
            }
        }
    }
    // Reached only when every attempt went unanswered while the engine stayed up, so the failure
    // is put down to the line.
    endLineCheck(key, display::CheckStatus::Uncertain);
}

} // namespace vexil::home
