#pragma once

#include <QStringList>

// vexil-tool connect [--line NAME] [--global] [--tun] [--auth A --token T] [--base-url URL] [--endpoint-docs URLS]
int runConnectCommand(const QStringList &args);
