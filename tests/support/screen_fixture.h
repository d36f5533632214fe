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
#include "home/home_model.h"
#include "account/account_model.h"
#include "lines/lines_model.h"
#include "models/qml_types.h"
#include "platform/platform.h"
#include "settings/settings_store.h"
#include "support/real_host.h"
#include "test_support.h"

#include <QDir>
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

// A screen of the real QML over this UI root, in a window the size of a
// phone's; false (and QML's errors in the log) when it did not load.
inline bool loadPhoneSized(QQuickView &view, app::UiRoot &ui, const QString &source)
{
    models::provideRoot(*view.engine(), ui);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(390, 844);
    view.setSource(QUrl(source));
    if (view.status() != QQuickView::Ready) {
        qWarning() << view.errors();
        return false;
    }
    return true;
}

class ScreenFixture {
protected:
    RealHost m_real{{.engine = true, .tcpPing = true, .mac = true}};
    // The parts the screen suites reach by name.
    const QTemporaryDir &m_home = m_real.home;
    const QString &m_base = m_real.base;
    const std::unique_ptr<test::LogCapture> &m_log = m_real.log;
    const std::unique_ptr<http::PassportHttp> &m_bridge = m_real.bridge;
    const std::unique_ptr<engine::EngineSupervisor> &m_engine = m_real.engine;
    const QStringList &m_opened = m_real.opened;
    QString m_shots;
    std::unique_ptr<app::UiRoot> m_ui;
    std::unique_ptr<QQuickView> m_view;

    bool startSimulator(const QStringList &extra = {}) { return m_real.startSim(extra); }

    // The UI as the program builds it, drawn in a phone-sized window.
    // The demo panel, the UI started, and this account signed in through the session store.
    bool startSignedIn(const QString &email, const QString &password, const QStringList &simArguments = {})
    {
        if (!m_real.startSim(simArguments) || !buildUi()) {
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
        app::UiConfig config = m_real.uiConfig();
        config.latestDomainLabel = QStringLiteral("DEMO.VEXIL.TEST");
        config.latestDomainUrl = m_base + u'/';
        m_ui = std::make_unique<app::UiRoot>(*m_real.host, config);
        m_view = std::make_unique<QQuickView>();
        if (!loadPhoneSized(*m_view, *m_ui, QStringLiteral("qrc:/qt/qml/Vexil/Screens/Main.qml"))) {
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
        m_real.buildHost();
        QVERIFY(!m_real.fakeState.isEmpty());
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
        m_real.stopSim();
        QFile::remove(m_home.filePath(QStringLiteral(".local/share/VEXIL/settings.json")));
        m_engine->endEnginesAtExit(); // what a failed test left, by the supervisor's own handles
        m_real.buildHost();
    }
};

} // namespace vexil::test
