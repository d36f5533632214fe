#pragma once

// A JSON-form subscription body read once and then asked about line after
// line: a check of every line of an account, or a connect that needs the
// selector tag and then builds from the same document, would otherwise parse
// the same (often large) body again for each question.

#include "connection/line.h"
#include "connection/subscription.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace vexil::connection {

class ParsedSubscription {
public:
    // None unless the body is of the JSON form and parses.
    static std::shared_ptr<const ParsedSubscription> jsonForm(const QString &body);
    // The body must be of the JSON form; a parse failure raises a PlainError
    // with the parser's message.
    static std::unique_ptr<ParsedSubscription> parse(const QString &body);

    ParsedSubscription(const ParsedSubscription &) = delete;
    ParsedSubscription &operator=(const ParsedSubscription &) = delete;

    // The outbound whose tag names the line: one whose tag equals the name
    // (as the name rules compare) wins over one that merely contains it, so
    // "HK 01" never stands in for "HK 010".
    const Json *matchedOutbound(const Line &line) const;
    // The fragment of the first share URI written inside the document that
    // names the line, by the same rule.
    std::optional<QString> matchedFragment(const Line &line) const;
    std::optional<QString> matchedShareUri(const Line &line) const;

    QString selectorTag(const Line &line) const;
    std::optional<Endpoint> endpoint(const Line &line) const;
    std::optional<QString> host(const Line &line) const;

    const Json &document() const { return m_document; }
    // Hands the document on (to the builder); this object answers nothing after it.
    Json takeDocument();

    // A name in the three forms the name rules compare.
    struct Forms {
        QString trimmed;
        QString normalised;
        static Forms of(const QString &text);
        bool equals(const Forms &other) const;
        bool overlaps(const Forms &other) const;
    };

private:
    struct Outbound {
        const Json *object;
        QString tag;
        QString type; // lower-cased
        bool hasTag;  // a tag member that is not null
        // Worked out on first need: a tag written exactly as the line is named
        // is found without them, and a large subscription has thousands of tags.
        mutable std::optional<Forms> forms;
        const Forms &tagForms() const;
        const QString &name() const { return tag; }
    };
    struct Uri {
        QString text;
        QString fragmentText;
        mutable std::optional<Forms> forms;
        const Forms &tagForms() const;
        const QString &name() const { return fragmentText; }
    };

    ParsedSubscription(Json document, QString body);
    const Uri *matchedUri(const Line &line) const;

    Json m_document;
    QString m_body;
    QList<Outbound> m_outbounds;
    // Share URIs inside the document still count; worked out on first need only.
    mutable std::optional<QList<Uri>> m_uris;
};

} // namespace vexil::connection
