#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace vexil::panel {
class PanelClient;
}

namespace vexil::commerce {

// Waits for the panel to see an order paid: a status check every 2 seconds
// (started on the clock, not after the previous answer), a seconds counter for
// the screen, and the first verdict ends it. After 120 checks without one it
// gives up.
class PaymentWait : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool waiting READ waiting NOTIFY waitingChanged)
    Q_PROPERTY(int elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged)
public:
    enum class Outcome { Success, Cancelled, Timeout, Unrecognised };
    Q_ENUM(Outcome)

    static constexpr int kMaxChecks = 120;
    struct Timing {
        int checkMs = 2000;
        int tickMs = 1000;
    };
    using CheckStatus = std::function<QCoro::Task<int>(QString authData, QString tradeNo)>;

    explicit PaymentWait(CheckStatus check, QObject *parent = nullptr);
    // Status checks through the panel client.
    explicit PaymentWait(panel::PanelClient &panel, QObject *parent = nullptr);
    ~PaymentWait() override;

    // Shorter clocks for tests; the number of checks stays.
    void setTiming(Timing timing) { m_timing = timing; }

    // Waits for this order; another trade number starts again from zero, the
    // same one keeps the wait that runs. A blank value stops it.
    void start(const QString &authData, const QString &tradeNo);
    // Stops both clocks; answers still on the way are dropped.
    void stop();

    bool waiting() const { return m_waiting; }
    int elapsedSeconds() const { return m_elapsedSeconds; }
    int checks() const { return m_checks; }
    QString tradeNo() const { return m_tradeNo; }

signals:
    void waitingChanged();
    void elapsedSecondsChanged();
    void finished(vexil::commerce::PaymentWait::Outcome outcome);

private:
    void check();
    QCoro::Task<> runCheck(quint64 generation);
    void answer(quint64 generation, std::optional<int> status);

    CheckStatus m_checkStatus;
    Timing m_timing;
    QTimer m_tick;
    QTimer m_checkClock;
    QString m_authData;
    QString m_tradeNo;
    bool m_waiting = false;
    int m_elapsedSeconds = 0;
    int m_checks = 0;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::commerce
