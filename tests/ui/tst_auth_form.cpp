// The sign-in and registration form against the panel simulator on loopback,
// through the real session store, panel client and host bridge. Every panel
// request the form makes is recorded on its way to the bridge, so the tests can
// tell "nothing was sent" from "sent and refused" and read what went out.

#include "app/auth_form.h"
#include "app/blocking_wait.h"
#include "app/router.h"
#include "app/session_store.h"
#include "app/settings_access.h"
#include "app/toast.h"
#include "panel/account_api.h"
#include "panel/panel_errors.h"
#include "support/real_host.h"
#include "test_support.h"
#include "vexil/build_settings.h"

#include <QFileInfo>
#include <QMetaProperty>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <map>
#include <memory>

using namespace vexil;
using app::AuthForm;
using app::blockingWait;
using Json = nlohmann::ordered_json;

namespace {

const QString kFallback = QStringLiteral("网络错误，请稍后再试");
const QString kLoginPath = QStringLiteral("/api/v2/passport/auth/login");
const QString kRegisterPath = QStringLiteral("/api/v2/passport/auth/register");
const QString kSendCodePath = QStringLiteral("/api/v2/passport/comm/sendEmailVerify");
const QString kConfigPath = QStringLiteral("/api/v1/guest/comm/config");
const QString kOfficialSitePath = QStringLiteral("/api/v1/guest/comm/official-site");

// The simulator's whitelist is replaced by this shorter one, so that a chosen
// index past its end has somewhere to land.
const QStringList kPanelDomains = {QStringLiteral("qq.com"), QStringLiteral("163.com"), QStringLiteral("example.com")};

const QStringList kErrorProperties = {
    QStringLiteral("loginEmailError"),    QStringLiteral("loginPasswordError"),
    QStringLiteral("registerEmailError"), QStringLiteral("registerVerificationCodeError"),
    QStringLiteral("registerPasswordError"), QStringLiteral("registerConfirmPasswordError"),
};

// Every property of the form by name, as QML reads them.
QVariantMap propertiesOf(const QObject &object)
{
    QVariantMap values;
    const QMetaObject *meta = object.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        values.insert(QString::fromLatin1(property.name()), property.read(&object));
    }
    return values;
}

QStringList changedBetween(const QVariantMap &before, const QVariantMap &after)
{
    QStringList names;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.value(it.key()) != it.value()) {
            names << it.key();
        }
    }
    return names;
}

// Which properties announced a change, so a value that moves without its
// signal (a binding in QML would go stale) shows up.
class NotifyWatch {
public:
    explicit NotifyWatch(QObject &object)
    {
        const QMetaObject *meta = object.metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            m_spies[QString::fromLatin1(property.name())] = std::make_unique<QSignalSpy>(&object, property.notifySignal());
        }
    }
    bool announced(const QString &name) const { return m_spies.at(name)->count() > 0; }
    QStringList silent(const QStringList &changed) const
    {
        QStringList names;
        for (const QString &name : changed) {
            if (!announced(name)) {
                names << name;
            }
        }
        return names;
    }

private:
    std::map<QString, std::unique_ptr<QSignalSpy>> m_spies;
};

} // namespace

class TestAuthForm : public QObject {
    Q_OBJECT

    test::RealHost m_real;
    Json m_site;
    // The host's own bridge, behind the recording hop.
    std::unique_ptr<commands::HostCommands> m_wire;
    // Every panel request as the bridge received it: path and parsed body.
    QList<std::pair<QString, Json>> m_sent;
    int m_serial = 0;

    std::unique_ptr<app::SessionStore> m_session;
    std::unique_ptr<app::Toast> m_toast;
    std::unique_ptr<app::Router> m_router;
    std::unique_ptr<AuthForm> m_form;
    qint64 m_now = 0;
    QStringList m_opened;

    std::unique_ptr<AuthForm> makeForm()
    {
        return std::make_unique<AuthForm>(
            *m_real.panel, *m_session, *m_toast, *m_router, [this](const QString &url) { m_opened << url; },
            [this] { return m_now; });
    }

    QList<Json> sentTo(const QString &path) const
    {
        QList<Json> bodies;
        for (const auto &[sentPath, body] : m_sent) {
            if (sentPath == path) {
                bodies << body;
            }
        }
        return bodies;
    }

    Json simCall(const QString &method, const QString &path, const Json &body = nullptr) const
    {
        const auto response =
            m_real.simCall(method, path, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
        if (!response || response->status >= 300) {
            qWarning("simulator control %s %s failed", qPrintable(method), qPrintable(path));
            return nullptr;
        }
        return Json::parse(response->body.toStdString(), nullptr, false);
    }

    void addFault(const QString &path, const QString &kind, const QString &message = {})
    {
        Json fault = {{"kind", kind.toStdString()}, {"path", path.toStdString()}};
        if (kind == QLatin1StringView("status")) {
            fault["status"] = 400;
            fault["message"] = message.toStdString();
        } else if (kind == QLatin1StringView("delay")) {
            fault["delay_ms"] = 300;
        }
        QVERIFY(!simCall(QStringLiteral("POST"), QStringLiteral("/__sim/faults"), fault).is_null());
    }

    QString freshLocalPart() { return QStringLiteral("user%1.t%2").arg(++m_serial).arg(QCoreApplication::applicationPid()); }

    void fillRegistration(const QString &local, const QString &password)
    {
        m_form->setRegisterEmailLocal(local);
        m_form->setRegisterVerificationCode(QStringLiteral("654321"));
        m_form->setRegisterPassword(password);
        m_form->setRegisterConfirmPassword(password);
    }

    // What the panel says when asked to sign in with these values.
    QString panelRefusalOfLogin(const QString &email, const QString &password)
    {
        try {
            blockingWait(panel::login(*m_real.panel, email, password));
        } catch (const panel::PassportApiError &e) {
            return e.message();
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QProcess printing;
        printing.start(test::binPath(QStringLiteral("panel-sim")), {QStringLiteral("--print-seed")});
        QVERIFY(printing.waitForFinished(15000));
        const Json seed = Json::parse(printing.readAllStandardOutput().toStdString(), nullptr, false);
        QVERIFY(seed.is_object() && seed.contains("site"));
        m_site = seed["site"];
        m_site["email_whitelist_suffix"] = Json::array();
        for (const QString &domain : kPanelDomains) {
            m_site["email_whitelist_suffix"].push_back(domain.toStdString());
        }
        const QString seedFile = m_real.home.filePath(QStringLiteral("seed.json"));
        QVERIFY(test::writeFile(seedFile, QByteArray::fromStdString(Json{{"site", m_site}}.dump())));

        QVERIFY(m_real.startSim({QStringLiteral("--email-code"), QStringLiteral("123456"), QStringLiteral("--seed"), seedFile}));
        m_real.buildHost();
        // The real bridge sits behind a recording hop.
        m_wire = std::make_unique<commands::HostCommands>();
        m_real.bridge->registerCommand(*m_wire);
        m_real.host->setHandler(QStringLiteral("passport_http"), [this](commands::Json args) -> QCoro::Task<commands::CommandReply> {
            const Json body = args.at("body").is_string() ? Json::parse(args.at("body").get<std::string>(), nullptr, false)
                                                          : Json();
            m_sent.append({QUrl(QString::fromStdString(args.at("url").get<std::string>())).path(), body});
            auto forwarding = m_wire->invoke(QStringLiteral("passport_http"), args);
            co_return co_await forwarding;
        });
        QVERIFY(m_real.openPanelRoad(*m_real.host));
    }

    void cleanupTestCase() { m_real.stopSim(); }

    void init()
    {
        m_session = std::make_unique<app::SessionStore>(*m_real.settings);
        m_toast = std::make_unique<app::Toast>();
        m_router = std::make_unique<app::Router>();
        m_now = 1'700'000'000'000;
        m_opened.clear();
        m_form = makeForm();
        m_sent.clear();
    }

    void cleanup()
    {
        m_form.reset();
        m_router.reset();
        m_toast.reset();
        m_session.reset();
        simCall(QStringLiteral("DELETE"), QStringLiteral("/__sim/faults"));
    }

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
        const QString label63 = QString(63, u'a');

        QTest::newRow("nothing typed") << "" << "" << missing << noPassword << "";
        QTest::newRow("blanks only") << " \t " << ok << missing << "" << "";
        QTest::newRow("address is trimmed") << "  demo@example.com\t" << ok << "" << "" << "demo@example.com";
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
        QTest::newRow("64-character label") << "demo@a" + label63 + ".com" << ok << invalid << "" << "";
        QTest::newRow("every permitted symbol") << "a.b!#$%&'*+/=?^_`{|}~-z@mail-1.example.com" << ok << "" << ""
                                                << "a.b!#$%&'*+/=?^_`{|}~-z@mail-1.example.com";
        QTest::newRow("five characters") << "demo@example.com" << "12345" << "" << shortPassword << "";
        QTest::newRow("six characters") << "demo@example.com" << "123456" << "" << "" << "demo@example.com";
        QTest::newRow("blanks count, untrimmed") << "demo@example.com" << "      " << "" << "" << "demo@example.com";
        QTest::newRow("two blanks are short") << "demo@example.com" << "  " << "" << shortPassword << "";
        QTest::newRow("six UTF-16 units") << "demo@example.com" << "😀😀😀" << "" << "" << "demo@example.com";
        QTest::newRow("five UTF-16 units") << "demo@example.com" << "😀😀a" << "" << shortPassword << "";
        QTest::newRow("both wrong at once") << "x" << "1" << invalid << shortPassword << "";
    }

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
        QVERIFY(!m_form->loginLoading());
        const QList<Json> sent = sentTo(kLoginPath);
        if (sentEmail.isEmpty()) {
            QCOMPARE(sent.size(), 0);
            QVERIFY(m_toast->message().isEmpty());
        } else {
            QCOMPARE(sent.size(), 1);
            QCOMPARE(QString::fromStdString(sent.first().value("email", "")), sentEmail);
            QCOMPARE(QString::fromStdString(sent.first().value("password", "")), password);
        }
        // Typing stays as it was, whatever the outcome.
        QCOMPARE(m_form->loginEmail(), email);
        QCOMPARE(m_form->loginPassword(), password);
    }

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

        QTest::newRow("nothing typed") << "" << "" << "" << "" << ""
                                       << QStringList{noEmail, noCode, noPassword, ""} << false << QVariant();
        QTest::newRow("blank local part") << "   " << "123456" << pw << pw << ""
                                          << QStringList{noEmail, "", "", ""} << false << QVariant();
        QTest::newRow("blank in local part") << "new user" << "123456" << pw << pw << ""
                                             << QStringList{badEmail, "", "", ""} << false << QVariant();
        QTest::newRow("at sign in local part") << "new@user" << "123456" << pw << pw << ""
                                               << QStringList{badEmail, "", "", ""} << false << QVariant();
        QTest::newRow("non-ASCII local part") << "新用户" << "123456" << pw << pw << ""
                                              << QStringList{badEmail, "", "", ""} << false << QVariant();
        QTest::newRow("blank code") << "new.user" << "   " << pw << pw << ""
                                    << QStringList{"", noCode, "", ""} << false << QVariant();
        QTest::newRow("five characters") << "new.user" << "123456" << "12345" << "12345" << ""
                                         << QStringList{"", "", shortPassword, ""} << false << QVariant();
        QTest::newRow("confirmation differs") << "new.user" << "123456" << pw << "secret2" << ""
                                              << QStringList{"", "", "", differs} << false << QVariant();
        QTest::newRow("confirmation missing") << "new.user" << "123456" << pw << "" << ""
                                              << QStringList{"", "", "", differs} << false << QVariant();
        QTest::newRow("only the confirmation typed") << "new.user" << "123456" << "" << pw << ""
                                                     << QStringList{"", "", noPassword, differs} << false << QVariant();
        QTest::newRow("everything wrong") << "" << "" << "1" << "2" << ""
                                          << QStringList{noEmail, noCode, shortPassword, differs} << false << QVariant();
        QTest::newRow("six characters") << "new.user" << "123456" << "123456" << "123456" << ""
                                        << none << true << QVariant();
        QTest::newRow("blank invite code is left out") << " new.user " << " 123456 " << pw << pw << "   "
                                                       << none << true << QVariant();
        QTest::newRow("invite code is trimmed") << "new.user" << "123456" << pw << pw << " abc123 "
                                                << none << true << QVariant(QStringLiteral("abc123"));
    }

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
            QCOMPARE((QStringList{m_form->registerEmailError(), m_form->registerVerificationCodeError(),
                                  m_form->registerPasswordError(), m_form->registerConfirmPasswordError()}),
                     errors);
        }
        QVERIFY(!m_form->registerLoading());
        const QList<Json> bodies = sentTo(kRegisterPath);
        QCOMPARE(bodies.size(), sent ? 1 : 0);
        if (!sent) {
            QVERIFY(m_toast->message().isEmpty());
            return;
        }
        const Json &body = bodies.first();
        QCOMPARE(QString::fromStdString(body.value("email", "")),
                 local.trimmed() + u'@' + build::kRegisterEmailDomains.first());
        QCOMPARE(QString::fromStdString(body.value("email_code", "")), code.trimmed());
        QCOMPARE(QString::fromStdString(body.value("password", "")), password);
        if (sentInvite.isValid()) {
            QCOMPARE(QString::fromStdString(body.value("invite_code", "")), sentInvite.toString());
        } else {
            QVERIFY2(!body.contains("invite_code"), body.dump().c_str());
        }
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
        QCOMPARE(m_form->registerCountdownUntil(), qint64(0));
    }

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
        QTest::newRow("password") << "registerPassword" << QVariant("x")
                                  << QStringList{"registerPasswordError", "registerConfirmPasswordError"};
        QTest::newRow("confirmation") << "registerConfirmPassword" << QVariant("y")
                                      << QStringList{"registerConfirmPasswordError"};
        QTest::newRow("invite code") << "registerInviteCode" << QVariant("z") << QStringList{};
        QTest::newRow("password shown") << "registerPasswordVisible" << QVariant(true) << QStringList{};
        QTest::newRow("confirmation shown") << "registerConfirmPasswordVisible" << QVariant(true) << QStringList{};
    }

    void editsClearTheirOwnMessages()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, value);
        QFETCH(QStringList, cleared);

        // Both screens with every message showing.
        blockingWait(m_form->submitLoginTask());
        m_form->setRegisterPassword(QStringLiteral("12345"));
        m_form->setRegisterConfirmPassword(QStringLiteral("1234"));
        blockingWait(m_form->submitRegisterTask());
        for (const QString &name : kErrorProperties) {
            QVERIFY2(!m_form->property(name.toLatin1()).toString().isEmpty(), qPrintable(name));
        }

        const QVariantMap before = propertiesOf(*m_form);
        const NotifyWatch watch(*m_form);
        // Written the way QML writes it.
        QVERIFY(m_form->setProperty(field.toLatin1(), value));
        QCOMPARE(m_form->property(field.toLatin1()), value);

        for (const QString &name : kErrorProperties) {
            const bool empty = m_form->property(name.toLatin1()).toString().isEmpty();
            QVERIFY2(empty == cleared.contains(name), qPrintable(name));
        }
        const QStringList changed = changedBetween(before, propertiesOf(*m_form));
        QCOMPARE(watch.silent(changed), QStringList());
        QVERIFY(m_sent.isEmpty());
    }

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
        QTest::newRow("long after") << qint64(3600000) << 0 << QStringLiteral("发送验证码");
    }

    void secondsLeftIsTheCeiling()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(int, seconds);
        QFETCH(QString, label);

        QCOMPARE(m_form->sendCodeLabel(), QStringLiteral("发送验证码"));
        m_form->setRegisterEmailLocal(freshLocalPart());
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
        QCOMPARE(m_form->sendCodeLabelSmall(), seconds > 0);
        // While seconds are left a second press asks for nothing.
        blockingWait(m_form->sendCodeTask());
        QCOMPARE(sentTo(kSendCodePath).size(), seconds > 0 ? 1 : 2);
    }

    void countdownOutlivesAScreenChange()
    {
        blockingWait(m_form->screenShownRegisterTask());
        const QString local = freshLocalPart();
        m_form->setRegisterEmailLocal(local);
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
        m_now += 20000;
        blockingWait(m_form->screenShownRegisterTask());
        QCOMPARE(m_form->secondsLeft(), 40);
        QVERIFY(!m_form->sendCodeEnabled());

        // The ticking tells the screen as the clock moves, up to the end.
        QSignalSpy ticks(m_form.get(), &AuthForm::countdownChanged);
        m_now += 1000;
        QVERIFY(ticks.wait(2000));
        QCOMPARE(m_form->secondsLeft(), 39);
        QSignalSpy enabling(m_form.get(), &AuthForm::sendCodeEnabledChanged);
        m_now += 39000;
        QVERIFY(enabling.wait(2000));
        QCOMPARE(m_form->secondsLeft(), 0);
        QVERIFY(m_form->sendCodeEnabled());

        // The simulator's clock has not moved a minute, so it refuses the
        // next code: the refusal shows and the button stays usable.
        const qint64 until = m_form->registerCountdownUntil();
        QSignalSpy focus(m_form.get(), &AuthForm::focusReleaseRequested);
        blockingWait(m_form->sendCodeTask());
        QCOMPARE(sentTo(kSendCodePath).size(), 2);
        QString refusal;
        try {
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
        QCOMPARE(m_form->registerCountdownUntil(), until);
        QCOMPARE(m_form->registerEmailError(), QString());
    }

    void failuresBecomeErrorToasts_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("toast");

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
        fillRegistration(freshLocalPart(), QStringLiteral("fresh-password"));
        const QString path = call == QLatin1StringView("login") ? kLoginPath
                             : call == QLatin1StringView("code") ? kSendCodePath
                                                                 : kRegisterPath;
        addFault(path, kind, message);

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

        QVERIFY(!sentTo(path).isEmpty());
        QCOMPARE(m_toast->message(), toast);
        QCOMPARE(m_toast->tone(), QStringLiteral("error"));
        QCOMPARE(m_toast->durationMs(), 3500);
        QCOMPARE(focus.count(), 1);
        QCOMPARE(loading.count(), 2); // busy while the call ran, idle again after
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
        addFault(QStringLiteral("/api/v2/passport/*"), QStringLiteral("delay"));
        const auto start = [this](const QString &which) {
            return which == QLatin1StringView("login") ? m_form->submitLoginTask()
                   : which == QLatin1StringView("code") ? m_form->sendCodeTask()
                                                        : m_form->submitRegisterTask();
        };
        auto running = start(first);
        auto repeated = start(second);
        blockingWait(std::move(running));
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
        QVERIFY(!site.isEmpty());
        const QString host = panelFails ? QString() : QUrl(site).host().toUpper();
        QCOMPARE(m_form->latestDomainHost(), host);
        QCOMPARE(m_form->latestDomainUrl(), panelFails ? QString() : site);
        m_form->openLatestDomain();
        QCOMPARE(m_opened, panelFails ? QStringList() : QStringList{site});

        blockingWait(m_form->screenShownLoginTask());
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
        QCOMPARE(m_router->depth(), depth);
        QCOMPARE(loading, (QList<bool>{true, false}));
        QVERIFY(m_toast->message().isEmpty());
        const std::unique_ptr<AuthForm> fresh = makeForm();
        QCOMPARE(changedBetween(propertiesOf(*fresh), propertiesOf(*m_form)), QStringList());
        QCOMPARE(watch.silent(changedBetween(before, propertiesOf(*m_form))), QStringList());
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
        QVERIFY(!refusal.isEmpty() && refusal != kFallback);
        QCOMPARE(m_toast->message(), refusal);
        QCOMPARE(m_toast->tone(), QStringLiteral("error"));
        QCOMPARE(m_toast->durationMs(), 3500);
        QCOMPARE(focus.count(), 1);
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

        m_form->setRegisterVerificationCode(QStringLiteral(" 123456 "));
        m_form->setRegisterPassword(QStringLiteral("fresh-password"));
        m_form->setRegisterConfirmPassword(QStringLiteral("fresh-password"));
        m_form->setRegisterInviteCode(QStringLiteral("   "));
        blockingWait(m_form->submitRegisterTask());

        QCOMPARE(m_toast->message(), QStringLiteral("注册成功"));
        QCOMPARE(m_toast->tone(), QStringLiteral("status"));
        QCOMPARE(m_toast->durationMs(), 2000);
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

QTEST_GUILESS_MAIN(TestAuthForm)
#include "tst_auth_form.moc"
