#pragma once

#include <QStringList>

// vexil-tool panel CALL [--ARG VALUE]... [--base-url URL] [--endpoint-docs URLS]
int runPanelCommand(const QStringList &args);
