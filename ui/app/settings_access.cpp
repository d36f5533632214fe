#include "settings_access.h"

#include "panel/panel_errors.h"

namespace vexil::app {

QCoro::Task<Json> SettingsAccess::call(QString command, Json args)
{
    auto task = m_host.invoke(command, std::move(args));
    const commands::CommandReply reply = co_await task;
    if (!reply.ok) {
        throw panel::PlainError(reply.error);
    }
    co_return reply.value;
}

QCoro::Task<quint64> SettingsAccess::handle()
{
    if (!m_handle) {
        Json args = {{"path", "settings.json"}};
        auto task = call(QStringLiteral("store_load"), std::move(args));
        const Json rid = co_await task;
        m_handle = rid.get<quint64>();
    }
    co_return *m_handle;
}

QCoro::Task<std::optional<Json>> SettingsAccess::get(std::string key)
{
    auto opening = handle();
    const quint64 rid = co_await opening;
    Json args = {{"rid", rid}, {"key", key}};
    auto task = call(QStringLiteral("store_get"), std::move(args));
    const Json answer = co_await task;
    if (!answer.value("exists", false)) {
        co_return std::nullopt;
    }
    co_return answer.at("value");
}

QCoro::Task<> SettingsAccess::set(std::string key, Json value)
{
    auto opening = handle();
    const quint64 rid = co_await opening;
    Json args = {{"rid", rid}, {"key", key}, {"value", std::move(value)}};
    auto task = call(QStringLiteral("store_set"), std::move(args));
    co_await task;
}

QCoro::Task<> SettingsAccess::save()
{
    auto opening = handle();
    const quint64 rid = co_await opening;
    Json args = {{"rid", rid}};
    auto task = call(QStringLiteral("store_save"), std::move(args));
    co_await task;
}

QCoro::Task<> SettingsAccess::clear()
{
    auto opening = handle();
    const quint64 rid = co_await opening;
    Json args = {{"rid", rid}};
    auto task = call(QStringLiteral("store_clear"), std::move(args));
    co_await task;
}

QCoro::Task<QString> SettingsAccess::readText(std::string key)
{
    try {
        auto task = get(std::move(key));
        const std::optional<Json> value = co_await task;
        if (value && value->is_string()) {
            co_return QString::fromStdString(value->get<std::string>());
        }
    } catch (const panel::PlainError &) {
        // An unusable store reads as "nothing cached".
    }
    co_return QString();
}

QCoro::Task<bool> SettingsAccess::writeText(std::string key, QString value)
{
    try {
        auto setting = set(std::move(key), value.toStdString());
        co_await setting;
        auto saving = save();
        co_await saving;
        co_return true;
    } catch (const panel::PlainError &) {
        co_return false;
    }
}

} // namespace vexil::app
