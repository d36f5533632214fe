#pragma once

// Older board panels answer the subscription request with base64 of share
// links, one per line, instead of an engine document. These turn such a body
// into engine outbounds. Pure text in, JSON out: nothing here touches the
// network, the disk or the engine.

#include "connection/subscription.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vexil::connection {

// The links of a body: base64 (either alphabet, padded or not, wrapped or not)
// is decoded first; a body that is already lines of links is taken as it is.
// Blank lines and lines that hold no link are dropped.
QStringList shareLinksOfBody(const QString &body);

// Exactly one of the two is set. `skipped` names the scheme and the fault but
// never the credentials, so it can go into a log or a toast as it is.
struct ShareLinkResult {
    std::optional<Json> outbound;
    QString skipped;
};
ShareLinkResult outboundOfShareLink(const QString &link);

// The name the link's outbound is tagged with: the decoded fragment, a vmess
// body's "ps", or "server:port" when the link names nothing.
QString shareLinkName(const QString &link);

struct ShareLinkOutbounds {
    QList<Json> outbounds; // tags unique: a repeated name gets " 2", " 3"...
    QStringList skipped;
    QStringList skippedNames; // the line each left-out link names, in the same order
};
ShareLinkOutbounds outboundsOfBody(const QString &body);

} // namespace vexil::connection
