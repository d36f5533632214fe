#pragma once

#include <QQmlContext>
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

    // `prepare` fills the root context before the screens load.
    explicit MainWindow(const QUrl &source, const std::function<void(QQmlContext *)> &prepare = {});

protected:
    bool event(QEvent *event) override;
};

} // namespace vexil::app
