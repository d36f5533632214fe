#pragma once

#include <QStringList>

// vexil-tool build-config --subscription FILE --line-json JSON [--global] [--tun]
//     [--platform macos|windows|other] [--direct-domain D]... [--direct-ip IP]... [--engine 1.N]
int runBuildConfigCommand(const QStringList &args);
