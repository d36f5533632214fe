#pragma once

// The panel's records in memory: the data set (users, plans, lines, orders,
// tickets, ...) as one JSON document, plus what a running panel keeps beside
// it (sign-in sessions, e-mail codes, the mail it has "sent").

#include "demo_data.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace panelsim {

// Switches that change how the panel answers; set from the command line and
// from POST /__sim/settings.
struct Settings {
    QString subscribeForm = QStringLiteral("json"); // json, legacy, uri, uri-base64, empty
    // When set, the client subscription for sing-box is this text as it stands,
    // whatever the form: a body of another service's making, byte for byte.
    QString subscribeBody;
    int payAfterChecks = 0;                         // 0: checks never pay an order
    int authFailureStatus = 403;
    int delayMs = 0;
    QString fixedEmailCode;  // empty: a random six-digit code per mail
    int emailCodeIntervalS = 60;
    QString publicIpv4;      // empty: the caller's own address
    QString publicIpv6;      // empty: the IPv6 lookups fail
    QStringList endpointIps; // empty or "listen": the listen addresses
    // "stat" of the invitation data: "list", the positional array V2Board-family
    // panels send, or "object" with named members.
    QString inviteStatForm = QStringLiteral("list");
    // "newer" is Xboard of today and "xboard-2025" Xboard between its rewrite
    // of 2025-01 and 2025-07 (no next_reset_at yet, the old ticket meaning):
    // both serve passport and account calls under /api/v2/ as well and keep
    // billed bytes. "v2board" (V2Board 1.7.4) serves only under /api/v1/ (the
    // /api/v2/ paths answer 404) and answers as v2board_flavour.h says.
    QString flavour = QStringLiteral("newer");
};

bool knownFlavour(const QString &name);

// 00:00 of the first of the month in the panel's zone (UTC+8), as seconds.
qint64 panelMonthStart(qint64 now);

struct Mail {
    QString to;
    QString subject;
    QString body;
    QString code;
    qint64 sentAt = 0;
};

// Reading members the way PHP hands them out: numbers may arrive as text.
qint64 jsonInt(const Json &object, const char *key, qint64 fallback = 0);
qint64 jsonIntOf(const Json &value, qint64 fallback = 0);
double jsonReal(const Json &object, const char *key, double fallback = 0);
QString jsonText(const Json &object, const char *key);
std::string toStd(const QString &text);

class PanelState {
public:
    explicit PanelState(Json dataSet);

    static qint64 now();

    Json data;
    Settings settings;
    QList<Mail> outbox;

    Json *user(int id);
    Json *userByEmail(const QString &email);
    Json *userByToken(const QString &token);
    Json *plan(int id);
    Json *order(const QString &tradeNo);
    Json *ticket(int id);
    int nextId(const char *collection) const;

    // A value of `plan` for a price key, or null when the plan does not sell it.
    static Json price(const Json &plan, const std::string &period);
    bool planActive(const Json &user) const;
    // Whether a line belongs to the user's group: board panels give each user
    // only the lines that list the user's group_id.
    static bool servesGroupOf(const Json &server, const Json &user);

    // The auth_data of a new session of the user: "Bearer ..." on newer
    // panels, a bare token on V2Board-family ones.
    QString openSession(int userId);
    // The user id of an Authorization value, or 0.
    int sessionUser(const QByteArray &authorization) const;
    void closeSession(const QByteArray &authorization);
    void closeSessions();
    int sessionCount() const { return int(m_sessions.size()); }

    // E-mail codes: the code sent last to an address, and when.
    QString sendEmailCode(const QString &email, QString *refusal);
    bool takeEmailCode(const QString &email, const QString &code);

    // Pays an order and grants what it bought. `shownNow`: the answer that
    // paid it shows it too, as a status check does.
    void markPaid(Json &order, bool shownNow = false);
    // Moves paid orders on: "being opened" (1) shows once to its owner's reads
    // (`reader`), then reads as completed (3).
    void settleOrders(const Json *reader = nullptr);
    // Any status, as the panel's staff would set it; 2 on a waiting order
    // cancels it (the balance it spent goes back).
    void setOrderStatus(Json &order, qint64 status);
    // The unused value of the buyer's running plan, credited when the buyer
    // changes plan: the last paid period order of that plan, prorated by the
    // days left. The credited order's id goes into `creditedIds`.
    qint64 surplusFor(const Json &buyer, Json *creditedIds) const;
    QString newTradeNo();

private:
    void grant(const Json &order);

    QHash<QString, int> m_sessions;
    struct EmailCode {
        QString code;
        qint64 sentAt = 0;
    };
    QHash<QString, EmailCode> m_emailCodes;
};

} // namespace panelsim
