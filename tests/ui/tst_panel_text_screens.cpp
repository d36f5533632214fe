// Text the panel writes (a ticket reply, a notice, a plan's name and intro)
// holding image markup that points at a listener of ours: the screens show it
// as the characters it is and never fetch the image, which would reach an
// address of the panel's choosing outside the proxy and tell it the user's IP.
// The same texts drawn as markup do fetch: that shows the listener would see it.

#include "commerce/commerce_rules.h"
#include "commerce/plans_model.h"
#include "services/tickets_model.h"
#include "models/fonts.h"
#include "support/screen_fixture.h"

#include <QApplication>
#include <QQmlComponent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Vexil_ModelsPlugin)
Q_IMPORT_QML_PLUGIN(Vexil_ScreensPlugin)

using namespace vexil;
using nlohmann::json;

namespace {

// Every request line that reaches the listener, "GET /path HTTP/1.1".
class RequestWatch : public QObject {
public:
    QTcpServer server;
    QStringList requests;

    bool listen()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (socket->canReadLine()) {
                        requests << QString::fromLatin1(socket->readLine()).trimmed();
                        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        socket->disconnectFromHost();
                    }
                });
                requests << QStringLiteral("connection");
            }
        });
        return server.listen(QHostAddress::LocalHost);
    }
    QString image(const QString &name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2.png").arg(server.serverPort()).arg(name);
    }
    bool asked(const QString &name) const
    {
        return requests.contains(QStringLiteral("GET /%1.png HTTP/1.1").arg(name));
    }
};

} // namespace

class TestPanelTextScreens : public QObject, protected test::ScreenFixture {
    Q_OBJECT

    std::optional<json> simData()
    {
        const auto response = m_bridge->perform(
            http::HttpRequest{m_base + QStringLiteral("/__sim/data"), QStringLiteral("GET"), {}, {}, std::nullopt});
        if (!response || response->status != 200) {
            return std::nullopt;
        }
        return json::parse(response->body.toStdString(), nullptr, false);
    }

    // The text items of the scene whose text holds the needle.
    QList<QQuickItem *> textsHolding(const QString &needle) const
    {
        QList<QQuickItem *> found;
        QList<QQuickItem *> pending{m_view->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *at = pending.takeFirst();
            if (at->inherits("QQuickText") && at->property("text").toString().contains(needle)) {
                found << at;
            }
            pending += at->childItems();
        }
        return found;
    }
    // The screen shows the text holding the named image as it is written, and
    // has not fetched the image once the same text drawn as markup beside it
    // has: the markup's own fetch bounds the wait.
    void shownAsWritten(RequestWatch &watch, const QString &name, const QString &text)
    {
        const QString url = watch.image(name);
        QVERIFY2(text.contains(QStringLiteral("<img src=\"%1\"").arg(url)), qPrintable(text));
        QVERIFY2(QTest::qWaitFor([&] {
            const QList<QQuickItem *> texts = textsHolding(url);
            return std::any_of(texts.cbegin(), texts.cend(), [](const QQuickItem *item) {
                return item->isVisible() && item->property("text").toString().contains(QStringLiteral("<img"));
            });
        }, 15000), qPrintable(name));
        QQmlComponent markup(m_view->engine());
        markup.setData("import QtQuick\nText { textFormat: Text.AutoText }", QUrl());
        QString control = text;
        control.replace(url, watch.image(name + QStringLiteral("-markup")));
        std::unique_ptr<QObject> drawn(markup.createWithInitialProperties({{QStringLiteral("text"), control}}));
        QVERIFY2(drawn, qPrintable(markup.errorString()));
        qobject_cast<QQuickItem *>(drawn.get())->setParentItem(m_view->contentItem());
        QTRY_VERIFY2_WITH_TIMEOUT(watch.asked(name + QStringLiteral("-markup")), qPrintable(watch.requests.join(u',')), 15000);
        QVERIFY2(!watch.asked(name), qPrintable(name));
    }

private slots:
    void initTestCase() { setUpScreens(); }
    void cleanup() { tearDownScreens(); }

    void imageMarkupFromThePanelIsShownAsText()
    {
        RequestWatch watch;
        QVERIFY(watch.listen());
        // As an attacker writes them: a whole tag where the text is taken as it
        // comes, an escaped one where the client strips tags and decodes
        // entities, and an unclosed one behind an entity where it strips only.
        const QString reply = QStringLiteral("您好 <img src=\"%1\"> 已处理").arg(watch.image(QStringLiteral("reply")));
        const QString planName = QStringLiteral("<img src=\"%1\">基础套餐").arg(watch.image(QStringLiteral("name")));
        const QString planContent = QStringLiteral("<p>每月 100 GB 流量<br/>&lt;img src=\"%1\"&gt;<br>全部地区线路</p>")
                                        .arg(watch.image(QStringLiteral("intro")));
        const QString noticeContent = QStringLiteral("&lt;重要&gt; <img src=\"%1\"").arg(watch.image(QStringLiteral("notice")));

        QVERIFY(startSimulator());
        std::optional<json> data = simData();
        QVERIFY(data && data->contains("plans"));
        json plans = (*data)["plans"];
        plans[0]["name"] = planName.toStdString();
        plans[0]["content"] = planContent.toStdString();
        const json notice = {{"id", 9},         {"title", "线路维护"}, {"content", noticeContent.toStdString()},
                             {"show", 1},       {"img_url", nullptr},  {"tags", json::array({"公告"})},
                             {"created_at", 1}, {"updated_at", 1}};
        QVERIFY(simPost(QStringLiteral("/__sim/data"), {{"plans", plans}, {"notices", json::array({notice})}}));
        QVERIFY(simPost(QStringLiteral("/__sim/tickets/reply"), {{"id", 12}, {"message", reply.toStdString()}}));

        QVERIFY(buildUi());
        m_ui->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->router().screen(), QStringLiteral("/login"), 20000);
        app::blockingWait(m_ui->session().login(m_ui->panel(), QStringLiteral("demo@example.com"),
                                                QStringLiteral("demo-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));

        // The staff's reply in the conversation.
        m_ui->router().navigate(QStringLiteral("/tickets"));
        auto *tickets = shownModel<services::TicketsModel>();
        QVERIFY(tickets);
        QTRY_VERIFY(tickets->hasTickets() && !tickets->loading());
        QVERIFY(clickOn("ticket-12"));
        QTRY_VERIFY(tickets->detail() && tickets->detail()->hasDetail());
        shownAsWritten(watch, QStringLiteral("reply"), reply);
        if (QTest::currentTestFailed()) {
            return;
        }

        // The plan's card: its name, and its intro with the escaped tag decoded.
        m_ui->router().navigate(QStringLiteral("/plan"));
        commerce::PlansModel *plansModel = nullptr;
        QTRY_VERIFY((plansModel = shownModel<commerce::PlansModel>()) && !plansModel->cards().isEmpty());
        shownAsWritten(watch, QStringLiteral("name"), planName);
        if (QTest::currentTestFailed()) {
            return;
        }
        shownAsWritten(watch, QStringLiteral("intro"), commerce::introLines(planContent).value(1));
        if (QTest::currentTestFailed()) {
            return;
        }
        shot(QStringLiteral("panel-text-01-plan-markup"));

        // The notice on the home tab.
        m_ui->router().navigate(QStringLiteral("/"));
        shownAsWritten(watch, QStringLiteral("notice"), noticeContent);
    }
};

int main(int argc, char *argv[])
{
    // Drawn in software, so the offscreen platform can grab the window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    models::Fonts::applyAppFont(app);
    TestPanelTextScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_panel_text_screens.moc"
