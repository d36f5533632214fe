/*
 * Drives a purchase through the real plans screen against the simulated panel. start() signs in
 * and clears a pending order, showScreen() then loads the window and finds the model the QML made,
 * and only after that can flow() and the to... helpers be used. Those helpers build on each other,
 * from period to payment to waiting, and report by a bool whether the state was reached. The
 * remaining helpers read or change the simulator's data over its own HTTP paths, or send mouse and
 * key events to the window.
 */
#pragma once

// The plans screen of the money suite: the demo panel with the demo account,
// the real QML in a phone-sized window, the sheet's states reached through
// the purchase flow, and the ways a user leaves it.

#include "app/blocking_wait.h"
#include "app/ui_root.h"
#include "commerce/plans_model.h"
#include "models/qml_types.h"
#include "panel/commerce_api.h"
#include "support/screen_fixture.h"
#include "support/ui_fixture.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <memory>

namespace vexil::test {

inline const QString kSave = QStringLiteral("/api/v1/user/order/save");
inline const QString kCheckout = QStringLiteral("/api/v1/user/order/checkout");
inline const QString kCancel = QStringLiteral("/api/v1/user/order/cancel");

class MoneyFixture {
protected:
    using Json = nlohmann::json;
    using PlansModel = commerce::PlansModel;
    using PurchaseFlow = commerce::PurchaseFlow;

    // Members are destroyed in reverse order, so the view and the code-made model go before the
    // app they were built on. Keep this one first.
    std::unique_ptr<SignedInUi> m_app;
    std::unique_ptr<QQuickView> m_view;
    // Not owned: it is a child of the view's root object and dies with it. It stays null until
    // showScreen() finds it, and flow() dereferences it unchecked.
    PlansModel *m_plans = nullptr; // made by the screen
    std::unique_ptr<PlansModel> m_ownPlans; // made by code, without a screen

    app::UiRoot &ui() { return *m_app->ui; }
    QString auth() { return ui().session().authData(); }
    PurchaseFlow &flow() { return m_plans->purchase(); }
    Json sim(const QString &method, const QString &path, const Json &body = nullptr)
    {
        return m_app->sim(method, path, body);
    }
    // Gives -1 when the simulator's answer is not a list, so a failed lookup cannot pass for "no
    // requests".
    int requests(const QString &path)
    {
        const Json record = sim(QStringLiteral("GET"), QStringLiteral("/__sim/requests?path=") + path);
        return record.is_array() ? int(record.size()) : -1;
    }
    QString savedPeriod()
    {
        const Json record = sim(QStringLiteral("GET"), QStringLiteral("/__sim/requests?path=") + kSave);
        if (!record.is_array() || record.empty()) {
            return {};
        }
        // The record keeps the request body as text, so it has to be parsed a second time. A
        // record without a body is read as "{}" and gives an empty period.
        const Json body = Json::parse(record.back().value("body", std::string("{}")), nullptr, false);
        return QString::fromStdString(body.value("period", std::string()));
    }
    void delay(const QString &path, int ms)
    {
        sim(QStringLiteral("POST"), QStringLiteral("/__sim/faults"), Json{{"kind", "delay"}, {"path", path.toStdString()}, {"delay_ms", ms}});
    }
    // One member of the data set changed in place (a user's balance, a plan's price).
    template <typename Edit>
    void editData(const char *member, Edit edit)
    {
        Json data = sim(QStringLiteral("GET"), QStringLiteral("/__sim/data"));
        // The edit works on a copy and only this member is posted back. The callable must take its
        // argument by reference, or its change is lost.
        Json part = data[member];
        edit(part);
        sim(QStringLiteral("POST"), QStringLiteral("/__sim/data"), Json{{member, part}});
    }
    Json simOrder(const QString &tradeNo)
    {
        const Json data = sim(QStringLiteral("GET"), QStringLiteral("/__sim/data"));
        for (const Json &order : data["orders"]) {
            if (order.value("trade_no", std::string()) == tradeNo.toStdString()) {
                return order;
            }
        }
        // A null JSON value stands for "no such order", so callers should test for it before
        // reading fields.
        return nullptr;
    }
    qint64 demoBalance()
    {
        const Json data = sim(QStringLiteral("GET"), QStringLiteral("/__sim/data"));
        return data["users"][0].value("balance", qint64(-1));
    }

    // The demo panel with the demo account signed in and its seeded waiting
    // order cancelled, so a purchase can go through.
    bool start(const QString &flavour = QString())
    {
        m_app = std::make_unique<SignedInUi>();
        const QStringList simArguments =
            flavour.isEmpty() ? QStringList() : QStringList{QStringLiteral("--flavour"), flavour};
        if (!m_app->start(QStringLiteral("demo@example.com"), QStringLiteral("demo-password"), simArguments)) {
            return false;
        }
        if (const auto pending = app::blockingWait(panel::fetchFirstPendingOrder(ui().panel(), auth()))) {
            app::blockingWait(panel::cancelOrder(ui().panel(), auth(), pending->tradeNo));
        }
        return true;
    }
    // The plans screen drawn in a phone-sized window, its plans loaded.
    bool showScreen()
    {
        ui().router().navigate(QStringLiteral("/plan"));
        m_view = std::make_unique<QQuickView>();
        if (!loadPhoneSized(*m_view, ui(), QStringLiteral("qrc:/qt/qml/Vexil/Screens/PlansScreen.qml"))) {
            return false;
        }
        m_view->show();
        m_view->requestActivate();
        QWindow *window = m_view.get();
        if (!QTest::qWaitForWindowExposed(window) || !QTest::qWaitForWindowActive(window)) {
            return false;
        }
        // The model is created by the QML, so it can only be looked up once the screen has loaded.
        // Its cards arrive later, which is why they get a wait of up to ten seconds.
        m_plans = m_view->rootObject()->findChild<PlansModel *>();
        if (!m_plans || !QTest::qWaitFor([this] { return !m_plans->cards().isEmpty(); }, 10000)) {
            return false;
        }
        // Has to follow the lookup above, because flow() goes through m_plans. The timeout case in
        // toState() replaces these values later.
        flow().payment().wait().setTiming({50, 20});
        return true;
    }
    QQuickItem *item(const QString &name) const
    {
        // Breadth-first walk: children join the end of the queue, so of several visible items with
        // the same name the one nearest the root wins. A hidden match is passed over and the
        // search goes on.
        QList<QQuickItem *> pending{m_view->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *at = pending.takeFirst();
            if (at->objectName() == name && at->isVisible()) {
                return at;
            }
            pending += at->childItems();
        }
        return nullptr;
    }
    // The centre of a visible item once it stopped moving (the sheet slides
    // in); where it is after a second when something keeps it moving.
    QPoint centreOf(const QString &name)
    {
        QPointF last(-1, -1);
        QPointF now;
        int still = 0;
        static_cast<void>(QTest::qWaitFor([&] {
            QQuickItem *target = item(name);
            now = target ? target->mapToScene(QPointF(target->width() / 2, target->height() / 2)) : QPointF(-1, -1);
            // Three repeats in a row count as still. An item at rest needs four samples: the first
            // differs from the (-1, -1) start and gives 0, the next three give 1, 2 and 3. Testing
            // target as well keeps a missing item, which repeats (-1, -1), from counting as still.
            still = target && now == last ? still + 1 : 0;
            last = now;
            QTest::qWait(40);
            return still >= 3;
        }, 1000));
        return now.toPoint();
    }
    bool click(const QString &name)
    {
        const QPoint at = centreOf(name);
        // centreOf() answers (-1, -1) for an item that is not there. A true result from here means
        // only that the click was sent, not that anything reacted to it.
        if (at.x() < 0) {
            return false;
        }
        QTest::mouseClick(m_view.get(), Qt::LeftButton, {}, at);
        return true;
    }
    bool popupShown(const char *name) const
    {
        // Searches the QObject children instead of using item(), since a Qt Quick popup is not a
        // QQuickItem. A closed popup is found as well, so its visible property decides.
        const QObject *popup = m_view->rootObject()->findChild<QObject *>(QString::fromLatin1(name));
        return popup && popup->property("visible").toBool();
    }
    void holdEnter(int presses)
    {
        for (int i = 0; i < presses; ++i) {
            // The last argument marks auto-repeat. With three presses the first is a real one, the
            // next two are repeats, and a single release follows, as when a key is held down.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), i > 0);
            QGuiApplication::sendEvent(m_view.get(), &press);
            QTest::qWait(50);
        }
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QGuiApplication::sendEvent(m_view.get(), &release);
    }

    // ---- States of the sheet, reached through the flow --------------------------

    bool toPeriod(qint64 planId = 1, const QString &period = QStringLiteral("quarter_price"))
    {
        m_plans->selectPeriod(period);
        m_plans->subscribe(planId);
        // Checked with no wait in between, so subscribe() must have opened the flow by the time it
        // returns.
        return flow().isOpen() && flow().view() == QLatin1StringView("period");
    }
    bool toPayment(qint64 planId = 1, const QString &period = QStringLiteral("quarter_price"))
    {
        if (!toPeriod(planId, period)) {
            return false;
        }
        app::blockingWait(flow().orderTask());
        // Some purchases stop at a change that has to be accepted first. What acceptChange()
        // starts is not awaited here; the wait below covers it.
        if (flow().changeShown()) {
            flow().acceptChange();
        }
        return QTest::qWaitFor([this] {
            return flow().view() == QLatin1StringView("payment") && flow().payment().hasDetail() && !flow().methodsLoading()
                && !flow().busy();
        }, 10000);
    }
    bool toWaiting()
    {
        if (!toPayment()) {
            return false;
        }
        app::blockingWait(flow().confirmTask());
        return flow().view() == QLatin1StringView("waiting") && QTest::qWaitFor([this] { return popupShown("qrDialog"); }, 5000);
    }
    // Any name other than period, payment, timeout or result ends in the waiting state and returns
    // true, so a misspelt state is not reported.
    bool toState(const QString &state)
    {
        if (state == QLatin1StringView("period")) {
            return toPeriod();
        }
        if (state == QLatin1StringView("payment")) {
            return toPayment();
        }
        if (state == QLatin1StringView("timeout")) {
            if (!toPayment()) {
                return false;
            }
            // The timing is set between reaching payment and confirming, so that it is in place
            // before the wait for the payment begins.
            flow().payment().wait().setTiming({5, 5});
            app::blockingWait(flow().confirmTask());
            return QTest::qWaitFor([this] { return flow().view() == QLatin1StringView("result"); }, 20000)
                && flow().payment().outcomeText() == QStringLiteral("未检测到支付结果，请稍后在订单中确认");
        }
        if (!toWaiting()) {
            return false;
        }
        if (state == QLatin1StringView("result")) {
            // The QR content is itself what the simulator is asked for, and that request pays the
            // order. The flow is not told; it has to notice the payment on its own within ten
            // seconds.
            const auto paid = m_app->panel.simCall(QStringLiteral("GET"), flow().payment().qrContent());
            return paid && paid->status == 200
                && QTest::qWaitFor([this] { return flow().payment().succeeded(); }, 10000);
        }
        return true;
    }

    // ---- Ways out ----------------------------------------------------------------

    // Repeated while the sheet stays up, at most twice: the first one may only
    // close the QR dialog above it.
    template <typename Act>
    void twice(Act act)
    {
        for (int i = 0; i < 2 && flow().isOpen(); ++i) {
            act();
            // Running out of time is expected when the action closed only the dialog, so the
            // result is dropped and the loop condition decides on a second go.
            static_cast<void>(QTest::qWaitFor([this] { return !flow().busy() && !flow().isOpen(); }, 1500));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!flow().busy(), 10000);
    }
    void drag()
    {
        const QPoint from = centreOf(QStringLiteral("sheetHandle"));
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, from);
        // Eleven moves of 20 pixels, from 20 to 220, with a pause before each, so the sheet sees a
        // gradual drag and not one jump. The release is at the final point.
        for (int dy = 20; dy <= 220; dy += 20) {
            QTest::mouseMove(m_view.get(), from + QPoint(0, dy), 10);
        }
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, from + QPoint(0, 220), 10);
    }

};

} // namespace vexil::test
