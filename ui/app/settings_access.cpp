/*
 * Turns the host's store commands into reads and writes on settings.json. An operation passes
 * through storeCall, which obtains the handle and adds it to the arguments, and then through call,
 * which turns a refused reply into a PlainError. The basic operations let that error reach the
 * caller, while readText and writeText absorb it into empty text or false. A set is not followed
 * by a save unless the caller asks for one or uses writeText.
 */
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
        // Assigned only after the open succeeded, so a throw above leaves m_handle empty for the
        // next attempt.
        m_handle = rid.get<quint64>();
    }
    co_return *m_handle;
}

QCoro::Task<Json> SettingsAccess::storeCall(QString command, Json args)
{
    auto opening = handle();
    const quint64 rid = co_await opening;
    Json withHandle = {{"rid", rid}};
    // With handle 7 and the argument {"key": "k"} this gives {"rid": 7, "key": "k"}. An argument
    // itself named "rid" would replace the handle.
    for (auto &item : args.items()) {
        withHandle[item.key()] = std::move(item.value());
    }
    auto task = call(command, std::move(withHandle));
    co_return co_await task;
}

QCoro::Task<std::optional<Json>> SettingsAccess::get(std::string key)
{
    auto task = storeCall(QStringLiteral("store_get"), Json{{"key", key}});
    const Json answer = co_await task;
    // An answer that lacks "exists" counts as an absent key.
    if (!answer.value("exists", false)) {
        co_return std::nullopt;
    }
    co_return answer.at("value");
}

QCoro::Task<> SettingsAccess::set(std::string key, Json value)
{
    Json args = Json::object();
    args["key"] = key;
    args["value"] = std::move(value);
    auto task = storeCall(QStringLiteral("store_set"), std::move(args));
    co_await task;
}

QCoro::Task<> SettingsAccess::save()
{
    auto task = storeCall(QStringLiteral("store_save"), Json::object());
    co_await task;
}

QCoro::Task<> SettingsAccess::clear()
{
    auto task = storeCall(QStringLiteral("store_clear"), Json::object());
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
        // Covers a refused save too, in which case the set before it had already gone through.
        co_return false;
    }
}

} // namespace vexil::app
