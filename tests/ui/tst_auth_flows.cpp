// The sign-in and registration form over time and end to end against the
// panel simulator: a countdown across screens, failures and repeats while busy,
// the panel's domain list and latest-domain row, and whole sign-ins and
// registrations.

#include "auth_form_fixture.h"

// Each case works on a form of its own, awaits the form's tasks, and then compares toast, session,
// route and the requests the simulator recorded. Request counts are compared as absolute numbers,
// so a case relies on starting with an empty record. Time for the countdown is m_now, which moves
// only when a test moves it.
class TestAuthFlows : public QObject, public AuthFormFixture {
    Q_OBJECT

private slots:
    // Qt Test finds these four slots by name. The first two run once around the whole class,
    // init() and cleanup() around each test and each data row, so no row sees the form of another.
    void initTestCase() { startCase(); }
    void cleanupTestCase() { endCase(); }
    void init() { freshForm(); }
    void cleanup() { dropForm(); }

    void countdownOutlivesAScreenChange()
    {
        blockingWait(m_form->screenShownRegisterTask());
        const QString local = freshLocalPart();
        m_form->setRegisterEmailLocal(local);
        // Read only after the screen was shown, because showing it can replace the domain list and
        // with it the chosen domain.
        const QString address = local + u'@' + m_form->registerEmailDomain();
        blockingWait(m_form->sendCodeTask());
        const QList<Json> sent = sentTo(kSendCodePath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QString::fromStdString(sent.first().value("email", "")), address);
        const Json mail = simCall(QStringLiteral("GET"), QStringLiteral("/__sim/mail"));
        QVERIFY(mail.is_array() && !mail.empty());
        QCOMPARE(QString::fromStdString(mail.back().value("to", "")), address);

        // Over to the sign-in screen and back, 20 seconds later.
        blockingWait(m_form->screenShownLoginTask());
        // The countdown runs for 60 seconds from the sending, so 20 seconds later 40 must be left.
        // Changing screens must neither stop nor restart it.
        m_now += 20000;
        blockingWait(m_form->screenShownRegisterTask());
        QCOMPARE(m_form->secondsLeft(), 40);
        QVERIFY(!m_form->sendCodeEnabled());

        // The ticking tells the screen as the clock moves, up to the end.
        QSignalSpy ticks(m_form.get(), &AuthForm::countdownChanged);
        m_now += 1000;
        // The wait is in real time while the seconds come from m_now: the form's ticking has to
        // pick up the moved clock within two seconds.
        QVERIFY(ticks.wait(2000));
        QCOMPARE(m_form->secondsLeft(), 39);
        QSignalSpy enabling(m_form.get(), &AuthForm::sendCodeEnabledChanged);
        // 20, 1 and 39 seconds add up to the full 60, so this lands exactly on the end, where the
        // button must come back.
        m_now += 39000;
        QVERIFY(enabling.wait(2000));
        QCOMPARE(m_form->secondsLeft(), 0);
        QVERIFY(m_form->sendCodeEnabled());

        // The simulator's clock has not moved a minute, so it refuses the
        // next code: the refusal shows and the button stays usable.
        const qint64 until = m_form->registerCountdownUntil();
        QSignalSpy focus(m_form.get(), &AuthForm::focusReleaseRequested);
        blockingWait(m_form->sendCodeTask());
        // Counted before the direct call below, which asks the panel for a code as well.
        QCOMPARE(sentTo(kSendCodePath).size(), 2);
        QString refusal;
        try {
            // Puts the same request to the panel directly to learn its wording, so the expected
            // toast is not hard-coded. If the panel accepted it, refusal would stay empty and the
            // next check would fail.
            blockingWait(panel::sendEmailVerify(*m_real.panel, address));
        } catch (const panel::PassportApiError &e) {
            refusal = e.message();
        }
        QVERIFY(!refusal.isEmpty());
        QCOMPARE(m_toast->message(), refusal);
        QCOMPARE(m_toast->tone(), QStringLiteral("error"));
        QCOMPARE(m_toast->durationMs(), 3500);
        QCOMPARE(focus.count(), 1);
        QVERIFY(m_form->sendCodeEnabled());
        QVERIFY(!m_form->registerSendingCode());
        // A refused code must not start a new countdown, so the end time is still that of the
        // first one.
        QCOMPARE(m_form->registerCountdownUntil(), until);
        QCOMPARE(m_form->registerEmailError(), QString());
    }

    void failuresBecomeErrorToasts_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("toast");

        // The spaces around this message are deliberate: the toast must show it trimmed. Readable
        // panel text is shown as it is, while technical wording or a dropped connection gives the
        // general fallback text.
        QTest::newRow("sign-in, panel text") << "login" << "status" << " 账户已被冻结 " << "账户已被冻结";
        QTest::newRow("sign-in, technical text") << "login" << "status" << "Request failed with status code 400"
                                                 << kFallback;
        QTest::newRow("sign-in, connection dropped") << "login" << "drop" << "" << kFallback;
        QTest::newRow("code, panel text") << "code" << "status" << "发送频率过快" << "发送频率过快";
        QTest::newRow("code, technical text") << "code" << "status" << "mail server error" << kFallback;
        QTest::newRow("registration, panel text") << "register" << "status" << "邮箱验证码有误" << "邮箱验证码有误";
        QTest::newRow("registration, technical text") << "register" << "status" << "network unreachable" << kFallback;
    }

    void failuresBecomeErrorToasts()
    {
        QFETCH(QString, call);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QString, toast);

        m_router->navigate(call == QLatin1StringView("login") ? QStringLiteral("/login") : QStringLiteral("/register"));
        const QString routeBefore = m_router->path();
        const int depthBefore = m_router->depth();
        m_form->setLoginEmail(QStringLiteral("demo@example.com"));
        m_form->setLoginPassword(QStringLiteral("demo-password"));
        // Both forms are filled whichever call is tested, so the property comparison at the end
        // also shows that a failure clears nothing the user typed.
        fillRegistration(freshLocalPart(), QStringLiteral("fresh-password"));
        const QString path = call == QLatin1StringView("login") ? kLoginPath
                             : call == QLatin1StringView("code") ? kSendCodePath
                                                                 : kRegisterPath;
        addFault(path, kind, message);

        // Taken after the filling and before the call, so any difference found later was caused by
        // the failed call.
        const QVariantMap before = propertiesOf(*m_form);
        QSignalSpy focus(m_form.get(), &AuthForm::focusReleaseRequested);
        QSignalSpy loading(m_form.get(), call == QLatin1StringView("login") ? &AuthForm::loginLoadingChanged
                                         : call == QLatin1StringView("code") ? &AuthForm::registerSendingCodeChanged
                                                                             : &AuthForm::registerLoadingChanged);
        if (call == QLatin1StringView("login")) {
            blockingWait(m_form->submitLoginTask());
        } else if (call == QLatin1StringView("code")) {
            blockingWait(m_form->sendCodeTask());
        } else {
            blockingWait(m_form->submitRegisterTask());
        }

        // Proves the request really went out. Without this, a form that refused the input itself
        // could be taken for one that handled the panel's failure.
        QVERIFY(!sentTo(path).isEmpty());
        QCOMPARE(m_toast->message(), toast);
        QCOMPARE(m_toast->tone(), QStringLiteral("error"));
        QCOMPARE(m_toast->durationMs(), 3500);
        QCOMPARE(focus.count(), 1);
        QCOMPARE(loading.count(), 2); // busy while the call ran, idle again after
        // Covers the loading flags as well as the typed text: after the failure everything must
        // read as it did before the call.
        QCOMPARE(changedBetween(before, propertiesOf(*m_form)), QStringList());
        QVERIFY(!m_session->loggedIn());
        QCOMPARE(m_router->path(), routeBefore);
        QCOMPARE(m_router->depth(), depthBefore);
    }

    void busyFormIgnoresRepeats_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("logins");
        QTest::addColumn<int>("codes");
        QTest::addColumn<int>("registrations");
        QTest::newRow("sign-in twice") << "login" << "login" << 1 << 0 << 0;
        QTest::newRow("registration twice") << "register" << "register" << 0 << 0 << 1;
        QTest::newRow("code during registration") << "register" << "code" << 0 << 0 << 1;
        QTest::newRow("code twice") << "code" << "code" << 0 << 1 << 0;
        // The lock works in one direction only. A running registration blocks a code request, as
        // the row "code during registration" shows, but a running code request lets a registration
        // through, so both are sent.
        QTest::newRow("registration during a code request") << "code" << "register" << 0 << 1 << 1;
    }

    void busyFormIgnoresRepeats()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, logins);
        QFETCH(int, codes);
        QFETCH(int, registrations);

        m_form->setLoginEmail(QStringLiteral("demo@example.com"));
        m_form->setLoginPassword(QStringLiteral("wrong-password"));
        fillRegistration(freshLocalPart(), QStringLiteral("fresh-password"));
        // The delayed answers keep the first call open well past the start of the second, so the
        // second one meets a busy form.
        addFault(QStringLiteral("/api/v2/passport/*"), QStringLiteral("delay"));
        const auto start = [this](const QString &which) {
            return which == QLatin1StringView("login") ? m_form->submitLoginTask()
                   : which == QLatin1StringView("code") ? m_form->sendCodeTask()
                                                        : m_form->submitRegisterTask();
        };
        // A QCoro task runs at once up to its first suspension, so both calls are under way before
        // either is awaited. Awaiting the first before starting the second would test two calls in
        // sequence instead.
        auto running = start(first);
        auto repeated = start(second);
        blockingWait(std::move(running));
        // The repeat is awaited too, even if it was ignored, so that a request it did send is in
        // the record before the counting.
        blockingWait(std::move(repeated));

        QCOMPARE(sentTo(kLoginPath).size(), logins);
        QCOMPARE(sentTo(kSendCodePath).size(), codes);
        QCOMPARE(sentTo(kRegisterPath).size(), registrations);
    }

    void domainListFromThePanel_data()
    {
        QTest::addColumn<int>("chosen");
        QTest::addColumn<bool>("panelFails");
        QTest::addColumn<int>("expected");
        QTest::newRow("first kept") << 0 << false << 0;
        QTest::newRow("last of the new list kept") << 2 << false << 2;
        // The panel's list has three entries, so index 10 from the longer built-in list is cut to
        // the last one, 2. When the panel fails the long list stays, and 10 remains valid.
        QTest::newRow("past the end lands on the last") << 10 << false << 2;
        QTest::newRow("failure keeps the built-in list") << 10 << true << 10;
    }

    void domainListFromThePanel()
    {
        QFETCH(int, chosen);
        QFETCH(bool, panelFails);
        QFETCH(int, expected);

        // The built-in list, its first entry chosen.
        QCOMPARE(m_form->registerEmailDomains(), build::kRegisterEmailDomains);
        QCOMPARE(m_form->registerDomainIndex(), 0);
        QCOMPARE(m_form->registerEmailDomain(), build::kRegisterEmailDomains.first());
        QVERIFY2(build::kRegisterEmailDomains.size() > 10, "the default list is shorter than this case needs");

        // Chosen while the built-in list is still in place. The screen is shown afterwards, so the
        // new list arrives on top of a choice already made.
        m_form->chooseDomain(chosen);
        QCOMPARE(m_form->registerDomainIndex(), chosen);
        if (panelFails) {
            addFault(kConfigPath, QStringLiteral("status"), QStringLiteral("服务器繁忙"));
        }
        const QVariantMap before = propertiesOf(*m_form);
        const NotifyWatch watch(*m_form);
        blockingWait(m_form->screenShownRegisterTask());

        const QStringList domains = panelFails ? build::kRegisterEmailDomains : kPanelDomains;
        QCOMPARE(m_form->registerEmailDomains(), domains);
        QCOMPARE(m_form->registerDomainIndex(), expected);
        QCOMPARE(m_form->registerEmailDomain(), domains.at(expected));
        QVERIFY(m_form->registerDomainsRequested());
        // Also holds when the panel fails: the built-in list stays in use and the user is told
        // nothing.
        QVERIFY(m_toast->message().isEmpty());
        QCOMPARE(watch.silent(changedBetween(before, propertiesOf(*m_form))), QStringList());

        // Once per run, failed or not.
        blockingWait(m_form->screenShownRegisterTask());
        QCOMPARE(sentTo(kConfigPath).size(), 1);
        // A sign-in starts the run over.
        m_form->resetAfterAuthentication();
        QCOMPARE(m_form->registerEmailDomains(), build::kRegisterEmailDomains);
        QCOMPARE(m_form->registerDomainIndex(), 0);
        blockingWait(m_form->screenShownRegisterTask());
        // One request before the reset and one after it. The reset must forget both the fetched
        // list and the fact that it was already asked for.
        QCOMPARE(sentTo(kConfigPath).size(), 2);
    }

    void latestDomainRow_data()
    {
        QTest::addColumn<bool>("panelFails");
        QTest::newRow("answered") << false;
        QTest::newRow("refused") << true;
    }

    void latestDomainRow()
    {
        QFETCH(bool, panelFails);
        if (panelFails) {
            addFault(kOfficialSitePath, QStringLiteral("status"), QStringLiteral("服务器繁忙"));
        }
        blockingWait(m_form->screenShownLoginTask());
        QVERIFY(m_form->latestDomainRequested());
        QVERIFY(m_toast->message().isEmpty());

        const QString site = QString::fromStdString(m_site.value("official_url", ""));
        // Guards the expected values below: with an empty site, the answered row would look just
        // like the refused one.
        QVERIFY(!site.isEmpty());
        // The row shows only the host in capitals, without scheme or path, while the full address
        // is kept for opening.
        const QString host = panelFails ? QString() : QUrl(site).host().toUpper();
        QCOMPARE(m_form->latestDomainHost(), host);
        QCOMPARE(m_form->latestDomainUrl(), panelFails ? QString() : site);
        // Called in both rows on purpose. After a refusal there is no address, and nothing may be
        // opened.
        m_form->openLatestDomain();
        QCOMPARE(m_opened, panelFails ? QStringList() : QStringList{site});

        blockingWait(m_form->screenShownLoginTask());
        // Showing the screen again does not ask again, and a refused request counts as asked too.
        QCOMPARE(sentTo(kOfficialSitePath).size(), 1);
    }

    void signInEndToEnd()
    {
        m_router->navigate(QStringLiteral("/login"));
        const int depth = m_router->depth();
        blockingWait(m_form->screenShownLoginTask());
        QVERIFY(!m_form->latestDomainHost().isEmpty());
        m_form->setLoginEmail(QStringLiteral(" demo@example.com "));
        m_form->setLoginPassword(QStringLiteral("demo-password"));
        m_form->setLoginPasswordVisible(true);
        QList<bool> loading;
        // Context object for the connection. It is destroyed before the list the lambda writes to,
        // which ends the connection; the form lives longer than this function and could otherwise
        // still signal into a dead local.
        const QObject listening;
        connect(m_form.get(), &AuthForm::loginLoadingChanged, &listening, [&] { loading << m_form->loginLoading(); });
        const NotifyWatch watch(*m_form);
        const QVariantMap before = propertiesOf(*m_form);

        blockingWait(m_form->submitLoginTask());

        QVERIFY(m_session->loggedIn());
        QVERIFY(!m_session->authData().isEmpty());
        QVERIFY(!m_session->clientToken().isEmpty());
        QCOMPARE(m_router->path(), QStringLiteral("/"));
        QCOMPARE(m_router->state(), (QVariantMap{{QStringLiteral("tab"), QStringLiteral("home")}}));
        // Equal depth means home took the place of the sign-in screen and was not stacked on it,
        // so going back does not lead to the form.
        QCOMPARE(m_router->depth(), depth);
        QCOMPARE(loading, (QList<bool>{true, false}));
        QVERIFY(m_toast->message().isEmpty());
        const std::unique_ptr<AuthForm> fresh = makeForm();
        // After a sign-in the form must equal a newly made one, so the typed address, the password
        // and its visibility are all gone.
        QCOMPARE(changedBetween(propertiesOf(*fresh), propertiesOf(*m_form)), QStringList());
        QCOMPARE(watch.silent(changedBetween(before, propertiesOf(*m_form))), QStringList());
        // The address was typed with spaces on both sides; the panel must receive it without them.
        QCOMPARE(QString::fromStdString(sentTo(kLoginPath).first().value("email", "")), QStringLiteral("demo@example.com"));
    }

    void wrongPasswordChangesNothingButTheToast()
    {
        m_router->navigate(QStringLiteral("/login"));
        m_form->setLoginEmail(QStringLiteral("demo@example.com"));
        m_form->setLoginPassword(QStringLiteral("not-the-password"));
        const QVariantMap before = propertiesOf(*m_form);
        QSignalSpy focus(m_form.get(), &AuthForm::focusReleaseRequested);

        blockingWait(m_form->submitLoginTask());

        const QString refusal = panelRefusalOfLogin(QStringLiteral("demo@example.com"), QStringLiteral("not-the-password"));
        // The refusal must differ from the fallback, or the toast check could not show that the
        // panel's own words got through.
        QVERIFY(!refusal.isEmpty() && refusal != kFallback);
        QCOMPARE(m_toast->message(), refusal);
        QCOMPARE(m_toast->tone(), QStringLiteral("error"));
        QCOMPARE(m_toast->durationMs(), 3500);
        QCOMPARE(focus.count(), 1);
        // The rejected address and password stay in the fields, so the user can correct them.
        QCOMPARE(changedBetween(before, propertiesOf(*m_form)), QStringList());
        QVERIFY(!m_session->loggedIn());
        QCOMPARE(m_router->path(), QStringLiteral("/login"));
    }

    void registrationEndToEnd()
    {
        m_router->navigate(QStringLiteral("/register"));
        const int depth = m_router->depth();
        blockingWait(m_form->screenShownRegisterTask());
        const qsizetype exampleIndex = m_form->registerEmailDomains().indexOf(QStringLiteral("example.com"));
        // The case needs this domain in the list the panel served, since the address is built with
        // it below.
        QVERIFY(exampleIndex >= 0);
        m_form->chooseDomain(int(exampleIndex));
        const QString local = QStringLiteral("new.") + freshLocalPart();
        const QString address = local + QStringLiteral("@example.com");
        m_form->setRegisterEmailLocal(local);
        blockingWait(m_form->sendCodeTask());
        QCOMPARE(m_toast->message(), QStringLiteral("验证码已发送"));
        const Json mail = simCall(QStringLiteral("GET"), QStringLiteral("/__sim/mail"));
        QVERIFY(mail.is_array() && !mail.empty());
        QCOMPARE(QString::fromStdString(mail.back().value("to", "")), address);
        QCOMPARE(QString::fromStdString(mail.back().value("code", "")), QStringLiteral("123456"));

        // Typed with spaces around the code the simulator mailed; the registration still has to go
        // through.
        m_form->setRegisterVerificationCode(QStringLiteral(" 123456 "));
        m_form->setRegisterPassword(QStringLiteral("fresh-password"));
        m_form->setRegisterConfirmPassword(QStringLiteral("fresh-password"));
        // Spaces alone count as no invite code. The field must then be left out of the request
        // altogether, not sent empty, which the check on the request body below confirms.
        m_form->setRegisterInviteCode(QStringLiteral("   "));
        blockingWait(m_form->submitRegisterTask());

        QCOMPARE(m_toast->message(), QStringLiteral("注册成功"));
        QCOMPARE(m_toast->tone(), QStringLiteral("status"));
        QCOMPARE(m_toast->durationMs(), 2000);
        // The test makes no sign-in call of its own: registering must leave the user signed in and
        // on the home tab.
        QVERIFY(m_session->loggedIn());
        QVERIFY(!m_session->authData().isEmpty());
        QCOMPARE(m_router->path(), QStringLiteral("/"));
        QCOMPARE(m_router->state(), (QVariantMap{{QStringLiteral("tab"), QStringLiteral("home")}}));
        QCOMPARE(m_router->depth(), depth);
        const std::unique_ptr<AuthForm> fresh = makeForm();
        QCOMPARE(changedBetween(propertiesOf(*fresh), propertiesOf(*m_form)), QStringList());
        const QList<Json> bodies = sentTo(kRegisterPath);
        QCOMPARE(bodies.size(), 1);
        QVERIFY2(!bodies.first().contains("invite_code"), bodies.first().dump().c_str());
        // The account exists on the panel with what was typed.
        QVERIFY(!blockingWait(panel::login(*m_real.panel, address, QStringLiteral("fresh-password"))).authData.isEmpty());
    }
};

// Runs with a QCoreApplication and no GUI, so cases here can use the form object but not windows
// or QML screens.
QTEST_GUILESS_MAIN(TestAuthFlows)
#include "tst_auth_flows.moc"
