#pragma once

// A JSON-form subscription body read once and then asked about line after
// line. The line rules in connection/subscription.h take the body as text and
// parse it on every call; a check of every line of an account would parse the
// same (often large) document once per line.

#include "connection/line.h"
#include "connection/subscription.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace vexil::lines {

class ParsedSubscription {
public:
    // None unless the body is of the JSON form and parses.
    static std::shared_ptr<const ParsedSubscription> jsonForm(const QString &body);

    ParsedSubscription(const ParsedSubscription &) = delete;
    ParsedSubscription &operator=(const ParsedSubscription &) = delete;

    // The same answers as connection::selectorTag, matchLine (outbound-tag
    // matches only), lineEndpoint and hostOfLine for this body.
    QString selectorTag(const connection::Line &line) const;
    const connection::Json *matchedOutbound(const connection::Line &line) const;
    std::optional<connection::Endpoint> endpoint(const connection::Line &line) const;
    std::optional<QString> host(const connection::Line &line) const;

private:
    // A name in the three forms the name match compares.
    struct Forms {
        QString trimmed;
        QString lower;
        QString normalised;
        static Forms of(const QString &text);
        bool matches(const Forms &other) const;
    };
    struct Outbound {
        const connection::Json *object;
        QString tag;
        Forms tagForms;
        QString type; // lower-cased
        bool hasTag;  // a tag member that is not null
    };

    ParsedSubscription(connection::Json document, QString trimmedBody);
    bool anyFragmentMatches(const Forms &name) const;

    connection::Json m_document;
    QString m_body;
    QList<Outbound> m_outbounds;
    // Share URIs written inside the document still count for the selector tag;
    // their fragments are worked out on first need only.
    mutable std::optional<QList<Forms>> m_fragments;
};

} // namespace vexil::lines
