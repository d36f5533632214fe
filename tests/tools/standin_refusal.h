#pragma once

// One configuration through `check` and `run` of the engine stand-in (or a
// real engine), with standard error compared whole, so a changed word in the
// engine's chain shows. Shared by the tables of refusals.

#include "standin_process.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace standin_test {

// When the engine refuses: with the same text from `check` and `run` (the
// decoder, deprecation notes), while making the service, at start, or not at
// all (a warning under the older release).
enum Stage { Both, Create, Start, Warn };

inline QByteArray deprecated(const char *description, const char *since, const char *removal, const char *env,
                             const char *link, const char *page = "migration")
{
    return QByteArray("ERROR[0000] ") + description + " is deprecated in sing-box " + since
           + " and will be removed in sing-box " + removal + ", checkout documentation for migration: "
           + "https://sing-box.sagernet.org/" + page + "/#" + link
           + "\nFATAL[0000] to continuing using this feature, set environment variable ENABLE_DEPRECATED_" + env
           + "=true\n";
}

inline QByteArray warned(const QByteArray &fatal)
{
    // The same note, one release earlier: a warning and nothing else.
    QByteArray line = fatal.left(fatal.indexOf('\n') + 1);
    return line.replace("ERROR[0000]", "WARN[0000]");
}

inline bool playsRelease(const QString &version)
{
    return isStandin() || version == QLatin1String("1.13");
}

// Files a configuration names, written into the work directory first.
using Prepare = std::function<void(const QString &workDir)>;

// `expected` is standard error; %C stands for the configuration's path and
// %W for the work directory both commands are given.
// Sets `engine` up for the release and runs `check` on the configuration in
// the engine's own directories; a file that cannot be written gives exit code -1.
inline Finished checkIn(Engine &engine, const QString &version, const QByteArray &config,
                        const QProcessEnvironment &extra, const Prepare &prepare)
{
    engine.environment = environmentFor(version);
    engine.environment.insert(extra);
    if (prepare) {
        prepare(engine.workDir);
    }
    const QString path = engine.dir.filePath(QStringLiteral("config.json"));
    if (!vexil::test::writeFile(path, config)) {
        return {};
    }
    return runEngine({QStringLiteral("check"), QStringLiteral("-c"), path, QStringLiteral("-D"), engine.workDir},
                     engine.environment);
}

inline void expectRefusal(const QString &version, int stage, const QByteArray &config, QByteArray expected,
                          const QProcessEnvironment &extra = {}, const Prepare &prepare = {})
{
    Engine engine;
    const Finished check = checkIn(engine, version, config, extra, prepare);
    expected.replace("%C", engine.dir.filePath(QStringLiteral("config.json")).toUtf8())
        .replace("%W", engine.workDir.toUtf8());
    const QByteArray checkExpected = stage == Start    ? QByteArray()
                                     : stage == Create ? "FATAL[0000] " + expected + '\n'
                                                       : expected;
    QVERIFY2(check.err == checkExpected, check.err.constData());
    QCOMPARE(check.exitCode, stage == Start || stage == Warn ? 0 : 1);
    if (stage == Warn) {
        return;
    }

    QVERIFY2(!engine.start(config), engine.describe().constData());
    QVERIFY(engine.waitForExit());
    QCOMPARE(engine.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(engine.process.exitCode(), 1);
    const QByteArray runExpected = stage == Start    ? "FATAL[0000] " + expected + '\n'
                                   : stage == Create ? "FATAL[0000] create service: " + expected + '\n'
                                                     : expected;
    // A start may have logged a few records before it failed; the refusal is the last line.
    const QByteArray err = engine.err();
    QVERIFY2(stage == Start ? err.endsWith(runExpected) && err.count("FATAL") == 1 : err == runExpected,
             engine.describe().constData());
}

// `check` passes with no FATAL line, and `run` starts.
inline void expectAccepted(const QString &version, const QByteArray &config, const Prepare &prepare = {},
                           const QProcessEnvironment &extra = {})
{
    Engine engine;
    const Finished check = checkIn(engine, version, config, extra, prepare);
    QVERIFY2(check.exitCode == 0 && !check.err.contains("FATAL"), check.err.constData());
    QVERIFY2(engine.start(config), engine.describe().constData());
}

// The body of a test function over rows of version, stage, config and expected.
inline void refusalRow()
{
    QFETCH(QString, version);
    QFETCH(int, stage);
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, expected);
    if (!playsRelease(version)) {
        QSKIP("a real engine plays only its own release");
    }
    expectRefusal(version, stage, config, expected);
}

} // namespace standin_test
