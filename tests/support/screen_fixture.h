#pragma once

// The screens as a user meets them: the real QML, the view models, the UI
// root, the host modules with the fake macOS tools, the engine stand-in and
// the panel simulator. Each step can leave a screenshot in the build tree.
// A screen suite derives from this, calls setUpScreens() from initTestCase()
// and tearDownScreens() from cleanup().

#include "app/auth_form.h"
#include "app/blocking_wait.h"
#include "app/session_store.h"
#include "app/ui_root.h"
#include "commands/core_commands.h"
#include "engine/engine_supervisor.h"
#include "home/home_model.h"
#include "http/passport_http.h"
#include "latency/tcp_ping.h"
#include "account/account_model.h"
#include "lines/lines_model.h"
#include "models/qml_types.h"
#include "platform/platform.h"
#include "settings/settings_store.h"
#include "sysproxy/system_proxy.h"
#include "support/log_capture.h"
#include "support/fake_tools.h"
#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <nlohmann/json.hpp>

#include <memory>

namespace vexil::test {

inline QString bin(const QString &name)
{
    return QString::fromLocal8Bit(qgetenv("VEXIL_BIN_DIR")) + u'/' + name;
}

class ScreenFixture {
protected:
    QTemporaryDir m_home;
    QString m_fakeState;
    QString m_shots;
    std::unique_ptr<test::LogCapture> m_log;
    std::unique_ptr<QProcess> m_sim;
    QString m_base;
    std::unique_ptr<platform::Paths> m_paths;
    std::unique_ptr<settings::SettingsRegistry> m_registry;
    std::unique_ptr<commands::HostCommands> m_host;
    std::unique_ptr<http::PassportHttp> m_bridge;
    std::unique_ptr<engine::EngineSupervisor> m_engine;
    std::unique_ptr<sysproxy::SystemProxy> m_proxy;
    std::unique_ptr<app::UiRoot> m_ui;
    std::unique_ptr<QQuickView> m_view;
    QStringList m_opened;

    bool startSimulator(const QStringList &extra = {})
    {
        m_sim = std::make_unique<QProcess>();
        m_sim->start(bin(QStringLiteral("panel-sim")), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + extra);
        if (!m_sim->waitForStarted() || !m_sim->waitForReadyRead(15000)) {
            return false;
        }
        m_base = QString::fromUtf8(m_sim->readLine()).trimmed().section(QStringLiteral(" at "), 1);
        return m_base.startsWith(QStringLiteral("http://127.0.0.1:"));
    }

    void buildHost()
    {
        const platform::SystemTools tools = test::fakeSystemTools();
        m_paths = std::make_unique<platform::Paths>(platform::Os::Other, test::envWithHome(m_home.path()));
        m_registry = std::make_unique<settings::SettingsRegistry>([this] { return m_paths->appDataDir(); });
        m_host = std::make_unique<commands::HostCommands>();
        commands::registerCoreCommands(*m_host, {*m_paths, m_registry.get(), [this](const QUrl &url) {
                                                     m_opened.append(url.toString());
                                                     return true;
                                                 }});
        m_bridge = std::make_unique<http::PassportHttp>();
        m_bridge->registerCommand(*m_host);
        latency::registerCommand(*m_host);
        engine::EngineEnvironment env{*m_paths, tools, bin(QString()), bin(QString()), 9090, 15490,
                                      [] { return 501u; }, [] { return QCoreApplication::applicationPid(); }};
        env.tunRunBase = m_home.filePath(QStringLiteral("run")); // stands for /var/run
        QDir().mkpath(env.tunRunBase);
        m_engine = std::make_unique<engine::EngineSupervisor>(env);
        m_engine->registerCommands(*m_host);
        m_proxy = std::make_unique<sysproxy::SystemProxy>(platform::Os::MacOS, tools);
        m_proxy->registerCommands(*m_host);
    }

    // The UI as the program builds it, drawn in a phone-sized window.
    // The demo panel, the UI started, and this account signed in through the session store.
    bool startSignedIn(const QString &email, const QString &password, const QStringList &simArguments = {})
    {
        if (!startSimulator(simArguments) || !buildUi()) {
            return false;
        }
        m_ui->start();
        if (!QTest::qWaitFor([this] { return m_ui->router().screen() == QLatin1StringView("/login"); }, 20000)) {
            return false;
        }
        app::blockingWait(m_ui->session().login(m_ui->panel(), email, password));
        return m_ui->session().loggedIn();
    }
    bool buildUi()
    {
        app::UiConfig config;
        config.panelBaseUrl = m_base;
        config.endpointDocUrls = {m_base + QStringLiteral("/endpoints/primary.json")};
        config.isMac = true;
        config.latestDomainLabel = QStringLiteral("DEMO.VEXIL.TEST");
        config.latestDomainUrl = m_base + u'/';
        m_ui = std::make_unique<app::UiRoot>(*m_host, config);
        m_view = std::make_unique<QQuickView>();
        models::provideRoot(*m_view->engine(), *m_ui);
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->resize(390, 844);
        m_view->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Vexil/Screens/Main.qml")));
        if (m_view->status() != QQuickView::Ready) {
            qWarning() << m_view->errors();
            return false;
        }
        m_view->show();
        QWindow *window = m_view.get();
        return QTest::qWaitForWindowExposed(window);
    }

    // The view models the screens made: a screen's model is a new one each
    // time the screen appears, so it is looked up at each use.
    template <typename Model>
    Model *shownModel() const
    {
        Model *found = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            found = m_view->rootObject()->findChild<Model *>();
            return found != nullptr;
        }, 10000);
        return shown ? found : nullptr;
    }
    home::HomeModel *homeModel() const { return shownModel<home::HomeModel>(); }
    lines::LinesModel *linesModel() const { return shownModel<lines::LinesModel>(); }
    app::AuthForm *authForm() const
    {
        return m_view->engine()->singletonInstance<app::AuthForm *>(
            qmlTypeId("Vexil.Models", 1, 0, "AuthForm"));
    }

    QQuickItem *item(const char *name) const
    {
        const QString wanted = QString::fromLatin1(name);
        if (auto *found = m_view->rootObject()->findChild<QQuickItem *>(wanted)) {
            return found;
        }
        // Items a Repeater made hang in the item tree only, not under the screen as objects.
        QList<QQuickItem *> pending{m_view->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *at = pending.takeFirst();
            if (at->objectName() == wanted) {
                return at;
            }
            pending += at->childItems();
        }
        return nullptr;
    }
    // Screens are built over a few frames after the route changes: wait for
    // the item as a user waits for the screen to appear.
    bool clickOn(const char *name)
    {
        // Visible, and where it was a moment ago: cards that fill in above it
        // (notices, figures) move it while the screen's reads land.
        QQuickItem *target = nullptr;
        QPointF centre(-1, -1);
        // Still over several frames: a positioner places a new item only at the
        // next polish, so a single repeat can catch it where it was made.
        int stillFor = 0;
        const bool settled = QTest::qWaitFor([&] {
            target = item(name);
            if (!target || !target->isVisible()) {
                stillFor = 0;
                return false;
            }
            const QPointF now = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
            if (!QRectF(QPointF(0, 0), QSizeF(m_view->size())).contains(now)) {
                stillFor = 0; // out of the window: a click there would reach nothing
                return false;
            }
            stillFor = now == centre ? stillFor + 1 : 0;
            centre = now;
            if (stillFor < 3) {
                QTest::qWait(60);
                return false;
            }
            return true;
        }, 8000);
        if (!settled) {
            return false;
        }
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, centre.toPoint());
        return true;
    }
    bool typeInto(const char *name, const QString &text)
    {
        if (!clickOn(name)) {
            return false;
        }
        QWindow *window = m_view.get();
        for (const QChar c : text) {
            QTest::keyClick(window, c.toLatin1()); // the tests type ASCII only
        }
        return true;
    }
    // The home tab scrolled so the connect control is in view.
    void scrollHomeToEnd()
    {
        QTRY_VERIFY(item("homeFlick"));
        QTRY_VERIFY(item("homeFlick")->property("contentHeight").toReal() > item("homeFlick")->height());
        scrollToEnd("homeFlick");
    }
    // A page scrolled to its end. Cards near its top (notices, figures) still
    // fill in on a busy machine: it scrolls only once the page stopped growing.
    void scrollToEnd(const char *flickName)
    {
        QQuickItem *flick = nullptr;
        QTRY_VERIFY((flick = item(flickName)) != nullptr);
        qreal height = -1;
        int stillFor = 0;
        QVERIFY(QTest::qWaitFor([&] {
            const qreal now = flick->property("contentHeight").toReal();
            stillFor = now == height ? stillFor + 1 : 0;
            height = now;
            QTest::qWait(100);
            return stillFor >= 3;
        }, 10000));
        flick->setProperty("contentY", std::max<qreal>(0, height - flick->height()));
    }
    // One of the account tab's menu rows, scrolled into view and clicked; true
    // once its screen shows.
    bool openFromAccountTab(const char *row, const char *route)
    {
        if (!clickOn("profileTabButton")) {
            return false;
        }
        QQuickItem *flick = nullptr;
        QQuickItem *target = nullptr;
        if (!QTest::qWaitFor([&] { return (flick = item("profileFlick")) && (target = item(row)); }, 8000)) {
            return false;
        }
        const qreal bottom = target->mapToItem(flick->property("contentItem").value<QQuickItem *>(),
                                               QPointF(0, target->height())).y();
        flick->setProperty("contentY", std::max<qreal>(0, bottom + 24 - flick->height()));
        return clickOn(row) && QTest::qWaitFor([&] { return m_ui->router().screen() == QLatin1StringView(route); }, 8000);
    }
    void shot(const QString &name)
    {
        QTest::qWait(700); // let the count-up and the transitions settle
        const QImage image = m_view->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(m_shots + u'/' + name + QStringLiteral(".png")));
    }
    // A control call to the panel simulator, true when it was taken.
    bool simPost(const QString &path, const nlohmann::json &body)
    {
        http::HttpRequest request{m_base + path, QStringLiteral("POST"),
                                  {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}},
                                  QString::fromStdString(body.dump()), std::nullopt};
        const auto response = m_bridge->perform(request);
        return response && response->status < 300;
    }
    bool addSimFault(const nlohmann::json &fault) { return simPost(QStringLiteral("/__sim/faults"), fault); }
    // Dialogs are popups, not items of the scene.
    bool popupShown(const char *name) const
    {
        const QObject *popup = m_view->rootObject()->findChild<QObject *>(QString::fromLatin1(name));
        return popup && popup->property("visible").toBool();
    }
    QString toastText(const char *name) const
    {
        QQuickItem *toast = item(name);
        return toast ? toast->property("text").toString() : QString();
    }

    // Everything a screen shows of one account, for telling two accounts apart.
    QStringList shownAccountTexts() const
    {
        QStringList texts;
        for (const home::HomeModel *home : m_view->rootObject()->findChildren<home::HomeModel *>()) {
            texts << home->totalText() << home->usedText() << home->nextResetText();
        }
        for (const account::AccountModel *account : m_view->rootObject()->findChildren<account::AccountModel *>()) {
            texts << account->addressLine() << account->planName() << account->balanceText() << account->expiryText();
        }
        for (const lines::LinesModel *list : m_view->rootObject()->findChildren<lines::LinesModel *>()) {
            for (const connection::Line &line : list->lines()) {
                texts << line.name;
            }
        }
        return texts;
    }
    bool signInThroughTheScreen(const QString &email, const QString &password)
    {
        // The latest-domain row appears under the form once its read is back:
        // the form is typed into after that, when nothing moves any more.
        if (!QTest::qWaitFor([this] { return authForm() && !authForm()->latestDomainHost().isEmpty(); }, 10000)) {
            return false;
        }
        QTest::qWait(100);
        return typeInto("loginEmailInput", email) && typeInto("loginPasswordInput", password) && clickOn("loginSubmit");
    }

    void setUpScreens()
    {
        m_shots = QString::fromLocal8Bit(qgetenv("VEXIL_SCREENSHOT_DIR"));
        if (m_shots.isEmpty()) {
            m_shots = QDir::current().filePath(QStringLiteral("screenshots"));
        }
        QVERIFY(QDir().mkpath(m_shots));
        m_fakeState = m_home.filePath(QStringLiteral("fake-tools"));
        QDir().mkpath(m_fakeState);
        QVERIFY(test::writeFile(m_fakeState + QStringLiteral("/services"), "Wi-Fi\n"));
        qputenv("FAKE_TOOLS_DIR", m_fakeState.toLocal8Bit());
        m_log = std::make_unique<test::LogCapture>();
        buildHost();
    }
    void tearDownScreens()
    {
        if (m_ui) {
            try {
                app::blockingWait(m_ui->connection().disconnect());
            } catch (...) {
            }
            QTest::qWait(500); // reads the disconnect set off come back before the UI goes
        }
        m_view.reset();
        m_ui.reset();
        if (m_sim) {
            m_sim->terminate();
            if (!m_sim->waitForFinished(5000)) {
                m_sim->kill();
                m_sim->waitForFinished(5000);
            }
            m_sim.reset();
        }
        QFile::remove(m_home.filePath(QStringLiteral(".local/share/VEXIL/settings.json")));
        m_registry = std::make_unique<settings::SettingsRegistry>([this] { return m_paths->appDataDir(); });
        m_engine->endEnginesAtExit(); // what a failed test left, by the supervisor's own handles
        buildHost();
    }
};

} // namespace vexil::test
