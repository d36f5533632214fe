// The invitation page as a user meets it: opened from the account tab, the
// code copied, the entries paged, commission moved into the balance through
// the sheet, and a code made for an account that has none. Each step leaves
// a screenshot in the build tree.

#include "models/fonts.h"
#include "models/qml_types.h"
#include "services/invite_model.h"
#include "support/screen_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Statically linked QML modules must be named like this, or the linker may drop their plugins and
// the screens' imports would not resolve.
Q_IMPORT_QML_PLUGIN(Vexil_ModelsPlugin)
Q_IMPORT_QML_PLUGIN(Vexil_ScreensPlugin)

using namespace vexil;
using services::InviteModel;

// QObject has to stay the first base, because moc requires it. The fixture adds the helpers and
// m_ui, which each test uses after signing in.
class TestInviteScreen : public QObject, protected test::ScreenFixture {
    Q_OBJECT

    InviteModel *openInvitePage()
    {
        // Gives null when the model is not found or has not settled within 15 seconds. QVERIFY
        // cannot be used in a function that returns a pointer, so each caller checks the result
        // itself.
        InviteModel *invite = shownModel<InviteModel>();
        // The model may be found while the page is still being built, before its first load.
        if (invite && !QTest::qWaitFor([invite] { return invite->answered() && !invite->loading(); }, 15000)) {
            return nullptr;
        }
        return invite;
    }

private slots:
    void initTestCase() { setUpScreens(); }
    // Runs after every test, also a failed one, which is why each test signs in anew.
    void cleanup() { tearDownScreens(); }

    void copyTheCodeAndPageThroughEntries()
    {
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        QVERIFY(openFromAccountTab("inviteRow", "/invite"));
        InviteModel *invite = openInvitePage();
        QVERIFY(invite);
        // The first page holds 10 of the 23 entries; the loop further down expects 20 and then 23.
        QCOMPARE(int(invite->entryList().size()), 10);
        QTRY_COMPARE(item("inviteBalance")->property("text").toString(), QStringLiteral("CN¥ 35.00"));
        QCOMPARE(item("inviteCode")->property("text").toString(), QStringLiteral("Vx8k2QmR"));
        QVERIFY(!item("obtainCodeButton")->isVisible());
        QCOMPARE(item("entriesTotal")->property("text").toString(), QStringLiteral("共 23 笔"));
        shot(QStringLiteral("invite-01-page"));

        // Emptied first, so that a code left over from earlier cannot make the comparison pass.
        QGuiApplication::clipboard()->clear();
        QVERIFY(clickOn("copyCodeButton"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Vx8k2QmR"));
        QCOMPARE(toastText("inviteSnackbar"), QStringLiteral("已复制邀请码"));
        shot(QStringLiteral("invite-02-copied"));
        // A click elsewhere leaves it; its time takes it away.
        QVERIFY(clickOn("entriesTotal"));
        QCOMPARE(toastText("inviteSnackbar"), QStringLiteral("已复制邀请码"));
        // The extra second allows for timer and event delays beyond the snackbar's own time.
        QTRY_VERIFY_WITH_TIMEOUT(toastText("inviteSnackbar").isEmpty(), InviteModel::kSnackbarMs + 1000);

        // New entries push the button down, so each round scrolls again. Waiting for the new size
        // keeps the next click from landing while a page is still being read.
        for (const int loaded : {20, 23}) {
            scrollToEnd("inviteFlick");
            QVERIFY(clickOn("loadMoreButton"));
            QTRY_COMPARE(int(invite->entryList().size()), loaded);
        }
        QTRY_VERIFY(!item("loadMoreButton")->isVisible());
        scrollToEnd("inviteFlick");
        shot(QStringLiteral("invite-03-all-entries"));

        QVERIFY(clickOn("headerBack"));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        // Going back must restore the account tab from which the page was opened, not just the
        // main screen.
        QCOMPARE(m_ui->router().state().value(QStringLiteral("tab")).toString(), QStringLiteral("profile"));
    }

    void transferThroughTheSheet()
    {
        QVERIFY(startSignedIn(QStringLiteral("demo@example.com"), QStringLiteral("demo-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        // Goes straight to the page; the way through the account tab is covered by the test above.
        m_ui->router().navigate(QStringLiteral("/invite"));
        InviteModel *invite = openInvitePage();
        QVERIFY(invite);
        QVERIFY(clickOn("transferButton"));
        QTRY_VERIFY(invite->sheetOpen());
        QTRY_COMPARE(item("transferAvailable")->property("text").toString(), QStringLiteral("CN¥ 35.00"));
        QVERIFY(!item("transferConfirm")->isEnabled());
        QVERIFY(typeInto("transferAmountInput", QStringLiteral("12.345")));
        // The field itself is rewritten by the amount filter, shortly after the typing, hence the
        // retry.
        QTRY_COMPARE(item("transferAmountInput")->property("text").toString(), QStringLiteral("12.34"));
        QVERIFY(item("transferConfirm")->isEnabled());
        shot(QStringLiteral("invite-04-transfer-sheet"));

        QVERIFY(clickOn("transferConfirm"));
        QTRY_COMPARE(toastText("inviteSnackbar"), QStringLiteral("佣金已转入余额"));
        QTRY_VERIFY(!invite->sheetOpen());
        // The balance is compared just once below, without a retry, so the reload after the
        // transfer has to be over first: 3500 - 1234 = 2266 cents.
        QTRY_VERIFY(!invite->loading());
        QCOMPARE(invite->balanceCents(), qint64(3500 - 1234));
        QTRY_COMPARE(item("inviteBalance")->property("text").toString(), QStringLiteral("CN¥ 22.66"));
        shot(QStringLiteral("invite-05-transferred"));

        // Opened again, the field starts empty.
        QVERIFY(clickOn("transferButton"));
        QTRY_VERIFY(invite->sheetOpen());
        QCOMPARE(item("transferAmountInput")->property("text").toString(), QString());
        QVERIFY(clickOn("transferFillAll"));
        // Filling in everything uses the balance left after the transfer, 2266 cents, and not the
        // 3500 seen at the start.
        QTRY_COMPARE(item("transferAmountInput")->property("text").toString(), QStringLiteral("22.66"));
        QVERIFY(clickOn("transferCancel"));
        QTRY_VERIFY(!invite->sheetOpen());
    }

    void obtainACode()
    {
        QVERIFY(startSignedIn(QStringLiteral("second@example.com"), QStringLiteral("second-password")));
        QTRY_COMPARE(m_ui->router().screen(), QStringLiteral("/"));
        m_ui->router().navigate(QStringLiteral("/invite"));
        InviteModel *invite = openInvitePage();
        QVERIFY(invite);
        // The item may not exist yet while the page is being built, so the pointer is tested
        // before its visibility.
        QTRY_VERIFY(item("obtainCodeButton") && item("obtainCodeButton")->isVisible());
        QVERIFY(!item("transferButton")->isEnabled());
        shot(QStringLiteral("invite-06-no-code"));
        QVERIFY(clickOn("obtainCodeButton"));
        QTRY_VERIFY(!invite->inviteCode().isEmpty());
        QTRY_VERIFY(!item("obtainCodeButton")->isVisible());
        // The new code is not known beforehand, so the text shown is compared with the model
        // instead of a fixed value.
        QCOMPARE(item("inviteCode")->property("text").toString(), invite->inviteCode());
        shot(QStringLiteral("invite-07-code-made"));
    }
};

// Written out because the order matters: the graphics API is chosen before any Quick window
// exists, and the font is set on the application before a screen is built. The exit code is that
// of qExec, nonzero when a test fails.
int main(int argc, char *argv[])
{
    // Drawn in software, so the offscreen platform can grab the window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    vexil::models::Fonts::applyAppFont(app);
    TestInviteScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_invite_screen.moc"
