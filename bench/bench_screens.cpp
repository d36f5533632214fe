// How long each screen that shows the panel's data takes to show it: the real
// QML in a window, the view models, the UI root on the program's host modules
// and the demo panel, from the navigation to the first frame drawn with the
// data, read cold (a fresh sign-in, so nothing is cached) and again warm (the
// screen shown a second time). Beside each, its floor: the same panel call
// through the same bridge, with nothing drawn.
//
//   VEXIL_BENCH_RUNS=5 build/bin/bench_screens
//
// It fails only when a screen never shows its data, never because of a time.

#include "app/blocking_wait.h"
#include "commerce/orders_model.h"
#include "commerce/plans_model.h"
#include "models/fonts.h"
#include "panel/commerce_api.h"
#include "panel/support_api.h"
#include "services/invite_model.h"
#include "services/tickets_model.h"
#include "services/traffic_model.h"
#include "support/screen_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSGRendererInterface>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace vexil;

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct Step {
    const char *name;
    QString route;
    // The screen's model holds the data it shows.
    std::function<bool(QQuickItem *root)> shown;
    // The panel call the screen waits for.
    std::function<void(app::UiRoot &ui)> floor;
    std::vector<double> cold, warm, floors;
};

template <typename Model>
Model *modelUnder(QQuickItem *root)
{
    return root ? root->findChild<Model *>() : nullptr;
}

} // namespace

class BenchScreens : public QObject, public test::ScreenFixture {
    Q_OBJECT

    std::vector<Step> m_steps;

    // Navigates to the route and waits for the first frame drawn after the
    // screen's model holds its data; milliseconds, or a negative number.
    double showOnce(Step &step)
    {
        m_ui->router().navigate(QStringLiteral("/"), {}, true);
        if (!QTest::qWaitFor([this] { return m_ui->router().screen() == QLatin1StringView("/"); }, 10000)) {
            return -1;
        }
        QTest::qWait(50); // the home screen settled, its own reads done
        bool drawn = false;
        QElapsedTimer clock;
        const QMetaObject::Connection frames = connect(m_view.get(), &QQuickWindow::frameSwapped, this, [&] {
            if (!drawn && step.shown(m_view->rootObject())) {
                drawn = true;
            }
        });
        clock.start();
        m_ui->router().navigate(step.route);
        const bool ok = QTest::qWaitFor([&] {
            if (!drawn && step.shown(m_view->rootObject())) {
                m_view->update(); // the next frame is the one with the data
            }
            return drawn;
        }, 20000);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        disconnect(frames);
        return ok ? ms : -1;
    }

private slots:
    void initTestCase()
    {
        setUpScreens();
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        const auto auth = [](app::UiRoot &ui) { return ui.session().authData(); };
        m_steps.push_back({"plans", QStringLiteral("/plan"),
                           [](QQuickItem *root) {
                               auto *m = modelUnder<commerce::PlansModel>(root);
                               return m && !m->firstLoading() && !m->cards().isEmpty();
                           },
                           [auth](app::UiRoot &ui) { app::blockingWait(panel::fetchUserPlans(ui.panel(), auth(ui))); },
                           {}, {}, {}});
        m_steps.push_back({"orders", QStringLiteral("/orders"),
                           [](QQuickItem *root) {
                               auto *m = modelUnder<commerce::OrdersModel>(root);
                               return m && !m->loading() && m->hasOrders();
                           },
                           [auth](app::UiRoot &ui) { app::blockingWait(panel::fetchUserOrders(ui.panel(), auth(ui))); },
                           {}, {}, {}});
        m_steps.push_back({"traffic details", QStringLiteral("/traffic"),
                           [](QQuickItem *root) {
                               auto *m = modelUnder<services::TrafficModel>(root);
                               return m && !m->loading() && m->rowCount() > 0;
                           },
                           [auth](app::UiRoot &ui) { app::blockingWait(panel::fetchTrafficLog(ui.panel(), auth(ui))); },
                           {}, {}, {}});
        m_steps.push_back({"tickets", QStringLiteral("/tickets"),
                           [](QQuickItem *root) {
                               auto *m = modelUnder<services::TicketsModel>(root);
                               return m && !m->loading() && m->hasTickets();
                           },
                           [auth](app::UiRoot &ui) { app::blockingWait(panel::fetchUserTickets(ui.panel(), auth(ui))); },
                           {}, {}, {}});
        m_steps.push_back({"invitations", QStringLiteral("/invite"),
                           [](QQuickItem *root) {
                               auto *m = modelUnder<services::InviteModel>(root);
                               return m && !m->firstLoading() && !m->inviteCode().isEmpty();
                           },
                           [auth](app::UiRoot &ui) {
                               app::blockingWait(panel::fetchInvite(ui.panel(), auth(ui)));
                               app::blockingWait(panel::fetchInviteCommissionLogs(ui.panel(), auth(ui), 1, 10));
                           },
                           {}, {}, {}});
    }

    void screensWithData()
    {
        bool ok = true;
        int runs = qEnvironmentVariableIntValue("VEXIL_BENCH_RUNS");
        runs = runs > 0 ? runs : 5;
        for (int run = 0; run < runs; ++run) {
            // A new sign-in is a new token: every read below goes to the panel.
            app::blockingWait(m_ui->session().login(m_ui->panel(), QStringLiteral("demo@example.com"),
                                                    QStringLiteral("demo-password")));
            QVERIFY(m_ui->session().loggedIn());
            for (Step &step : m_steps) {
                const double cold = showOnce(step);
                const double warm = showOnce(step);
                if (cold < 0 || warm < 0) {
                    qWarning("%s: the screen never showed its data", step.name);
                    ok = false;
                    continue;
                }
                step.cold.push_back(cold);
                step.warm.push_back(warm);
                QElapsedTimer clock;
                clock.start();
                step.floor(*m_ui);
                step.floors.push_back(double(clock.nsecsElapsed()) / 1e6);
            }
        }
        std::printf("\n%-18s %12s %12s %12s   (median of %d runs)\n", "screen with data", "cold", "warm", "floor", runs);
        for (const Step &step : m_steps) {
            std::printf("%-18s %9.1f ms %9.1f ms %9.1f ms\n", step.name, median(step.cold), median(step.warm),
                        median(step.floors));
        }
        std::fflush(stdout);
        QVERIFY(ok);
    }

    void cleanupTestCase() { tearDownScreens(); }
};

int main(int argc, char *argv[])
{
    // Drawn in software, as the screen suites do, so it runs offscreen.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    models::Fonts::applyAppFont(app);
    BenchScreens bench;
    return QTest::qExec(&bench, argc, argv);
}

#include "bench_screens.moc"
