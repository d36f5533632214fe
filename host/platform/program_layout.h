#pragma once

#include <vexil/layout.h>

#include <QString>

namespace vexil::platform {

// Where the engine and the rule sets are, found from the folder the program's
// executable is in. The shape of the folders decides, not the system the build
// is for: a macOS build run from its build tree and a Linux build unpacked from
// its package must both find their files.
struct ProgramLayout {
    enum class Kind { BesideProgram, Installed, MacBundle };

    Kind kind = Kind::BesideProgram;
    QString engineDir;   // holds the engine executable
    QString resourceDir; // holds the rule-set folder

    QString enginePath() const;
    QString rulesDir() const;
};

// An installed program whose package ships no engine uses the one the
// system's own sing-box package installs (`systemEngineDir`, /usr/bin unless
// a test says otherwise); an engine of its own always comes first.
ProgramLayout programLayout(const QString &executableDir, const QString &systemEngineDir = build::kSystemEngineDir);

} // namespace vexil::platform
