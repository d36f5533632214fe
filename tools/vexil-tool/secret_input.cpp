/*
 * Maps a secret's option name to its environment variable, refuses such options as arguments, and
 * reads each value from that variable or the next input line, so callers must ask in secretNames()
 * order.
 */
#include "secret_input.h"

#include <QtGlobal>

namespace vexil::tool {

const QStringList &secretNames()
{
    static const QStringList names = {QStringLiteral("auth"), QStringLiteral("token"), QStringLiteral("password"),
                                      QStringLiteral("old-password"), QStringLiteral("new-password")};
    return names;
}

bool isSecretOption(const QString &name)
{
    // Broader than the names in use, so a secret added later is refused too.
    return secretNames().contains(name) || name.contains(QLatin1StringView("password"))
        || name.contains(QLatin1StringView("secret")) || name.contains(QLatin1StringView("token"));
}

QString secretVariable(const QString &name)
{
    return QStringLiteral("VEXIL_") + name.toUpper().replace(u'-', u'_');
}

QString secretOptionRefusal(const QString &name, const QString &stdinWay)
{
    return QStringLiteral("--%1 is not taken on the command line, where process listings show it: pass it in %2 "
                          "(or %3)")
        .arg(name, secretVariable(name), stdinWay);
}

QString readSecret(const QString &name, QTextStream &input)
{
    const QByteArray variable = secretVariable(name).toLatin1();
    // A variable that is set but empty still counts: its empty value is returned and no input line
    // is consumed.
    if (qEnvironmentVariableIsSet(variable.constData())) {
        const QString value = qEnvironmentVariable(variable.constData());
        qunsetenv(variable.constData());
        return value;
    }
    // At the end of the input this gives a null string, not an error.
    return input.readLine();
}

} // namespace vexil::tool
