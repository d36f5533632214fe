// With the system asking for less motion, none of the screens' animations
// runs: count-ups, the chevron's nudge, the connect control's sweep and
// pulses, the marquee and the sheets' slide all show their end at once.
// Without that request the same screens do animate, so the walk sees them.

#include "models/motion.h"
#include "services/tickets_model.h"
#include "support/screen_fixture.h"

#include <QTest>

using namespace vexil;

namespace {

bool isAnimation(const QObject *object)
{
    for (const QMetaObject *m = object->metaObject(); m; m = m->superClass()) {
        if (qstrcmp(m->className(), "QQuickAbstractAnimation") == 0) {
            return true;
        }
    }
    return false;
}

// A busy spinner keeps turning: it says that something is under way.
bool inSpinner(const QQuickItem *item)
{
    for (; item; item = item->parentItem()) {
        if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1StringView("Spinner_QMLTYPE"))) {
            return true;
        }
    }
    return false;
}

void collect(const QObject *object, QStringList &running, const QQuickItem *owner)
{
    for (const QObject *child : object->children()) {
        if (qobject_cast<const QQuickItem *>(child)) {
            continue; // reached through the item tree
        }
        if (isAnimation(child) && child->property("running").toBool() && !inSpinner(owner)) {
            running << QStringLiteral("%1 in %2").arg(QString::fromLatin1(child->metaObject()->className()),
                                                        QString::fromLatin1(owner->metaObject()->className()));
        }
        collect(child, running, owner);
    }
}

} // namespace

class TestReducedMotion : public QObject, protected test::ScreenFixture {
    Q_OBJECT

    models::Motion *motion() const
    {
        return m_view->engine()->singletonInstance<models::Motion *>(qmlTypeId("Vexil.Models", 1, 0, "Motion"));
    }

    // Every animation under the window that runs now.
    QStringList runningAnimations() const
    {
        QStringList running;
        QList<QQuickItem *> pending{m_view->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *at = pending.takeFirst();
            collect(at, running, at);
            pending += at->childItems();
        }
        return running;
    }

    // Sampled over a few seconds: the first idle sweep comes 3 s after the screen.
    QStringList animationsWithin(int ms) const
    {
        QStringList seen;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            for (const QString &one : runningAnimations()) {
                if (!seen.contains(one)) {
                    seen << one;
                }
            }
            QTest::qWait(40);
        }
        return seen;
    }

private slots:
    void initTestCase() { setUpScreens(); }
    void cleanup() { tearDownScreens(); }

    void screensAnimateOnlyWhenMotionIsWanted_data()
    {
        QTest::addColumn<bool>("reduced");
        QTest::newRow("motion wanted") << false;
        QTest::newRow("reduced motion") << true;
    }
    void screensAnimateOnlyWhenMotionIsWanted()
    {
        QFETCH(bool, reduced);
        QVERIFY(startSimulator() && buildUi());
        QVERIFY(motion());
        motion()->setReduced(reduced);
        m_ui->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_ui->router().screen(), QStringLiteral("/login"), 20000);
        app::blockingWait(m_ui->session().login(m_ui->panel(), QStringLiteral("demo@example.com"),
                                                QStringLiteral("demo-password")));
        QVERIFY(m_ui->session().loggedIn());

        // Home with no line chosen: the figures count up, the chevron nudges,
        // the connect control sweeps.
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        home::HomeModel *home = homeModel();
        QVERIFY(home);
        QTRY_VERIFY_WITH_TIMEOUT(home->property("hasTraffic").toBool(), 15000);
        const QStringList onHome = animationsWithin(4500);

        // The ticket sheet rises over a dimming screen.
        QVERIFY(openFromAccountTab("ticketsRow", "/tickets"));
        auto *tickets = shownModel<services::TicketsModel>();
        QVERIFY(tickets);
        QTRY_VERIFY(!tickets->loading());
        runningAnimations(); // the list's own arrival is not what is looked at
        tickets->openCreate();
        const QStringList onSheet = animationsWithin(600);

        if (reduced) {
            QVERIFY2(onHome.isEmpty(), qPrintable(onHome.join(u", ")));
            QVERIFY2(onSheet.isEmpty(), qPrintable(onSheet.join(u", ")));
            QTRY_VERIFY(item("ticketCreateSheet") && item("ticketCreateSheet")->isVisible());
        } else {
            QVERIFY2(onHome.size() >= 3, qPrintable(onHome.join(u", ")));
            QVERIFY2(!onSheet.isEmpty(), "the sheet should slide in");
        }
    }
};

QTEST_MAIN(TestReducedMotion)
#include "tst_reduced_motion.moc"
