/*
 * Sets up the main window in its constructor, centring it, hooking up shown and minimized logging,
 * then loading the QML, and afterwards turns close requests into the put-away callback.
 */
#include "main_window.h"

#include "logging/logger.h"
#include "vexil/build_settings.h"

#include <QGuiApplication>
#include <QScreen>

namespace vexil::app {

MainWindow::MainWindow(const QUrl &source, const std::function<void(QQmlEngine *)> &prepare)
{
    setObjectName(QStringLiteral("main"));
    setTitle(build::kWindowTitle);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setMinimumSize(kMinimumSize);
    resize(kSize);
    // With no screen at all the position stays unset. On a 1920x1080 available area the top-left
    // corner becomes 765,118.
    if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), kSize);
        frame.moveCenter(s->availableGeometry().center());
        setPosition(frame.topLeft());
    }
    connect(this, &QWindow::visibleChanged, this, [](bool visible) {
        logging::info(logging::kTargetLib,
                      visible ? QStringLiteral("main window shown") : QStringLiteral("main window hidden"));
    });
    connect(this, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        const bool minimized = state == Qt::WindowMinimized;
        // Changes such as normal to maximized also arrive here; only crossing into or out of
        // minimized is logged.
        if (minimized != m_minimized) {
            m_minimized = minimized;
            logging::info(logging::kTargetLib,
                          minimized ? QStringLiteral("main window minimized") : QStringLiteral("main window shown"));
        }
    });
    if (prepare) {
        prepare(engine());
    }
    // Must come last: a qrc source loads during this call, so its bindings already need what
    // prepare installed.
    setSource(source);
}

bool MainWindow::event(QEvent *event)
{
    if (event->type() == QEvent::Close) {
        // Ignored and kept from the base class, whose handling could destroy the native window.
        event->ignore();
        if (m_putAway) {
            m_putAway();
        } else {
            hide();
        }
        return true;
    }
    return QQuickView::event(event);
}

} // namespace vexil::app
