// The sign-in and registration form's own checks against the panel simulator:
// what it refuses before sending, what each edit clears, the code countdown.

#include "auth_form_fixture.h"

// Drives the form through its setters and tasks, then reads its message properties, the toast and
// the requests that reached the simulator. QtTest pairs each _data() function with the test of the
// same name and runs that test once per row, with init() and cleanup() around each run. The tests
// fill in the fields, wait for the task to finish and compare afterwards, because the messages
// they look for come out of the task. The countdown reads its time from m_now, which the last test
// moves by hand instead of waiting a minute.
class TestAuthForm : public QObject, public AuthFormFixture {
    Q_OBJECT

private slots:
    void initTestCase() { startCase(); }
    void cleanupTestCase() { endCase(); }
    // Runs before each data row, not once per test function. The tests count requests from zero
    // and expect an empty toast after a refusal, so anything left from an earlier row would fail
    // them.
    void init() { freshForm(); }
    void cleanup() { dropForm(); }

    // Each row gives the typed pair, the message expected under each field and the address the
    // panel should receive. The expected address is written out rather than computed, so trimming
    // is checked against a fixed text.
    void signInValidation_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        QTest::addColumn<QString>("sentEmail"); // empty: nothing may reach the panel

        const QString missing = QStringLiteral("请输入电子邮箱");
        const QString invalid = QStringLiteral("电子邮箱格式不正确");
        const QString noPassword = QStringLiteral("请输入密码");
        const QString shortPassword = QStringLiteral("密码至少需要 6 个字符");
        const QString ok = QStringLiteral("secret1");
        // 63 characters is the longest label DNS allows. The two label rows below sit on either
        // side of that limit.
        const QString label63 = QString(63, u'a');

        // Empty fields get the "please enter" texts, not the format or length ones, so emptiness
        // has to be decided before the other checks.
        QTest::newRow("nothing typed") << "" << "" << missing << noPassword << "";
        // Spaces and a tab trim down to nothing, so this counts as a missing address and not as a
        // malformed one.
        QTest::newRow("blanks only") << " \t " << ok << missing << "" << "";
        QTest::newRow("address is trimmed") << "  demo@example.com\t" << ok << "" << "" << "demo@example.com";
        // The domain needs a dot: "localhost" is a valid label by itself and is still refused.
        QTest::newRow("single-label domain") << "demo@localhost" << ok << invalid << "" << "";
        QTest::newRow("no at sign") << "demo.example.com" << ok << invalid << "" << "";
        QTest::newRow("two at signs") << "a@b@example.com" << ok << invalid << "" << "";
        QTest::newRow("blank inside") << "de mo@example.com" << ok << invalid << "" << "";
        QTest::newRow("non-ASCII local part") << "用户@example.com" << ok << invalid << "" << "";
        QTest::newRow("label begins with hyphen") << "demo@-example.com" << ok << invalid << "" << "";
        QTest::newRow("label ends with hyphen") << "demo@example-.com" << ok << invalid << "" << "";
        QTest::newRow("empty label") << "demo@example..com" << ok << invalid << "" << "";
        QTest::newRow("63-character label") << "demo@" + label63 + ".com" << ok << "" << ""
                                             << "demo@" + label63 + ".com";
        // The extra "a" in front makes 1 + 63 = 64 characters, one over the limit.
        QTest::newRow("64-character label") << "demo@a" + label63 + ".com" << ok << invalid << "" << "";
        QTest::newRow("every permitted symbol") << "a.b!#$%&'*+/=?^_`{|}~-z@mail-1.example.com" << ok << "" << ""
                                                << "a.b!#$%&'*+/=?^_`{|}~-z@mail-1.example.com";
        QTest::newRow("five characters") << "demo@example.com" << "12345" << "" << shortPassword << "";
        QTest::newRow("six characters") << "demo@example.com" << "123456" << "" << "" << "demo@example.com";
        // Unlike the address, the password is not trimmed: six spaces have length 6, pass the
        // check and are sent as typed.
        QTest::newRow("blanks count, untrimmed") << "demo@example.com" << "      " << "" << "" << "demo@example.com";
        QTest::newRow("two blanks are short") << "demo@example.com" << "  " << "" << shortPassword << "";
        // Length is counted as QString::size() counts it, in UTF-16 units. Each of these emoji is
        // a surrogate pair, so three make 3 × 2 = 6 and pass, while two and an "a" make 5 and
        // fail.
        QTest::newRow("six UTF-16 units") << "demo@example.com" << "😀😀😀" << "" << "" << "demo@example.com";
        QTest::newRow("five UTF-16 units") << "demo@example.com" << "😀😀a" << "" << shortPassword << "";
        // Both fields are judged in one submission; a bad address does not hide the password's
        // message.
        QTest::newRow("both wrong at once") << "x" << "1" << invalid << shortPassword << "";
    }

    // Submits one pair and follows it to one of two ends: refused with messages and no request, or
    // sent exactly once with the trimmed address and the untouched password.
    void signInValidation()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        QFETCH(QString, sentEmail);

        m_form->setLoginEmail(email);
        m_form->setLoginPassword(password);
        blockingWait(m_form->submitLoginTask());

        QCOMPARE(m_form->loginEmailError(), emailError);
        QCOMPARE(m_form->loginPasswordError(), passwordError);
        // The loading flag must be down again after a refusal as well as after a completed
        // request, or the screen would stay busy.
        QVERIFY(!m_form->loginLoading());
        const QList<Json> sent = sentTo(kLoginPath);
        if (sentEmail.isEmpty()) {
            QCOMPARE(sent.size(), 0);
            // A refusal is told under the fields alone, so the toast has to stay empty.
            QVERIFY(m_toast->message().isEmpty());
        } else {
            QCOMPARE(sent.size(), 1);
            // value() gives the empty default when the member is absent. The expected address is
            // not empty in this branch, so a missing member fails the comparison too.
            QCOMPARE(QString::fromStdString(sent.first().value("email", "")), sentEmail);
            QCOMPARE(QString::fromStdString(sent.first().value("password", "")), password);
        }
        // Typing stays as it was, whatever the outcome.
        QCOMPARE(m_form->loginEmail(), email);
        QCOMPARE(m_form->loginPassword(), password);
    }

    // The typed address is the local part alone; the domain comes from the form's own list. The
    // four expected messages go in one list whose order must match the one read back in
    // registrationValidation().
    void registrationValidation_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("invite");
        QTest::addColumn<QStringList>("errors"); // e-mail, code, password, confirmation
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QVariant>("sentInvite"); // invalid: the member is absent

        const QString noEmail = QStringLiteral("请输入邮箱");
        const QString badEmail = QStringLiteral("邮箱格式不正确");
        const QString noCode = QStringLiteral("请输入验证码");
        const QString noPassword = QStringLiteral("请输入密码");
        const QString shortPassword = QStringLiteral("密码至少需要 6 个字符");
        const QString differs = QStringLiteral("两次输入的密码不一致");
        const QString pw = QStringLiteral("secret1");
        const QStringList none = {"", "", "", ""};

        // With both password fields empty the two are equal, so the confirmation gets no message
        // of its own.
        QTest::newRow("nothing typed") << "" << "" << "" << "" << ""
                                       << QStringList{noEmail, noCode, noPassword, ""} << false << QVariant();
        QTest::newRow("blank local part") << "   " << "123456" << pw << pw << ""
                                          << QStringList{noEmail, "", "", ""} << false << QVariant();
        QTest::newRow("blank in local part") << "new user" << "123456" << pw << pw << ""
                                             << QStringList{badEmail, "", "", ""} << false << QVariant();
        // The form adds "@" and the domain itself, so an at sign typed here would put a second one
        // in the address.
        QTest::newRow("at sign in local part") << "new@user" << "123456" << pw << pw << ""
                                               << QStringList{badEmail, "", "", ""} << false << QVariant();
        QTest::newRow("non-ASCII local part") << "新用户" << "123456" << pw << pw << ""
                                              << QStringList{badEmail, "", "", ""} << false << QVariant();
        QTest::newRow("blank code") << "new.user" << "   " << pw << pw << ""
                                    << QStringList{"", noCode, "", ""} << false << QVariant();
        // The confirmation repeats the short password, so it matches and the length message stands
        // alone.
        QTest::newRow("five characters") << "new.user" << "123456" << "12345" << "12345" << ""
                                         << QStringList{"", "", shortPassword, ""} << false << QVariant();
        QTest::newRow("confirmation differs") << "new.user" << "123456" << pw << "secret2" << ""
                                              << QStringList{"", "", "", differs} << false << QVariant();
        QTest::newRow("confirmation missing") << "new.user" << "123456" << pw << "" << ""
                                              << QStringList{"", "", "", differs} << false << QVariant();
        // The mismatch is checked even when the password is missing, so one submission yields both
        // messages.
        QTest::newRow("only the confirmation typed") << "new.user" << "123456" << "" << pw << ""
                                                     << QStringList{"", "", noPassword, differs} << false << QVariant();
        QTest::newRow("everything wrong") << "" << "" << "1" << "2" << ""
                                          << QStringList{noEmail, noCode, shortPassword, differs} << false << QVariant();
        QTest::newRow("six characters") << "new.user" << "123456" << "123456" << "123456" << ""
                                        << none << true << QVariant();
        // Local part and code are trimmed before sending. An invite code of blanks trims to
        // nothing, and the member is then left out instead of being sent as an empty string.
        QTest::newRow("blank invite code is left out") << " new.user " << " 123456 " << pw << pw << "   "
                                                       << none << true << QVariant();
        QTest::newRow("invite code is trimmed") << "new.user" << "123456" << pw << pw << " abc123 "
                                                << none << true << QVariant(QStringLiteral("abc123"));
    }

    // Fills the whole registration screen except the domain, submits, and then checks either the
    // four messages or the body that was sent.
    void registrationValidation()
    {
        QFETCH(QString, local);
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, invite);
        QFETCH(QStringList, errors);
        QFETCH(bool, sent);
        QFETCH(QVariant, sentInvite);

        m_form->setRegisterEmailLocal(local);
        m_form->setRegisterVerificationCode(code);
        m_form->setRegisterPassword(password);
        m_form->setRegisterConfirmPassword(confirmation);
        m_form->setRegisterInviteCode(invite);
        blockingWait(m_form->submitRegisterTask());

        // The panel's refusal of a sent form clears every field message, so
        // the check's own verdict is read where it stands alone.
        if (!sent) {
            // The inner parentheses are needed: the preprocessor does not treat braces as
            // grouping, so the commas in the list would otherwise split it into several macro
            // arguments.
            QCOMPARE((QStringList{m_form->registerEmailError(), m_form->registerVerificationCodeError(),
                                  m_form->registerPasswordError(), m_form->registerConfirmPasswordError()}),
                     errors);
        }
        QVERIFY(!m_form->registerLoading());
        const QList<Json> bodies = sentTo(kRegisterPath);
        QCOMPARE(bodies.size(), sent ? 1 : 0);
        if (!sent) {
            // Leaving here keeps bodies.first() below from being called on an empty list.
            QVERIFY(m_toast->message().isEmpty());
            return;
        }
        const Json &body = bodies.first();
        // The domain was not chosen in this test, so the first entry of the list is expected after
        // the trimmed local part.
        QCOMPARE(QString::fromStdString(body.value("email", "")),
                 local.trimmed() + u'@' + build::kRegisterEmailDomains.first());
        QCOMPARE(QString::fromStdString(body.value("email_code", "")), code.trimmed());
        QCOMPARE(QString::fromStdString(body.value("password", "")), password);
        if (sentInvite.isValid()) {
            QCOMPARE(QString::fromStdString(body.value("invite_code", "")), sentInvite.toString());
        } else {
            // An empty "invite_code" would not do: the member itself has to be absent. The body is
            // printed on failure to show what was sent instead.
            QVERIFY2(!body.contains("invite_code"), body.dump().c_str());
        }
        // property() returns an invalid value for an unknown name, which also reads as empty here.
        // editsClearTheirOwnMessages() covers that case, since it first requires each of these
        // names to hold a text.
        for (const QString &name : kErrorProperties) {
            QVERIFY2(m_form->property(name.toLatin1()).toString().isEmpty(), qPrintable(name));
        }
    }

    void codeRequestChecksTheAddress_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing typed") << "" << "请输入邮箱";
        QTest::newRow("blanks only") << "  " << "请输入邮箱";
        QTest::newRow("blank inside") << "new user" << "邮箱格式不正确";
        QTest::newRow("at sign inside") << "new@" << "邮箱格式不正确";
    }

    // Leaves two messages standing from a refused registration, then asks for a code with a bad
    // address. The address message must appear, the other two must survive, and neither a request
    // nor a countdown may start.
    void codeRequestChecksTheAddress()
    {
        QFETCH(QString, local);
        QFETCH(QString, message);

        // Messages of the other fields are left alone by the code request.
        m_form->setRegisterPassword(QStringLiteral("12345"));
        blockingWait(m_form->submitRegisterTask());
        QCOMPARE(m_form->registerPasswordError(), QStringLiteral("密码至少需要 6 个字符"));
        QCOMPARE(m_form->registerVerificationCodeError(), QStringLiteral("请输入验证码"));

        m_form->setRegisterEmailLocal(local);
        blockingWait(m_form->sendCodeTask());
        QCOMPARE(m_form->registerEmailError(), message);
        QCOMPARE(m_form->registerPasswordError(), QStringLiteral("密码至少需要 6 个字符"));
        QCOMPARE(m_form->registerVerificationCodeError(), QStringLiteral("请输入验证码"));
        QVERIFY(sentTo(kSendCodePath).isEmpty());
        QVERIFY(m_form->sendCodeEnabled());
        // Zero means that no countdown is running. A refused request must not start one, or the
        // user would wait a minute for a code that was not asked for.
        QCOMPARE(m_form->registerCountdownUntil(), qint64(0));
    }

    // Names the property to write, the new value and the messages that should vanish. An empty
    // list means that the edit leaves all messages standing.
    void editsClearTheirOwnMessages_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QStringList>("cleared");

        QTest::newRow("sign-in address") << "loginEmail" << QVariant("d") << QStringList{"loginEmailError"};
        QTest::newRow("sign-in password") << "loginPassword" << QVariant("p") << QStringList{"loginPasswordError"};
        QTest::newRow("sign-in password shown") << "loginPasswordVisible" << QVariant(true) << QStringList{};
        QTest::newRow("local part") << "registerEmailLocal" << QVariant("u") << QStringList{"registerEmailError"};
        QTest::newRow("domain") << "registerDomainIndex" << QVariant(1) << QStringList{"registerEmailError"};
        QTest::newRow("code") << "registerVerificationCode" << QVariant("1")
                              << QStringList{"registerVerificationCodeError"};
        // The mismatch message depends on both password fields, so a new password makes it stale
        // as well. A new confirmation says nothing about the password's length and clears its own
        // message alone.
        QTest::newRow("password") << "registerPassword" << QVariant("x")
                                  << QStringList{"registerPasswordError", "registerConfirmPasswordError"};
        QTest::newRow("confirmation") << "registerConfirmPassword" << QVariant("y")
                                      << QStringList{"registerConfirmPasswordError"};
        QTest::newRow("invite code") << "registerInviteCode" << QVariant("z") << QStringList{};
        QTest::newRow("password shown") << "registerPasswordVisible" << QVariant(true) << QStringList{};
        QTest::newRow("confirmation shown") << "registerConfirmPasswordVisible" << QVariant(true) << QStringList{};
    }

    // Brings up all messages, changes one property and checks both sides: the listed messages are
    // gone and the rest still show.
    void editsClearTheirOwnMessages()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(QStringList, cleared);

        // Both screens with every message showing.
        blockingWait(m_form->submitLoginTask());
        m_form->setRegisterPassword(QStringLiteral("12345"));
        // "12345" is one character short and "1234" differs from it; with the local part and code
        // left empty, a single submission brings up all four registration messages.
        m_form->setRegisterConfirmPassword(QStringLiteral("1234"));
        blockingWait(m_form->submitRegisterTask());
        for (const QString &name : kErrorProperties) {
            QVERIFY2(!m_form->property(name.toLatin1()).toString().isEmpty(), qPrintable(name));
        }

        // The snapshot and the watch both come after the submissions and before the write, so the
        // differences found below belong to this edit alone.
        const QVariantMap before = propertiesOf(*m_form);
        const NotifyWatch watch(*m_form);
        // Written the way QML writes it.
        QVERIFY(m_form->setProperty(field.toLatin1(), value));
        QCOMPARE(m_form->property(field.toLatin1()), value);

        for (const QString &name : kErrorProperties) {
            const bool empty = m_form->property(name.toLatin1()).toString().isEmpty();
            // Comparing the two booleans catches a message that stayed and one that was cleared
            // without reason.
            QVERIFY2(empty == cleared.contains(name), qPrintable(name));
        }
        const QStringList changed = changedBetween(before, propertiesOf(*m_form));
        QCOMPARE(watch.silent(changed), QStringList());
        QVERIFY(m_sent.isEmpty());
    }

    // The countdown lasts 60000 ms and the rest is rounded up: after 999 ms 59001 ms are left,
    // shown as 60; after 1000 ms it is 59. Thus 0 appears when the time is really up, not during
    // the last second.
    void secondsLeftIsTheCeiling_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("label");
        QTest::newRow("just sent") << qint64(0) << 60 << QStringLiteral("重新发送(60s)");
        QTest::newRow("1 ms later") << qint64(1) << 60 << QStringLiteral("重新发送(60s)");
        QTest::newRow("999 ms later") << qint64(999) << 60 << QStringLiteral("重新发送(60s)");
        QTest::newRow("1 s later") << qint64(1000) << 59 << QStringLiteral("重新发送(59s)");
        QTest::newRow("59 s later") << qint64(59000) << 1 << QStringLiteral("重新发送(1s)");
        QTest::newRow("1 ms before the end") << qint64(59999) << 1 << QStringLiteral("重新发送(1s)");
        QTest::newRow("at the end") << qint64(60000) << 0 << QStringLiteral("发送验证码");
        // An hour later the remainder is far below zero, and the answer must still be 0 and not a
        // negative count.
        QTest::newRow("long after") << qint64(3600000) << 0 << QStringLiteral("发送验证码");
    }

    void secondsLeftIsTheCeiling()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(int, seconds);
        QFETCH(QString, label);

        QCOMPARE(m_form->sendCodeLabel(), QStringLiteral("发送验证码"));
        m_form->setRegisterEmailLocal(freshLocalPart());
        // Read before sending, so the end of the countdown can be compared exactly with 60000 ms
        // after this moment.
        const qint64 sentAt = m_now;
        blockingWait(m_form->sendCodeTask());
        QCOMPARE(m_toast->message(), QStringLiteral("验证码已发送"));
        QCOMPARE(m_toast->tone(), QStringLiteral("status"));
        QCOMPARE(m_toast->durationMs(), 2000);
        QCOMPARE(m_form->registerCountdownUntil(), sentAt + 60000);

        m_now += elapsedMs;
        QCOMPARE(m_form->secondsLeft(), seconds);
        QCOMPARE(m_form->sendCodeEnabled(), seconds == 0);
        QCOMPARE(m_form->sendCodeLabel(), label);
        // The small label goes with the longer countdown text and returns to normal size at zero.
        QCOMPARE(m_form->sendCodeLabelSmall(), seconds > 0);
        // While seconds are left a second press asks for nothing.
        blockingWait(m_form->sendCodeTask());
        // The first press is in the count: one request while seconds are left, two once the button
        // is free again, as in the rows at 60000 ms and later.
        QCOMPARE(sentTo(kSendCodePath).size(), seconds > 0 ? 1 : 2);
    }

};

// Runs under a QCoreApplication, without a display. The .moc include has to follow because the
// Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestAuthForm)
#include "tst_auth_form.moc"
