#pragma once

#include "commands/host_commands.h"
#include "platform/platform.h"
#include "settings/settings_store.h"

#include <functional>

namespace vexil::commands {

struct CoreCommandDeps {
    platform::Paths paths;
    settings::SettingsRegistry *settings = nullptr;
    // Hands a link to the system browser; injected so tests can watch it.
    std::function<bool(const QUrl &)> openUrl;
};

// Commands that belong to the host process itself: the install identifier,
// the two elevation answers, the settings store and the URL opener.
void registerCoreCommands(HostCommands &commands, CoreCommandDeps deps);

} // namespace vexil::commands
