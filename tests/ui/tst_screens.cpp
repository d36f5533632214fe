// The screens as a user meets them: the real QML, the view models, the UI
// root, the host modules with the fake macOS tools, the engine stand-in and
// the panel simulator. Each step leaves a screenshot in the build tree.

#include "app/auth_form.h"
#include "app/blocking_wait.h"
#include "app/session_store.h"
#include "app/ui_root.h"
#include "commands/core_commands.h"
#include "display/display_rules.h"
#include "engine/engine_supervisor.h"
#include "home/home_model.h"
#include "http/passport_http.h"
#include "latency/tcp_ping.h"
#include "account/account_model.h"
#include "account/account_settings_model.h"
#include "account/diagnostics_model.h"
#include "account/password_form.h"
#include "lines/lines_model.h"
#include "commerce/orders_model.h"
#include "commerce/plans_model.h"
#include "models/fonts.h"
#include "models/qml_types.h"
#include "platform/platform.h"
#include "settings/settings_store.h"
#include "sysproxy/system_proxy.h"
#include "support/log_capture.h"
#include "support/fake_tools.h"
#include "support/screen_fixture.h"
#include "test_support.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <nlohmann/json.hpp>

Q_IMPORT_QML_PLUGIN(Vexil_ModelsPlugin)
Q_IMPORT_QML_PLUGIN(Vexil_ScreensPlugin)

using namespace vexil;
using app::blockingWait;
using test::binPath;

namespace {

// One request through the engine's proxy port, so the traffic stream has
// something to report.
int throughProxy(const QString &url)
{
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 15490));
    QNetworkReply *reply = network.get(QNetworkRequest{QUrl(url)});
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) {
        delete reply;
        return 0;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    delete reply;
    return status;
}

} // namespace

QStringList g_uiMessages;

void collectUiMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_uiMessages << message;
}

class TestScreens : public QObject, protected test::ScreenFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setUpScreens(); }
    void cleanup() { tearDownScreens(); }

    void signInPickALineConnectAndDisconnect()
    {
        // The first published address is dead: the first request is retried
        // through the second, and the retry is logged.
        QVERIFY(startSimulator({QStringLiteral("--endpoint-ip"), QStringLiteral("127.0.0.9"),
                                QStringLiteral("--endpoint-ip"), QStringLiteral("listen")}));
        g_uiMessages.clear();
        qInstallMessageHandler(collectUiMessages);
        const auto restoreHandler = qScopeGuard([] { qInstallMessageHandler(nullptr); });
        QVERIFY(buildUi());
        m_ui->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->router().screen(), QStringLiteral("/login"), 20000);
        QTRY_VERIFY(!authForm()->latestDomainHost().isEmpty());
        shot(QStringLiteral("01-sign-in"));

        // A wrong password: the panel's words as an error toast, still here.
        QVERIFY(typeInto("loginEmailInput", QStringLiteral("demo@example.com")));
        QVERIFY(typeInto("loginPasswordInput", QStringLiteral("not-the-password")));
        QVERIFY(clickOn("loginSubmit"));
        QTRY_VERIFY(!toastText("appToast").isEmpty());
        QCOMPARE(m_ui->toast().tone(), QStringLiteral("error"));
        QCOMPARE(m_ui->router().screen(), QStringLiteral("/login"));
        shot(QStringLiteral("02-sign-in-refused"));

        authForm()->setLoginPassword(QString());
        QVERIFY(typeInto("loginPasswordInput", QStringLiteral("demo-password")));
        QTest::keyClick(m_view.get(), Qt::Key_Return); // Enter submits
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QVERIFY(m_ui->session().loggedIn());
        QTRY_VERIFY(homeModel()->hasTraffic());
        QTRY_VERIFY(!homeModel()->notices().isEmpty());
        QVERIFY(!homeModel()->hasLine());
        shot(QStringLiteral("03-home-no-line"));

        // The host found the demo engine: the home screen says so above everything.
        QVERIFY(item("engineNotice") && !item("engineNotice")->isVisible());
        m_ui->setEngineNotice(QStringLiteral("演示引擎：流量未经代理"));
        QTRY_VERIFY(item("engineNotice")->isVisible());
        QCOMPARE(item("engineNotice")->property("text").toString(), QStringLiteral("演示引擎：流量未经代理"));
        QVERIFY(item("engineNotice")->mapToScene(QPointF()).y() < item("lineButton")->mapToScene(QPointF()).y());
        shot(QStringLiteral("03-home-demo-engine"));
        m_ui->setEngineNotice(QString());
        QTRY_VERIFY(!item("engineNotice")->isVisible());

        // Pick a line in the list and come back with it.
        QVERIFY(clickOn("lineButton"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/lines"));
        QTRY_VERIFY(linesModel()->lines().size() >= 2);
        shot(QStringLiteral("04-lines"));
        const QString firstPick = display::displayName(linesModel()->lines().at(1).name);
        linesModel()->choose(1);
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QTRY_VERIFY(homeModel()->hasLine());
        QCOMPARE(homeModel()->lineName(), firstPick);
        QVERIFY(!homeModel()->lineFlag().isEmpty());

        // Connect through the control.
        scrollHomeToEnd();
        QCOMPARE(homeModel()->connectLabel(), QStringLiteral("连接"));
        QVERIFY(clickOn("connectButton"));
        QTRY_VERIFY_WITH_TIMEOUT(homeModel()->connectState() != QLatin1StringView("disconnected"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_ui->connection().connecting(), 40000);
        QVERIFY2(homeModel()->connectState() == QLatin1StringView("connected"),
                 qPrintable(m_ui->connection().errorMessageText() + u'\n' + m_log->text().right(3000)));
        QCOMPARE(homeModel()->connectLabel(), QStringLiteral("已连接"));
        QCOMPARE(homeModel()->connectAccessibleLabel(), QStringLiteral("断开连接"));
        QTRY_COMPARE(toastText("homeToast"), QStringLiteral("VPN连接成功"));

        // Speeds come from the engine's traffic stream. It reports each second's
        // bytes once, so requests keep going until a sample carrying them arrives
        // on a stream that is open.
        const auto moving = [this] {
            return homeModel()->uploadSpeed() != QLatin1StringView("0 B/s")
                || homeModel()->downloadSpeed() != QLatin1StringView("0 B/s");
        };
        for (int attempt = 0; attempt < 10 && !moving(); ++attempt) {
            QCOMPARE(throughProxy(m_base + QStringLiteral("/generate_204")), 204);
            if (QTest::qWaitFor(moving, 1500)) {
                break;
            }
        }
        QVERIFY(moving());
        shot(QStringLiteral("05-home-connected"));
        QTRY_COMPARE_WITH_TIMEOUT(homeModel()->checkText(), QStringLiteral("可用"), 20000);

        // Another line while connected. The list first looks up the user's own
        // addresses without the proxy (a disconnect and a reconnect), then the
        // choice comes back to the main screen, where the new line is checked.
        // Leaving the main screen ends what it held: the traffic stream and the
        // toast belong to its model, which goes with it.
        QPointer<home::HomeModel> leftHome = homeModel();
        QPointer<QObject> leftToast = m_view->rootObject()->findChild<QObject *>(QStringLiteral("homeToast"));
        QVERIFY(leftHome && leftToast);
        QVERIFY(clickOn("lineButton"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/lines"));
        QTRY_VERIFY(!leftHome && !leftToast);
        QTRY_VERIFY(linesModel()->lines().size() >= 3);
        QTRY_VERIFY_WITH_TIMEOUT(!linesModel()->addressLoading() && m_ui->connection().running(), 30000);
        const QString secondPick = display::displayName(linesModel()->lines().at(2).name);
        linesModel()->choose(2);
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QTRY_COMPARE_WITH_TIMEOUT(homeModel()->lineName(), secondPick, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(homeModel()->checkTesting() || homeModel()->checkText() == QLatin1StringView("可用"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(homeModel()->checkText(), QStringLiteral("可用"), 20000);
        QCOMPARE(homeModel()->connectState(), QStringLiteral("connected"));
        shot(QStringLiteral("06-home-line-changed"));
        scrollHomeToEnd();

        QVERIFY(clickOn("connectButton"));
        QTRY_COMPARE_WITH_TIMEOUT(homeModel()->connectState(), QStringLiteral("disconnected"), 15000);
        QTRY_COMPARE(toastText("homeToast"), QStringLiteral("VPN连接已关闭"));
        QCOMPARE(homeModel()->uploadSpeed(), QStringLiteral("0 B/s"));
        QVERIFY(!m_engine->status().running);

        // Users send the log to support, and the settings file sits in their
        // home: neither may carry a password, a token, an authorization value or
        // a query value, whatever happened above (a refused password, a retry,
        // line checks, a connect).
        const QString auth = m_ui->session().authData();
        QVERIFY(auth.startsWith(QStringLiteral("Bearer ")));
        const QStringList secrets = {QStringLiteral("demo-password"), QStringLiteral("not-the-password"),
                                     QStringLiteral("vx+Demo"), QStringLiteral("7f3a9c1e5b2d4086"),
                                     QStringLiteral("vx%2BDemo"), auth.mid(7), QStringLiteral("token="),
                                     QStringLiteral("flag=sing-box")};
        const QString logged = m_log->text() + u'\n' + g_uiMessages.join(u'\n');
        QVERIFY2(logged.contains(QStringLiteral("Passport API retry via IP ")), "the retry never happened");
        for (const QString &secret : secrets) {
            QVERIFY2(!logged.contains(secret), qPrintable(secret));
        }
        // The session itself is kept in its two keys of the owner-only file,
        // which is how the next start finds the user signed in; nothing else
        // there may hold any of it.
        QFile settingsFile(m_home.filePath(QStringLiteral(".local/share/VEXIL/settings.json")));
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        QCOMPARE(settingsFile.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        const nlohmann::json stored = nlohmann::json::parse(settingsFile.readAll().toStdString());
        for (const auto &[key, value] : stored.items()) {
            if (key == app::keys::kAuthData || key == app::keys::kClientToken) {
                continue;
            }
            for (const QString &secret : secrets) {
                QVERIFY2(!QString::fromStdString(value.dump()).contains(secret), (key + ": " + secret.toStdString()).c_str());
            }
        }
    }

    void accountTabAndSwitchingAccounts()
    {
        QVERIFY(startSimulator());
        QVERIFY(buildUi());
        m_ui->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->router().screen(), QStringLiteral("/login"), 20000);
        QVERIFY(signInThroughTheScreen(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        QTRY_VERIFY2(m_ui->router().screen() == QLatin1StringView("/"), qPrintable(toastText("appToast")));
        QTRY_VERIFY(homeModel() && homeModel()->hasTraffic());

        // The first account's lines, then its account tab.
        shot(QStringLiteral("08-home-first-account"));
        QVERIFY(clickOn("lineButton"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/lines"));
        lines::LinesModel *firstList = linesModel();
        QVERIFY(firstList);
        QTRY_VERIFY(firstList->lines().size() >= 2);
        QStringList firstLines;
        for (const connection::Line &line : firstList->lines()) {
            firstLines << line.name;
        }
        firstList->close();
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QVERIFY(clickOn("profileTabButton"));
        account::AccountModel *account = shownModel<account::AccountModel>();
        QVERIFY(account);
        QTRY_COMPARE(account->addressLine(), QStringLiteral("demo@example.com"));
        QTRY_VERIFY(account->hasAccount() && account->subscribed());
        QCOMPARE(account->nameLine(), QStringLiteral("demo"));
        QCOMPARE(account->balanceText(), QStringLiteral("CN¥ 10.00"));
        QCOMPARE(account->commissionText(), QStringLiteral("CN¥ 35.00"));
        QCOMPARE(account->planName(), QStringLiteral("基础套餐"));
        QTRY_COMPARE(account->unpaidOrders(), 1);
        QVERIFY(account->renewable());
        shot(QStringLiteral("09-account-tab"));
        QVERIFY(clickOn("balanceChip"));
        QTRY_VERIFY(popupShown("balanceDialog"));
        shot(QStringLiteral("10-balance-dialog"));
        QTest::keyClick(m_view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!popupShown("balanceDialog"));

        QStringList firstTexts = shownAccountTexts();
        firstTexts << firstLines;
        firstTexts.removeAll(QString());
        firstTexts.removeDuplicates();

        // From the sign-out on, every frame is checked: nothing of the first
        // account may be drawn while the second one's reads are on the way.
        // Only frames of the second session count: until the sign-out is
        // through, the first account is still the one signed in.
        const QString firstSession = m_ui->session().authData();
        QStringList leaked;
        const QMetaObject::Connection watch = connect(m_view.get(), &QQuickWindow::frameSwapped, this, [&] {
            if (!m_ui->session().loggedIn() || m_ui->session().authData() == firstSession) {
                return;
            }
            for (const QString &text : shownAccountTexts()) {
                if (firstTexts.contains(text) && !leaked.contains(text)) {
                    leaked << text;
                }
            }
        });
        const auto unwatch = qScopeGuard([watch] { QObject::disconnect(watch); });
        QVERIFY(clickOn("signOutRow"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/login"));
        QVERIFY(!m_ui->session().loggedIn());

        authForm()->setLoginEmail(QString());
        authForm()->setLoginPassword(QString());
        QVERIFY(signInThroughTheScreen(QStringLiteral("second@example.com"), QStringLiteral("second-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QTRY_VERIFY(homeModel() && homeModel()->hasTraffic());
        QTRY_COMPARE(homeModel()->totalText(), QStringLiteral("总量 300 GB"));
        shot(QStringLiteral("11-home-second-account"));
        QVERIFY(clickOn("lineButton"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/lines"));
        lines::LinesModel *secondList = linesModel();
        QVERIFY(secondList);
        QTRY_VERIFY2(!secondList->lines().isEmpty(), qPrintable(secondList->bodyState() + u' ' + secondList->errorText()));
        for (const connection::Line &line : secondList->lines()) {
            QVERIFY2(!firstLines.contains(line.name), qPrintable(line.name));
        }
        secondList->close();
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QVERIFY(clickOn("profileTabButton"));
        account = shownModel<account::AccountModel>();
        QVERIFY(account);
        QTRY_COMPARE(account->addressLine(), QStringLiteral("second@example.com"));
        QTRY_COMPARE(account->planName(), QStringLiteral("高级套餐"));
        QTRY_COMPARE(account->answeredTickets(), 1);
        QCOMPARE(account->unpaidOrders(), 0);
        shot(QStringLiteral("12-account-tab-second-account"));
        QVERIFY2(leaked.isEmpty(), qPrintable(leaked.join(u", ")));
    }

    void diagnosticsThroughTheAvatar()
    {
        QVERIFY(startSignedIn(QStringLiteral("admin@example.com"), QStringLiteral("admin-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QVERIFY(clickOn("profileTabButton"));
        account::AccountModel *account = shownModel<account::AccountModel>();
        QVERIFY(account);
        QTRY_COMPARE(account->addressLine(), QStringLiteral("admin@example.com"));

        // Three taps, the administrator check, then two wrong codes and the right one.
        // Taps by keyboard: the avatar is a button that Tab reaches.
        QTRY_VERIFY(item("avatarButton"));
        item("avatarButton")->forceActiveFocus();
        for (int tap = 0; tap < 3; ++tap) {
            QTest::keyClick(m_view.get(), Qt::Key_Space);
        }
        QTRY_VERIFY_WITH_TIMEOUT(popupShown("accessDialog"), 15000);
        for (const QString &code : {QStringLiteral("11111111"), QStringLiteral("22222222")}) {
            account->confirmAccessCode(code);
            QVERIFY(popupShown("accessDialog"));
        }
        account->confirmAccessCode(QStringLiteral("20250101"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/debug/api-endpoint"));
        account::DiagnosticsModel *page = shownModel<account::DiagnosticsModel>();
        QVERIFY(page);
        const qint64 before = page->snapshot().updatedAtMillis;
        QCOMPARE(page->snapshot().apiHost, QUrl(m_base).host());
        shot(QStringLiteral("13-diagnostics"));

        // "刷新 OSS" reads the documents again at once and shows the new list.
        QTest::qWait(5);
        QVERIFY(clickOn("refreshOss"));
        QTRY_VERIFY(!page->refreshing() && page->snapshot().updatedAtMillis > before);
        QVERIFY(!page->snapshot().ipList.isEmpty());
        shot(QStringLiteral("14-diagnostics-refreshed"));
    }

    void passwordChange()
    {
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QVERIFY(clickOn("profileTabButton"));
        QVERIFY(clickOn("manageButton"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/account"));
        account::AccountSettingsModel *page = shownModel<account::AccountSettingsModel>();
        QVERIFY(page);
        QTRY_COMPARE(page->addressLine(), QStringLiteral("demo@example.com"));
        QCOMPARE(page->avatarText(), QStringLiteral("D"));
        account::PasswordForm *form = m_view->engine()->singletonInstance<account::PasswordForm *>(
            qmlTypeId("Vexil.Models", 1, 0, "PasswordForm"));
        QVERIFY(form);

        // Every message at once, and nothing sent.
        QVERIFY(typeInto("newPasswordInput", QStringLiteral("short12")));
        QVERIFY(typeInto("confirmPasswordInput", QStringLiteral("other")));
        QVERIFY(clickOn("changePassword"));
        QCOMPARE(form->currentPasswordError(), QStringLiteral("请输入目前密码"));
        QCOMPARE(form->newPasswordError(), QStringLiteral("新密码至少需要 8 个字符"));
        QCOMPARE(form->confirmPasswordError(), QStringLiteral("两次输入的新密码不一致"));
        shot(QStringLiteral("15-password-messages"));

        // A wrong current password: the panel's words, the typed values kept.
        form->setCurrentPassword(QStringLiteral("not-the-password"));
        form->setNewPassword(QStringLiteral("a-new-password"));
        form->setConfirmPassword(QStringLiteral("a-new-password"));
        QVERIFY(clickOn("changePassword"));
        QTRY_COMPARE(toastText("appToast"), QStringLiteral("旧密码有误"));
        QCOMPARE(m_ui->toast().tone(), QStringLiteral("error"));
        QVERIFY(!form->isSubmitting());
        QCOMPARE(form->newPassword(), QStringLiteral("a-new-password"));
        shot(QStringLiteral("16-password-refused"));

        // The right one: changed, emptied, back on the account tab; the new
        // password signs in.
        form->setCurrentPassword(QStringLiteral("demo-password"));
        QTest::qWait(2100); // the refusal's toast has gone
        QVERIFY(clickOn("changePassword"));
        QTRY_COMPARE(toastText("appToast"), QStringLiteral("密码已更新"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QCOMPARE(m_ui->router().state().value(QStringLiteral("tab")).toString(), QStringLiteral("profile"));
        QVERIFY(form->currentPassword().isEmpty() && form->newPassword().isEmpty() && form->confirmPassword().isEmpty());
        panel::SignInResult again = blockingWait(
            panel::login(m_ui->panel(), QStringLiteral("demo@example.com"), QStringLiteral("a-new-password")));
        QVERIFY(!again.authData.isEmpty());

        // Typed but not sent: a sign-out forgets it.
        form->setCurrentPassword(QStringLiteral("typed-by-demo"));
        blockingWait(m_ui->session().logout());
        QVERIFY(form->currentPassword().isEmpty());
    }

    void rejectedSessionWhileConnected()
    {
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        blockingWait(m_ui->session().setSelectedLineJson(
            QStringLiteral(R"({"id":2,"name":"🇯🇵 日本 02","type":"vmess","tags":["日本"],"is_online":1,"rate":1})")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        blockingWait(m_ui->connection().connect());
        QVERIFY(m_ui->connection().running());

        // The panel stops accepting the session: the account read is refused.
        QVERIFY(addSimFault({{"kind", "status"}, {"path", "/api/v2/user/info"}, {"status", 403}, {"message", "未登录或登陆已过期"}}));
        QVERIFY(clickOn("profileTabButton"));
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->router().screen(), QStringLiteral("/login"), 15000);
        QVERIFY(!m_ui->session().loggedIn());
        QVERIFY(m_ui->session().authData().isEmpty());
        QTRY_VERIFY(!m_ui->connection().running());
        QVERIFY(!m_engine->status().running);
        QVERIFY(!m_ui->router().canGoBack()); // the sign-in screen replaced the entry
    }

    void usedUpTrafficBlocksConnecting()
    {
        // The demo account with every byte of its plan used.
        QProcess seed;
        seed.start(binPath(QStringLiteral("panel-sim")), {QStringLiteral("--print-seed")});
        QVERIFY(seed.waitForFinished(15000));
        QJsonObject data = QJsonDocument::fromJson(seed.readAllStandardOutput()).object();
        QJsonArray users = data.value(QStringLiteral("users")).toArray();
        QJsonObject demo = users.at(0).toObject();
        demo.insert(QStringLiteral("u"), 0);
        demo.insert(QStringLiteral("d"), demo.value(QStringLiteral("transfer_enable")));
        users.replace(0, demo);
        data.insert(QStringLiteral("users"), users);
        const QString seedFile = m_home.filePath(QStringLiteral("used-up.json"));
        QVERIFY(test::writeFile(seedFile, QJsonDocument(data).toJson()));
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"),
                              {QStringLiteral("--seed"), seedFile}));
        blockingWait(m_ui->session().setSelectedLineJson(
            QStringLiteral(R"({"id":1,"name":"香港 01","type":"vless","tags":["香港"],"is_online":1,"rate":1})")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QTRY_VERIFY(homeModel()->hasTraffic());
        QVERIFY(homeModel()->remainingIsZero());
        QVERIFY(homeModel()->resetOffered());

        scrollHomeToEnd();
        QVERIFY(clickOn("connectButton"));
        QTRY_COMPARE(toastText("homeToast"), QStringLiteral("流量已耗尽，请重置流量或更换套餐"));
        QCOMPARE(homeModel()->connectState(), QStringLiteral("disconnected"));
        QVERIFY(!m_engine->status().running);
        shot(QStringLiteral("07-home-used-up"));

        // "重置流量": the plans as a full screen, asking first.
        QVERIFY(clickOn("trafficResetButton"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/plan"));
        commerce::PlansModel *plans = shownModel<commerce::PlansModel>();
        QVERIFY(plans);
        QVERIFY(!plans->overlay());
        QTRY_VERIFY(popupShown("resetDialog"));
        shot(QStringLiteral("28-plans-reset-confirm"));

        // The reset costs what the balance holds: an order of total 0. The
        // account's open order is cancelled from the dialog first.
        commerce::PurchaseFlow &flow = plans->purchase();
        flow.confirmReset();
        QTRY_VERIFY(popupShown("pendingDialog"));
        flow.cancelPending();
        QTRY_VERIFY(flow.view() == QLatin1StringView("payment") && flow.payment().hasDetail());
        QVERIFY(flow.payment().totalIsZero());
        QVERIFY(flow.confirmEnabled());
        shot(QStringLiteral("31-free-order"));
        QVERIFY(clickOn("confirmPayButton"));
        QTRY_COMPARE(flow.view(), QStringLiteral("result"));
        QCOMPARE(flow.payment().outcome(), QStringLiteral("success"));
        QVERIFY(clickOn("doneButton"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        // The reset cleared the used traffic: connecting is allowed again.
        QTRY_VERIFY(homeModel() && homeModel()->hasTraffic() && !homeModel()->remainingIsZero());
    }
};

int main(int argc, char *argv[])
{
    // Drawn in software, so the offscreen platform can grab the window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The program's own kind of application: QTest's mouse helpers take the
    // application for a QApplication whenever widgets are linked in.
    QApplication app(argc, argv);
    vexil::models::Fonts::applyAppFont(app);
    TestScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screens.moc"
