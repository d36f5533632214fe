#pragma once

// The guest, account and subscription calls of the panel.

#include "connection/line.h"
#include "panel/panel_client.h"
#include "panel/panel_parse.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace vexil::panel {

struct SignInResult {
    QString token;
    // Never empty in a result of fromBody, which throws instead.
    QString authData;
    static SignInResult fromBody(const QString &body);
};

struct UserInfo {
    QString email;
    // Taken from "balance" as a whole number, with no conversion from yuan.
    qint64 balanceCents = 0;
    qint64 commissionBalanceCents = 0;
    static UserInfo fromBody(const QString &body);
};

struct SubscriptionRecord {
    qint64 planId = 0;
    QString planName;
    QString expireDateLabel;
    bool isActive = false;
    qint64 uploadBytes = 0;
    qint64 downloadBytes = 0;
    qint64 transferEnableBytes = 0;
    int resetDay = 0;            // "reset_day" as sent: the days left until the reset on every panel
    int resetDaysLeft = -1;      // the same, -1 when the panel names no reset (never, or run out)
    qint64 nextResetAtMillis = 0; // "next_reset_at", newer Xboard only, and not for every user
    int resetMethod = -1;        // the plan's "reset_traffic_method", -1 for the site's default
    qint64 expiresAtMillis = 0;
    bool lifetime = false;       // a plan whose "expired_at" is null never ends
    bool renewable = true;       // the plan's "renew"
    qint64 resetPriceCents = 0;
    // The client token as the panel holds it now: resetting the subscription
    // on the website gives a new one, which every answer here carries.
    QString token;
    static SubscriptionRecord fromBody(const QString &body, qint64 nowMs,
                                       PanelClient::ApiFamily family = PanelClient::ApiFamily::Newer);
};

struct Notice {
    qint64 id = 0;
    QString title;
    QString content;
};

struct OfficialSite {
    QString url;
    QString officialUrl;
    static OfficialSite fromBody(const QString &body);
};

struct GuestConfig {
    QStringList emailWhitelistSuffix;
};

struct AppVersion {
    QString version;
    QString downloadUrl;
    // The host's own version and download; a platform the panel publishes no
    // download for (Linux) gets none, never another platform's installer.
    static AppVersion fromBody(const QString &body, bool isMac, bool isWindows = true);
};

// Cents from a value that may be yuan or cents (traffic-reset prices).
qint64 normalisePriceCents(const Json *value);
// Newer Xboard keeps a plan's "prices" in yuan, floats or whole numbers alike.
qint64 planResetPriceCents(const Json *plan, PanelClient::ApiFamily family = PanelClient::ApiFamily::V2Board);
QList<Notice> noticesFromBody(const QString &body);
QList<connection::Line> linesFromBody(const QString &body);
bool adminFromBody(const QString &body);

QCoro::Task<GuestConfig> fetchGuestCommConfig(PanelClient &panel);
QCoro::Task<OfficialSite> fetchOfficialSite(PanelClient &panel);
QCoro::Task<> sendEmailVerify(PanelClient &panel, QString email);
QCoro::Task<SignInResult> registerAccount(PanelClient &panel, QString email, QString password, QString emailCode,
                                          QString inviteCode = {});
QCoro::Task<SignInResult> login(PanelClient &panel, QString email, QString password);
QCoro::Task<UserInfo> getUserInfo(PanelClient &panel, QString authData);
QCoro::Task<bool> isAdminLoggedIn(PanelClient &panel, QString authData);
QCoro::Task<> changePassword(PanelClient &panel, QString authData, QString oldPassword, QString newPassword);
QCoro::Task<SubscriptionRecord> getSubscribe(PanelClient &panel, QString authData);
QCoro::Task<QList<Notice>> fetchUserNotices(PanelClient &panel, QString authData);
QCoro::Task<QList<connection::Line>> fetchUserServers(PanelClient &panel, QString authData);
// Gives the raw body, never blank: an empty answer is thrown as an error.
QCoro::Task<QString> fetchClientSubscribe(PanelClient &panel, QString clientToken);
QCoro::Task<AppVersion> fetchAppVersion(PanelClient &panel, QString clientToken);

} // namespace vexil::panel
