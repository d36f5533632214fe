/*
 * Decides where the engine and the rule sets are from the executable's folder. programLayout()
 * tries the shapes in order: a bundle, recognised from the path text alone; then an installed
 * prefix, which also needs a folder of ours on disk; otherwise the program's own folder serves for
 * both. The first two tests hand back the base folder that the result's paths are built on.
 */
#include "program_layout.h"

#include <vexil/layout.h>

#include <QDir>
#include <QFileInfo>

namespace vexil::platform {

namespace {

QString under(const QString &base, const QString &relative)
{
    return QDir::cleanPath(QDir(base).absoluteFilePath(relative));
}

// bin/ with the program's own lib/ or share/ folder beside it: an installed
// prefix. The build tree has bin/ too, but nothing of ours beside it.
bool isInstalledPrefix(const QString &exeDir, QString *prefix)
{
    const QString dir = QDir::cleanPath(exeDir);
    // The leading slash ties the match to a whole folder name, so a folder whose name merely ends
    // the same way does not pass.
    const QString bin = u'/' + build::kInstallBinDir;
    if (!dir.endsWith(bin)) {
        return false;
    }
    *prefix = dir.left(dir.size() - bin.size());
    return QFileInfo(under(*prefix, build::kInstallEngineDir)).isDir()
        || QFileInfo(under(*prefix, build::kInstallResourceDir)).isDir();
}

bool isBundle(const QString &exeDir, QString *contents)
{
    const QString dir = QDir::cleanPath(exeDir);
    const QString tail = QStringLiteral("/Contents/") + build::kBundleEngineDir;
    if (!dir.endsWith(tail)) {
        return false;
    }
    *contents = dir.left(dir.size() - tail.size()) + QStringLiteral("/Contents");
    return true;
}

} // namespace

QString ProgramLayout::enginePath() const
{
    return QDir(engineDir).filePath(build::kEngineName);
}

QString ProgramLayout::rulesDir() const
{
    return QDir(resourceDir).filePath(build::kRulesSubdir);
}

ProgramLayout programLayout(const QString &executableDir, const QString &systemEngineDir)
{
    const QString exeDir = QDir::cleanPath(QDir(executableDir).absolutePath());
    QString base;
    if (isBundle(exeDir, &base)) {
        return {ProgramLayout::Kind::MacBundle, under(base, build::kBundleEngineDir),
                under(base, build::kBundleResourceDir)};
    }
    if (isInstalledPrefix(exeDir, &base)) {
        ProgramLayout installed{ProgramLayout::Kind::Installed, under(base, build::kInstallEngineDir),
                                under(base, build::kInstallResourceDir)};
        // The system's engine is taken when ours is missing and the other file exists. When both
        // are missing our path stays, so enginePath() still names the place inside the prefix.
        // resourceDir is the same either way.
        if (!QFileInfo(installed.enginePath()).isFile() && !systemEngineDir.isEmpty()
            && QFileInfo(QDir(systemEngineDir).filePath(build::kEngineName)).isFile()) {
            installed.engineDir = QDir::cleanPath(systemEngineDir);
        }
        return installed;
    }
    return {ProgramLayout::Kind::BesideProgram, exeDir, exeDir};
}

} // namespace vexil::platform
