#include "app/demo_engine.h"
#include "app/host_app.h"
#include "app/single_instance.h"
#include "app/stall_watchdog.h"
#include "app/termination_signals.h"
#include "app/ui_root.h"
#include "logging/logger.h"
#include "main_window.h"
#include "models/fonts.h"
#include "models/qml_types.h"
#include "panel/endpoints.h"
#include "vexil/build_settings.h"
#include "vexil/layout.h"

#include <QApplication>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QElapsedTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Vexil_ModelsPlugin)
Q_IMPORT_QML_PLUGIN(Vexil_ScreensPlugin)

namespace {

// The UI layer logs through Qt's categories; those records join the host's log.
void forwardQtMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    using vexil::logging::Level;
    const Level level = type == QtDebugMsg ? Level::Debug
        : type == QtInfoMsg                ? Level::Info
        : type == QtWarningMsg             ? Level::Warn
                                           : Level::Error;
    const char *target = context.category && std::strcmp(context.category, "default") != 0 ? context.category : "qt";
    vexil::logging::log(target, level, message);
}

// Without a graphics device (a server, a virtual display) OpenGL is Mesa's
// software rasteriser, whose start-up alone costs a few hundred milliseconds
// before the first frame; Qt Quick's own software renderer draws these screens
// (no shader effects) at once. A user's choice of backend is left alone.
void preferSoftwareRendererWithoutGpu()
{
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        return;
    }
    const QDir dri(QStringLiteral("/dev/dri"));
    if (!dri.exists() || dri.entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty()) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
#endif
}

// The first frame is the empty window: no screen is drawn before the session
// is restored. What the user waits for is the first frame that shows the
// screen the router named, made whole; this logs it beside the first frame.
void logFirstScreen(QQuickView &window, const vexil::app::Router &router, QElapsedTimer sinceLaunch)
{
    QQuickItem *root = window.rootObject();
    QObject *loader = root ? root->findChild<QObject *>(QStringLiteral("screenLoader")) : nullptr;
    if (!loader) {
        return;
    }
    struct Mark {
        std::atomic<bool> synced{false};
        std::atomic<bool> logged{false};
        QString screen;
        QMetaObject::Connection sync;
        QMetaObject::Connection swap;
    };
    auto mark = std::make_shared<Mark>();
    constexpr int kLoaderReady = 1;
    // Read while the GUI thread waits for the synchronisation, so the frame
    // that follows is known to carry the screen.
    mark->sync = QObject::connect(&window, &QQuickWindow::beforeSynchronizing, loader, [mark, loader, &router] {
        if (!mark->synced && loader->property("status").toInt() == kLoaderReady
            && loader->property("item").value<QObject *>()) {
            mark->screen = router.screen();
            mark->synced = true;
        }
    }, Qt::DirectConnection);
    mark->swap = QObject::connect(&window, &QQuickWindow::frameSwapped, loader, [mark, loader, sinceLaunch] {
        if (!mark->synced || mark->logged.exchange(true)) {
            return;
        }
        const qint64 ms = sinceLaunch.elapsed();
        QMetaObject::invokeMethod(loader, [mark, ms] {
            QObject::disconnect(mark->sync);
            QObject::disconnect(mark->swap);
            vexil::logging::info(vexil::logging::kTargetLib,
                                 QStringLiteral("first screen %1 drawn %2 ms after launch").arg(mark->screen).arg(ms));
        }, Qt::QueuedConnection);
    }, Qt::DirectConnection);
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(vexil::build::kAppIdentifier);
    QApplication::setApplicationVersion(vexil::build::kVersion);
    QApplication::setQuitOnLastWindowClosed(false);
    preferSoftwareRendererWithoutGpu();
    vexil::models::Fonts::applyAppFont(app);

    const vexil::platform::Paths paths;

    // Before anything else: a second start only brings the first one forward.
    const vexil::Result<QString> instanceDir = vexil::app::SingleInstance::directoryFor(paths);
    vexil::app::SingleInstance instance(instanceDir ? *instanceDir : QString(),
                                        vexil::app::SingleInstance::keyFor(paths.home() ? *paths.home() : QString()));
    if (!instance.claim()) {
        if (instance.activateRunning()) {
            return 0;
        }
        std::fprintf(stderr, "VEXIL is already running but did not answer\n");
        return 1;
    }

    const auto logDir = paths.logDir();
    vexil::logging::Logger logger(logDir ? *logDir : QString());
    vexil::logging::install(&logger);
    qInstallMessageHandler(forwardQtMessages);

    std::unique_ptr<vexil::app::StallWatchdog> watchdog;
    if (vexil::app::StallWatchdog::wanted()) {
        watchdog = std::make_unique<vexil::app::StallWatchdog>();
    }

    vexil::app::HostApp host(paths);
    // The signals take the same road as the tray's quit, so the engine is
    // ended and the system proxy switched off instead of being left pointing
    // at a port nobody serves.
    vexil::app::routeTerminationSignals(&host, [&host] {
        vexil::logging::info(vexil::logging::kTargetLib, QStringLiteral("termination signal received"));
        host.requestExit(0);
    });
    QObject::connect(&instance, &vexil::app::SingleInstance::activationRequested, &host,
                     &vexil::app::HostApp::showMainWindow);

    const QIcon icon(QStringLiteral(":/icons/128x128.png"));
    QApplication::setWindowIcon(icon);

    // The UI layer reaches the host only through the command seam.
    vexil::app::UiConfig uiConfig;
    uiConfig.panelBaseUrl = vexil::build::kPanelBaseUrl;
    uiConfig.endpointDocUrls = vexil::panel::builtEndpointDocumentUrls();
    uiConfig.isMac = paths.os() == vexil::platform::Os::MacOS;
    uiConfig.isWindows = paths.os() == vexil::platform::Os::Windows;
    uiConfig.version = vexil::build::kVersion;
    uiConfig.latestDomainLabel = vexil::build::kLatestDomainLabel;
    uiConfig.latestDomainUrl = vexil::build::kLatestDomainUrl;
    uiConfig.remoteDnsTlsName = vexil::build::kRemoteDnsTlsName;
    vexil::app::UiRoot ui(host.commands(), uiConfig);

    // The screens make their view models themselves; the engine only needs the root.
    auto window = std::make_unique<vexil::app::MainWindow>(
        QUrl(QStringLiteral("qrc:/qt/qml/Vexil/Screens/Main.qml")),
        [&ui](QQmlEngine *engine) { vexil::models::provideRoot(*engine, ui); });
    if (window->status() == QQuickView::Error) {
        for (const auto &e : window->errors()) {
            std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        }
        return 101;
    }
    host.setMainWindow(window.get());
    window->setPutAway([&host] { host.putAwayMainWindow(); });
    // The launch benchmark waits for this line.
    auto firstFrame = std::make_shared<QMetaObject::Connection>();
    *firstFrame = QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [firstFrame, sinceLaunch] {
        QObject::disconnect(*firstFrame);
        vexil::logging::info(vexil::logging::kTargetLib,
                             QStringLiteral("first frame %1 ms after launch").arg(sinceLaunch.elapsed()));
    });
    logFirstScreen(*window, ui.router(), sinceLaunch);
    window->show();
    window->requestActivate();

    host.runSetup(vexil::app::launchedMinimized(QApplication::arguments()), icon);
    // Every step of a connection is logged, so a report says where a connect
    // stuck; the connect benchmark waits for "connected".
    QObject::connect(&ui.connection(), &vexil::connection::ConnectionController::phaseReported, &host,
                     [](const QString &phase) {
                         vexil::logging::info(vexil::logging::kTargetLib, QStringLiteral("connection phase ") + phase);
                     });
    const auto trayFollows = [&host, &ui] {
        const vexil::connection::ConnectionController &c = ui.connection();
        if (host.tray()) {
            host.tray()->setStatus(c.running() ? QStringLiteral("已连接")
                                   : c.connecting() ? QStringLiteral("连接中…")
                                                    : QStringLiteral("未连接"));
        }
    };
    QObject::connect(&ui.connection(), &vexil::connection::ConnectionController::stateChanged, &host, trayFollows);
    trayFollows();
    // A build that runs the stand-in says so where the user looks for the
    // connection: nothing it carries is proxied.
    QCoro::connect(
        vexil::app::engineIsStandin(QDir(host.engine().environment().engineDir).filePath(vexil::build::kEngineName)),
        &ui, [&host, &ui](bool standin) {
            if (!standin) {
                return;
            }
            vexil::logging::warn(vexil::logging::kTargetLib,
                                 QStringLiteral("the engine reports the stand-in's tag: traffic is not proxied"));
            ui.setEngineNotice(vexil::app::kDemoEngineNotice);
            if (host.tray()) {
                host.tray()->setEngineNotice(vexil::app::kDemoEngineNotice);
            }
        });
    ui.start();

    const int code = QApplication::exec();
    host.runExitCleanup();
    window.reset();
    watchdog.reset();
    qInstallMessageHandler(nullptr);
    vexil::logging::install(nullptr);
    return code;
}
