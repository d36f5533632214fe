/*
 * Registers the handlers for commands the host process answers itself. The store commands work
 * through handles: store_load opens a store by path and returns a number, which the later calls
 * pass back as "rid" to reach the same store. Handlers read their arguments with at() and get()
 * and make no type checks of their own, because HostCommands::invoke() has already checked them
 * against the command table.
 */
#include "core_commands.h"

#include "install/install_id.h"

#include <QUrl>

namespace vexil::commands {

namespace {

CommandReply fromStatus(const Status &status)
{
    return status ? CommandReply::success() : CommandReply::failure(status.error());
}

settings::SettingsStore *storeFor(settings::SettingsRegistry *registry, const Json &args)
{
    // at() and get() throw on a missing or mistyped value; the table's U64 entry for "rid" rules
    // that out. Callers must test the result for null, which they answer with kNoStore.
    return registry->store(args.at("rid").get<quint64>());
}

const QString kNoStore = QStringLiteral("settings store handle not found");

} // namespace

void registerCoreCommands(HostCommands &commands, CoreCommandDeps deps)
{
    commands.setHandler(QStringLiteral("read_install_id"), immediate([paths = deps.paths](const Json &) {
        const auto id = install::readInstallId(paths);
        // A missing identifier is a successful reply holding null, not a failure.
        return CommandReply::success(id ? Json(id->toStdString()) : Json(nullptr));
    }));

    // Elevation is asked for per connection on macOS, so there is nothing to relaunch.
    commands.setHandler(QStringLiteral("relaunch_as_admin"), immediate([](const Json &) {
        return CommandReply::failure(QStringLiteral("relaunch_as_admin 仅 Windows 可用"));
    }));
    commands.setHandler(QStringLiteral("is_elevated"),
                        immediate([](const Json &) { return CommandReply::success(true); }));

    // The store handlers capture this raw pointer and use it without a null test, so the registry
    // must be set and must outlive them.
    settings::SettingsRegistry *registry = deps.settings;
    commands.setHandler(QStringLiteral("store_load"), immediate([registry](const Json &args) {
        const auto handle = registry->open(QString::fromStdString(args.at("path").get<std::string>()));
        return handle ? CommandReply::success(*handle) : CommandReply::failure(handle.error());
    }));
    commands.setHandler(QStringLiteral("store_get"), immediate([registry](const Json &args) {
        auto *store = storeFor(registry, args);
        if (!store) {
            return CommandReply::failure(kNoStore);
        }
        const auto value = store->get(args.at("key").get<std::string>());
        Json reply = Json::object();
        // Two fields keep a stored null apart from a missing key: the first gives exists true with
        // value null, the second exists false with value null.
        reply["exists"] = value.has_value();
        reply["value"] = value.value_or(nullptr);
        return CommandReply::success(std::move(reply));
    }));
    commands.setHandler(QStringLiteral("store_set"), immediate([registry](const Json &args) {
        auto *store = storeFor(registry, args);
        if (!store) {
            return CommandReply::failure(kNoStore);
        }
        store->set(args.at("key").get<std::string>(), args.at("value"));
        return CommandReply::success();
    }));
    commands.setHandler(QStringLiteral("store_save"), immediate([registry](const Json &args) {
        auto *store = storeFor(registry, args);
        return store ? fromStatus(store->save()) : CommandReply::failure(kNoStore);
    }));
    commands.setHandler(QStringLiteral("store_clear"), immediate([registry](const Json &args) {
        auto *store = storeFor(registry, args);
        if (!store) {
            return CommandReply::failure(kNoStore);
        }
        store->clear();
        return CommandReply::success();
    }));

    // Links come from panel answers, so only web pages are handed on: a file: or
    // custom-scheme link would otherwise open local files or other programs.
    commands.setHandler(QStringLiteral("open_url"), immediate([open = deps.openUrl](const Json &args) {
        // Trimmed first, because strict parsing would refuse a link with blanks around it.
        const QString text = QString::fromStdString(args.at("url").get<std::string>()).trimmed();
        const QUrl url(text, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty()
            || (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https"))) {
            return CommandReply::failure(QStringLiteral("open_url: only http and https links can be opened"));
        }
        // openUrl must be set, as calling an empty std::function throws. A false result becomes a
        // failure reply so the caller learns that nothing opened.
        if (!open(url)) {
            return CommandReply::failure(QStringLiteral("open_url: no program could open the link"));
        }
        return CommandReply::success();
    }));
}

} // namespace vexil::commands
