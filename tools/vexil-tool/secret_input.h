#pragma once

// Secrets (authorization values, client tokens, passwords) never come as
// arguments: every user of the machine can read every process's arguments.
// Each has a variable, VEXIL_ and its option's name (VEXIL_AUTH, VEXIL_TOKEN,
// VEXIL_PASSWORD, VEXIL_OLD_PASSWORD, VEXIL_NEW_PASSWORD); one whose variable
// is unset is a line of standard input, in that order.

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace vexil::tool {

// The secrets by option name, in the order standard input gives them.
const QStringList &secretNames();

bool isSecretOption(const QString &name);

QString secretVariable(const QString &name);

// What the tool says when a secret comes as an argument (exit status 2);
// stdinWay tells how the command takes it on standard input.
QString secretOptionRefusal(const QString &name, const QString &stdinWay);

// The secret from its variable, or else the next line of standard input.
// The variable is cleared once read: the engine and the system tools the tool
// starts have no business with the account.
QString readSecret(const QString &name, QTextStream &input);

} // namespace vexil::tool
