/*
 * Polls an order's status on one timer and counts seconds on another until a verdict ends the
 * wait. Checks may overlap, so each carries the generation current when it was sent, and answer()
 * ignores any that do not match. stop() raises the generation, and start() goes through stop(), so
 * answers from an earlier wait cannot decide a later one.
 */
#include "commerce/payment_wait.h"

#include "panel/commerce_api.h"

namespace vexil::commerce {

PaymentWait::PaymentWait(CheckStatus check, QObject *parent) : QObject(parent), m_checkStatus(std::move(check))
{
    connect(&m_tick, &QTimer::timeout, this, [this] {
        ++m_elapsedSeconds;
        emit elapsedSecondsChanged();
    });
    connect(&m_checkClock, &QTimer::timeout, this, &PaymentWait::check);
}

PaymentWait::PaymentWait(panel::PanelClient &panel, QObject *parent)
    : PaymentWait([&panel](QString authData, QString tradeNo) {
          return panel::checkOrderStatus(panel, std::move(authData), std::move(tradeNo));
      },
                  parent)
{
}

PaymentWait::~PaymentWait()
{
    *m_alive = false;
}

void PaymentWait::start(const QString &authData, const QString &tradeNo)
{
    if (authData.trimmed().isEmpty() || tradeNo.trimmed().isEmpty()) {
        stop();
        return;
    }
    if (m_waiting && tradeNo == m_tradeNo && authData == m_authData) {
        return;
    }
    stop();
    m_authData = authData;
    m_tradeNo = tradeNo;
    m_checks = 0;
    if (m_elapsedSeconds != 0) {
        m_elapsedSeconds = 0;
        emit elapsedSecondsChanged();
    }
    m_waiting = true;
    m_tick.start(m_timing.tickMs);
    m_checkClock.start(m_timing.checkMs);
    emit waitingChanged();
}

void PaymentWait::stop()
{
    // Raised even when nothing is waiting; a number skipped costs nothing.
    ++m_generation;
    m_tick.stop();
    m_checkClock.stop();
    if (m_waiting) {
        m_waiting = false;
        emit waitingChanged();
    }
}

void PaymentWait::check()
{
    // With the default timing check 120 goes out after 240 seconds, and the next timeout at 242
    // only stops this clock. m_waiting stays true, so an answer still under way can bring success
    // or the timeout.
    if (m_checks >= kMaxChecks) {
        m_checkClock.stop(); // the last answers still decide
        return;
    }
    ++m_checks;
    // A QCoro task starts running when called and goes on after its handle is destroyed, so
    // dropping the handle does not cancel the check.
    auto running = runCheck(m_generation);
    Q_UNUSED(running);
}

QCoro::Task<> PaymentWait::runCheck(quint64 generation)
{
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<int> status;
    try {
        auto checking = m_checkStatus(m_authData, m_tradeNo);
        status = co_await checking;
    } catch (...) {
        status.reset(); // a failed check is one without news
    }
    if (*alive) {
        answer(generation, status);
    }
}

void PaymentWait::answer(quint64 generation, std::optional<int> status)
{
    if (generation != m_generation || !m_waiting) {
        return;
    }
    std::optional<Outcome> outcome;
    if (!status || *status == 0) {
        if (m_checks >= kMaxChecks) {
            outcome = Outcome::Timeout;
        }
    } else if (*status == 1 || *status == 3) {
        outcome = Outcome::Success;
    } else if (*status == 2) {
        outcome = Outcome::Cancelled;
    } else {
        outcome = Outcome::Unrecognised;
    }
    if (outcome) {
        // Stopping before the signal lets a slot call start() again without this wait's teardown
        // ending the new one.
        stop();
        emit finished(*outcome);
    }
}

} // namespace vexil::commerce
