#pragma once

#include <QStringList>

// vexil-tool connect [--line NAME] [--global] [--tun] [--auth A --token T] [--base-url URL]
//     [--endpoint-docs URLS] [--platform macos|windows|other] [--system-tools DIR]
int runConnectCommand(const QStringList &args);

// vexil-tool repair-network [--platform macos|windows|other] [--system-tools DIR]
// Puts back what an unclean end left changed, as the program's start does.
int runRepairNetworkCommand(const QStringList &args);
