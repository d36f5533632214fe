#pragma once

// Turns the panel's JSON-form subscription into the configuration this program
// runs. Pure: text and values in, text out.

#include "connection/subscription.h"

#include <QString>
#include <QStringList>

#include <string>

namespace vexil::connection {

// The one origin the controller lets in; a browser's Origin is always a
// scheme and host, or "null", so it never matches.
inline constexpr const char *kNoBrowserOrigin = "vexil-no-browser-origin";

struct BuildInputs {
    QString sourceText;
    QString selectorTag;
    bool globalMode = false;
    bool tunMode = false;
    QStringList directDomains;
    QStringList directIps;
    bool isMac = false;
    QString remoteDnsTlsName = QStringLiteral("dns.google");
    // The controller's secret for this configuration (see newControllerSecret);
    // a build without one is refused rather than leave the controller open.
    QString controllerSecret;
};

// Raises a PlainError carrying the parser's message when the source is not JSON
// (comments and trailing commas are JSON here, as they are to the engine).
QString buildConfiguration(const BuildInputs &inputs);
// The same from a document already parsed (sourceText is not read).
QString buildConfiguration(Json document, const BuildInputs &inputs);
// The same as UTF-8, for callers that hand the text on as bytes (a large
// configuration would otherwise go through UTF-16 and back).
std::string buildConfigurationUtf8(Json document, const BuildInputs &inputs);

} // namespace vexil::connection
