#pragma once

// The request checks of a Laravel board panel: how it reads the input of a
// call (query and body, by Content-Type), its form-request rules in Laravel's
// notation ("required|integer|min:1"), and its answers when a call fails them
// (422 with "message" and "errors") or names no route (404 / 405).

#include "http.h"
#include "panel_state.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace panelsim {

struct FieldRule {
    const char *field;
    const char *rules;                           // Laravel's notation, rules separated by "|"
    QList<QPair<const char *, QString>> messages; // by rule name ("required", "min", ...)
};

// Laravel's input: the query, then the body over it. A JSON body (by its
// Content-Type) gives its members; one that is no object gives none of the
// named fields (an array's items become "0", "1", ...); a form body gives
// its pairs; any other body gives nothing. Strings are trimmed and empty ones
// become null, as the panels' middleware does.
Json laravelInput(const HttpRequest &request);

// The 422 answer for the first fields that fail their rules, or nothing.
std::optional<HttpResponse> validate(const Json &input, const QList<FieldRule> &rules);

// What Laravel answers for a path it has no route for, and for a known path
// asked with another method: JSON for a client that asks for it, a page otherwise.
HttpResponse routeNotFound(const HttpRequest &request);
HttpResponse methodNotAllowed(const HttpRequest &request, const QByteArray &allowed);

} // namespace panelsim
