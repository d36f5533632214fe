#pragma once

// A subscription body read once and then asked about line after line: a
// check of every line of an account, or a connect that needs the selector tag
// and then builds from the same document, would otherwise parse the same
// (often large) body again for each question. A body of share links is read
// into the document of our own that is written around their outbounds.

#include "connection/line.h"
#include "connection/subscription.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vexil::connection {

class ParsedSubscription {
public:
    // None unless the body parses (JSON form) or holds a usable share link.
    static std::shared_ptr<const ParsedSubscription> read(const QString &body);
    // A PlainError when the body does neither, with the parser's message for
    // a JSON-form body.
    static std::unique_ptr<ParsedSubscription> parse(const QString &body);
    // A body that is not of the JSON form, read as share links even when none
    // of them is usable: it still says why a line's own link was left out.
    static std::unique_ptr<ParsedSubscription> ofShareLinks(const QString &body);

    // The document is ours, written around the body's share links.
    bool fromShareLinks() const { return m_fromShareLinks; }
    // Why each share link that gave no outbound was left out.
    const QStringList &skippedLinks() const { return m_skippedLinks; }
    // Why the link that names the line was left out; none when no left-out link names it.
    std::optional<QString> skippedReason(const Line &line) const;
    // False only for a body of share links in which no link names the line:
    // the panel left it out (V2Board writes none for hysteria), so no outbound
    // or reason for it can ever come from this body.
    bool carries(const Line &line) const;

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
    bool m_fromShareLinks = false;
    QStringList m_skippedLinks;
    QStringList m_skippedNames;
    QList<Outbound> m_outbounds;
    // Share URIs inside the document still count; worked out on first need only.
    mutable std::optional<QList<Uri>> m_uris;
};

// Index of the candidate that names the line best, -1 when none does: the
// first written exactly as the name (with or without a "[protocol]" head),
// else the first equal to it by the name rules, else the first that merely
// contains it or is contained in it.
// Candidates give name() and tagForms().
template <typename List>
qsizetype bestNameMatch(const List &candidates, const QString &lineName)
{
    const QString name = lineName.trimmed();
    if (name.isEmpty()) {
        return -1;
    }
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (candidates.at(i).name().trimmed() == name) {
            return i;
        }
    }
    // Then exactly the name once Xboard's "[vless]" head is gone from both.
    const QString bare = withoutProtocolTag(name).trimmed();
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (withoutProtocolTag(candidates.at(i).name()).trimmed() == bare) {
            return i;
        }
    }
    const ParsedSubscription::Forms wanted = ParsedSubscription::Forms::of(name);
    qsizetype overlapping = -1;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const ParsedSubscription::Forms &forms = candidates.at(i).tagForms();
        if (forms.equals(wanted)) {
            return i;
        }
        if (overlapping < 0 && forms.overlaps(wanted)) {
            overlapping = i;
        }
    }
    return overlapping;
}

} // namespace vexil::connection
