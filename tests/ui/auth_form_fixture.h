#pragma once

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

namespace auth_test {

inline const QString kFallback = QStringLiteral("网络错误，请稍后再试");
inline const QString kLoginPath = QStringLiteral("/api/v2/passport/auth/login");
inline const QString kRegisterPath = QStringLiteral("/api/v2/passport/auth/register");
inline const QString kSendCodePath = QStringLiteral("/api/v2/passport/comm/sendEmailVerify");
inline const QString kConfigPath = QStringLiteral("/api/v1/guest/comm/config");
inline const QString kOfficialSitePath = QStringLiteral("/api/v1/guest/comm/official-site");

// The simulator's whitelist is replaced by this shorter one, so that a chosen
// index past its end has somewhere to land.
inline const QStringList kPanelDomains = {QStringLiteral("qq.com"), QStringLiteral("163.com"), QStringLiteral("example.com")};

inline const QStringList kErrorProperties = {
    QStringLiteral("loginEmailError"),    QStringLiteral("loginPasswordError"),
    QStringLiteral("registerEmailError"), QStringLiteral("registerVerificationCodeError"),
    QStringLiteral("registerPasswordError"), QStringLiteral("registerConfirmPasswordError"),
};

// Every property of the form by name, as QML reads them.
inline QVariantMap propertiesOf(const QObject &object)
{
    QVariantMap values;
    const QMetaObject *meta = object.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        values.insert(QString::fromLatin1(property.name()), property.read(&object));
    }
    return values;
}

inline QStringList changedBetween(const QVariantMap &before, const QVariantMap &after)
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

} // namespace auth_test

using namespace auth_test;

// The panel simulator, the host behind a recording hop, and a fresh form,
// session, toast and router for every test function.
class AuthFormFixture {
protected:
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

    void startCase()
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

    void endCase() { m_real.stopSim(); }

    void freshForm()
    {
        m_session = std::make_unique<app::SessionStore>(*m_real.settings);
        m_toast = std::make_unique<app::Toast>();
        m_router = std::make_unique<app::Router>();
        m_now = 1'700'000'000'000;
        m_opened.clear();
        m_form = makeForm();
        m_sent.clear();
    }

    void dropForm()
    {
        m_form.reset();
        m_router.reset();
        m_toast.reset();
        m_session.reset();
        simCall(QStringLiteral("DELETE"), QStringLiteral("/__sim/faults"));
    }
};
