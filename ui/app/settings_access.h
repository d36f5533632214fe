#pragma once

#include "commands/host_commands.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace vexil::app {

using Json = nlohmann::ordered_json;

// The UI's one door to settings.json, through the host's store operations. The
// store is opened on first use; a failed open is not remembered, so the next
// access tries again.
class SettingsAccess {
public:
    explicit SettingsAccess(commands::HostCommands &host) : m_host(host) {}

    // These raise a PlainError when the host store cannot be used.
    QCoro::Task<std::optional<Json>> get(std::string key);
    QCoro::Task<> set(std::string key, Json value);
    QCoro::Task<> save();
    QCoro::Task<> clear();

    // The endpoint keys: stored text, or empty when absent or unreadable.
    QCoro::Task<QString> readText(std::string key);
    // Sets and saves; false when the store could not take it.
    QCoro::Task<bool> writeText(std::string key, QString value);

private:
    QCoro::Task<quint64> handle();
    QCoro::Task<Json> call(QString command, Json args);
    // A store operation on the opened store: the handle goes in front of the arguments.
    QCoro::Task<Json> storeCall(QString command, Json args);

    commands::HostCommands &m_host;
    std::optional<quint64> m_handle;
};

} // namespace vexil::app
