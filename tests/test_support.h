#pragma once

// Small helpers shared by the tests: a temporary HOME and an environment built
// around it, so no test touches the real user's files.


#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace vexil::test {

inline QProcessEnvironment envWithHome(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("HOME"), home);
    return env;
}

inline QProcessEnvironment envWithoutHome()
{
    QProcessEnvironment env = envWithHome(QString());
    env.remove(QStringLiteral("HOME"));
    return env;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The arguments of `sing-box check` for a configuration the client built. The
// engine reads the local rule sets while it makes the router, so the shipped
// ones are put beside the configuration, as the supervisor leaves them, and
// that directory is the working one.
inline QStringList engineCheckArguments(const QString &configPath)
{
    const QString dir = QFileInfo(configPath).absolutePath();
    const QDir rules(qEnvironmentVariable("VEXIL_BIN_DIR") + QStringLiteral("/rules"));
    for (const QString &name : rules.entryList(QDir::Files)) {
        QFile::copy(rules.filePath(name), QDir(dir).filePath(name));
    }
    return {QStringLiteral("check"), QStringLiteral("-c"), configPath, QStringLiteral("-D"), dir};
}

} // namespace vexil::test

// QCOMPARE cannot take nlohmann values (they convert to anything); this says
// both sides when they differ.
#define COMPARE_JSON(actual, expected)                                                             \
    do {                                                                                           \
        const nlohmann::ordered_json a_ = (actual);                                                \
        const nlohmann::ordered_json e_ = (expected);                                              \
        QVERIFY2(a_ == e_, qPrintable(QStringLiteral("actual %1, expected %2")                     \
                                          .arg(QString::fromStdString(a_.dump()),                  \
                                               QString::fromStdString(e_.dump()))));               \
    } while (false)
