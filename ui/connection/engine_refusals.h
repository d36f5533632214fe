#pragma once

// What the engine refuses in a subscription's outbounds, per release, and the
// repairs that keep the rest of a subscription running: the engine stops the
// whole configuration for one outbound it cannot make, so an outbound that
// cannot run is left out (with the reason, by tag) and one whose fault has a
// single meaning is put right.

#include "connection/subscription.h"

#include <QList>
#include <QString>

namespace vexil::connection {

struct LeftOutOutbound {
    QString tag;
    QString reason; // for the user: why the engine cannot run it
};

struct OutboundRepairs {
    QList<LeftOutOutbound> leftOut;
    QStringList repaired; // "tag: what was changed", for the log
    // The reason the outbound tagged `tag` was left out, or an empty text.
    QString reasonFor(const QString &tag) const;
};

// Gives every repeated outbound tag a number (" 2", " 3", ...); the first
// keeps its tag. What was renamed, for the log.
QStringList uniqueOutboundTags(Json &document);

// The newest engine release this table knows. A newer one is written for as
// this one: a minor release removes only what it announced a release before,
// and the builder writes none of what is announced.
constexpr int kNewestKnownEngineMinor = 14;

// Repairs or leaves out the top-level outbounds of a subscription for engine
// release 1.`minor` (12 to kNewestKnownEngineMinor; newer ones get the newest
// table), removing a left-out tag from every group and every outbound whose
// detour leads to it.
OutboundRepairs repairOutbounds(Json &document, int minor);

} // namespace vexil::connection
