#pragma once

// Turns the panel's JSON-form subscription into the configuration this program
// runs. Pure: text and values in, text out.

#include <QString>
#include <QStringList>

namespace vexil::connection {

struct BuildInputs {
    QString sourceText;
    QString selectorTag;
    bool globalMode = false;
    bool tunMode = false;
    QStringList directDomains;
    QStringList directIps;
    bool isMac = false;
    QString remoteDnsTlsName = QStringLiteral("dns.google");
};

// Raises a PlainError carrying the parser's message when the source is not JSON.
QString buildConfiguration(const BuildInputs &inputs);

} // namespace vexil::connection
