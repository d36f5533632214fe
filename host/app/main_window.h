#pragma once

#include <QQmlEngine>
#include <QQuickView>

#include <functional>

namespace vexil::app {

// The window "main": phone-sized, centred, and never closed, only hidden, so the
// screens and their state survive until the process ends.
class MainWindow : public QQuickView {
    Q_OBJECT
public:
    static constexpr QSize kSize{390, 844};
    static constexpr QSize kMinimumSize{360, 640};

    // `prepare` readies the engine before the screens load.
    explicit MainWindow(const QUrl &source, const std::function<void(QQmlEngine *)> &prepare = {});

protected:
    bool event(QEvent *event) override;
};

} // namespace vexil::app
