#pragma once

// The UI root of the program against the demo panel, one account signed in:
// for view models made by code.

#include "app/blocking_wait.h"
#include "app/ui_root.h"
#include "support/real_host.h"

#include <memory>

namespace vexil::test {

struct SignedInUi {
    RealHost panel;
    std::unique_ptr<app::UiRoot> ui;

    // False when the panel did not come up or the sign-in failed.
    bool start(const QString &email = QStringLiteral("demo@example.com"),
               const QString &password = QStringLiteral("demo-password"), const QStringList &simArguments = {})
    {
        if (!panel.start(simArguments)) {
            return false;
        }
        ui = std::make_unique<app::UiRoot>(*panel.host, panel.uiConfig());
        if (!app::blockingWait(ui->endpoints().refreshEndpoints())) {
            return false;
        }
        app::blockingWait(ui->session().login(ui->panel(), email, password));
        ui->router().navigate(QStringLiteral("/"), {}, true);
        return !ui->session().authData().isEmpty();
    }

    // A control call to the panel (or a page it serves) with a JSON body; its
    // JSON answer, or null.
    nlohmann::json sim(const QString &method, const QString &path, const nlohmann::json &body = nullptr) const
    {
        const auto answer =
            panel.simCall(method, path, body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()));
        if (!answer || answer->body.isEmpty()) {
            return nullptr;
        }
        return nlohmann::json::parse(answer->body.toStdString(), nullptr, false);
    }

    ~SignedInUi() { ui.reset(); } // before the panel and the host it talks to
};

} // namespace vexil::test
