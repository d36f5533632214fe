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
    Json document;            // null when no link gives an outbound
    QStringList skipped;      // why each link that gave no outbound was left out
    QStringList skippedNames; // and the line it names, in the same order
};

// None when the body is of the JSON form.
std::optional<ShareLinkDocument> shareLinkDocument(const QString &body);

} // namespace vexil::connection
