#pragma once

// The body of the client subscription: the user's lines as a complete
// sing-box configuration, or as share URIs, in the forms panels hand out.

#include "demo_data.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace panelsim {

struct SubscriptionLine {
    Json server;  // the panel's line record
    QString host; // where the line's listener is
    quint16 port = 0;
};

// Forms: "json" (current engine schema), "legacy" (the older schema:
// untyped DNS servers, block and dns outbounds, inbound sniff fields, outbound
// domain_strategy), "uri" (share URIs, one a line), "uri-base64" (the same,
// base64-encoded, as panels send to generic clients), "empty".
QStringList subscriptionForms();
QByteArray subscriptionBody(const QString &form, const Json &user, const QList<SubscriptionLine> &lines,
                            const QString &probeUrl);

// The outbound tag of a line: its name with the country's flag in front,
// unless the name already starts with it.
QString outboundTag(const Json &server);

} // namespace panelsim
