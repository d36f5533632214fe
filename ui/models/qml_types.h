#pragma once

#include "app/router.h"
#include "app/session_store.h"
#include "app/toast.h"
#include "app/ui_root.h"
#include "commerce/order_payment.h"
#include "commerce/payment_session.h"
#include "commerce/purchase_flow.h"
#include "connection/connection_controller.h"
#include "services/ticket_detail.h"
#include "services/traffic_reset.h"

#include <QtQml/qqml.h>

class QQmlEngine;
class QJSEngine;

namespace vexil::models {

// The engine a UI is drawn with is handed its root once, before anything is
// loaded; every view model QML creates in that engine works with it. The
// engine also gets the image providers the screens use.
void provideRoot(QQmlEngine &engine, app::UiRoot &root);
// The root of the engine that created `object`, or null outside such an engine.
app::UiRoot *rootOf(const QObject *object);
// The same for a view model: a type QML made without an engine that knows its
// root is a wiring fault, found at the first screen rather than as a crash.
app::UiRoot &requireRoot(const QObject *object);
// For singletons, which are made for an engine rather than inside one.
app::UiRoot &requireRoot(QQmlEngine *engine);

// `App`: the UI root, the same object for every screen of one engine.
struct AppType {
    Q_GADGET
    QML_FOREIGN(vexil::app::UiRoot)
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
public:
    static app::UiRoot *create(QQmlEngine *engine, QJSEngine *);
};

// The root's parts, reached through its properties; QML never makes them.
struct SessionStoreType {
    Q_GADGET
    QML_FOREIGN(vexil::app::SessionStore)
    QML_ANONYMOUS
};
struct RouterType {
    Q_GADGET
    QML_FOREIGN(vexil::app::Router)
    QML_ANONYMOUS
};
struct ToastType {
    Q_GADGET
    QML_FOREIGN(vexil::app::Toast)
    QML_ANONYMOUS
};
struct ConnectionControllerType {
    Q_GADGET
    QML_FOREIGN(vexil::connection::ConnectionController)
    QML_ANONYMOUS
};

struct PurchaseFlowType {
    Q_GADGET
    QML_FOREIGN(vexil::commerce::PurchaseFlow)
    QML_ANONYMOUS
};
struct OrderPaymentType {
    Q_GADGET
    QML_FOREIGN(vexil::commerce::OrderPayment)
    QML_ANONYMOUS
};
struct PaymentSessionType {
    Q_GADGET
    QML_FOREIGN(vexil::commerce::PaymentSession)
    QML_ANONYMOUS
};

struct TicketDetailType {
    Q_GADGET
    QML_FOREIGN(vexil::services::TicketDetail)
    QML_ANONYMOUS
};
struct TrafficResetType {
    Q_GADGET
    QML_FOREIGN(vexil::services::TrafficReset)
    QML_ANONYMOUS
};

} // namespace vexil::models
