#pragma once

#include <QQmlEngine>
#include <QQuickView>

#include <functional>

namespace vexil::app {

// The window "main": phone-sized, centred, and never closed, only put away
// (hidden, or minimized where there is no tray), so the screens and their state
// survive until the process ends.
class MainWindow : public QQuickView {
    Q_OBJECT
public:
    static constexpr QSize kSize{390, 844};
    static constexpr QSize kMinimumSize{360, 640};

    // `prepare` readies the engine before the screens load.
    explicit MainWindow(const QUrl &source, const std::function<void(QQmlEngine *)> &prepare = {});

    // What a close request does instead of closing; hiding unless set.
    void setPutAway(std::function<void()> putAway) { m_putAway = std::move(putAway); }

protected:
    bool event(QEvent *event) override;

private:
    std::function<void()> m_putAway;
    bool m_minimized = false;
};

} // namespace vexil::app
