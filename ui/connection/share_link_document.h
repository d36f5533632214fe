#pragma once

// A body of share links has no engine document of its own. We write one around
// the links' outbounds, shaped as the newer panels' JSON subscriptions are, so
// that line matching, line checks and the configuration builder treat both
// forms alike.

#include "connection/subscription.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vexil::connection {

struct ShareLinkDocument {
    Json document;
    QStringList skipped; // why each link that gave no outbound was left out
};

// None when the body is of the JSON form or holds no link that gives an outbound.
std::optional<ShareLinkDocument> shareLinkDocument(const QString &body);

} // namespace vexil::connection
