#pragma once

#include "commands/host_commands.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace vexil::app {

// Tells the UI when the engine and the system proxy are worth a look again:
// after the machine wakes, and when the network comes, goes or moves to
// another medium. The system reports such a change as a burst (a wake brings
// the network back, a new Wi-Fi changes the medium and then the reachability),
// and the UI should check once per burst, so the burst becomes one event.
class NetworkWatch : public QObject {
    Q_OBJECT
public:
    // A burst is told by the weightiest reason in it: a wake may have changed
    // everything, a new medium more than a reachability that came and went.
    enum class Reason { Reachability, Transport, Wake };
    static constexpr int kBurstMs = 500;

    explicit NetworkWatch(commands::HostCommands &commands, int burstMs = kBurstMs, QObject *parent = nullptr);
    ~NetworkWatch() override;

    // Subscribes to the system's notifications, once. Without a network
    // information backend the network is not watched; that fails nothing.
    void start();

    // The event's name and the payload's value for a reason.
    static const QString kEvent;
    static QString reasonName(Reason reason);

public slots:
    // What the notifications call. The first call of a burst opens it; the
    // event goes out when the burst's time is up, so a flapping link still
    // gets its event in time.
    void notice(vexil::app::NetworkWatch::Reason reason);

private:
    void post();

    commands::HostCommands &m_commands;
    QTimer m_burst;
    std::optional<Reason> m_pending;
    bool m_started = false;
    void *m_wakeObserver = nullptr;
};

// macOS: calls `onWake` on the main thread after each wake from sleep, until
// the returned observer is given back. Elsewhere there is nothing to observe:
// null, and never called.
void *observeSystemWake(std::function<void()> onWake);
void stopObservingSystemWake(void *observer);

} // namespace vexil::app
