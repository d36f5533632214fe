#pragma once

#include "platform/system_tools.h"
#include "sysproxy/desktop_settings.h"
#include "sysproxy/proxy_backend.h"

#include <memory>
#include <vector>

namespace vexil::sysproxy {

// Which desktops a session names in XDG_CURRENT_DESKTOP (a colon-separated
// list such as "ubuntu:GNOME"). GNOME's schema is read by GNOME itself and by
// Unity, Cinnamon and Pantheon; Budgie names GNOME beside itself.
struct NamedDesktops {
    bool gnome = false;
    bool kde = false;

    bool any() const { return gnome || kde; }
};
NamedDesktops namedDesktops(const QString &xdgCurrentDesktop);

// Linux: the proxy settings of the GNOME and KDE desktops. Once the session
// names either desktop, both are set wherever their tools are present, since
// programs of the one desktop run on the other too.
class DesktopBackend : public ProxyBackend {
public:
    DesktopBackend(const platform::SystemTools &tools, const QString &xdgCurrentDesktop);
    ~DesktopBackend() override;

    QString unavailableReason() const override;
    Result<QStringList> targets(int limitMs) const override;
    Status nothingToChange() const override;
    Result<bool> record(const QStringList &desktops, const ProxyAddress &ours, ProxyJournal &journal,
                        int limitMs) const override;
    bool apply(const QStringList &desktops, const ProxyAddress &ours, const std::atomic<bool> &closing,
               FailureLog &failures) const override;
    QList<Drift> drifted(const QStringList &desktops, const ProxyAddress &ours, const ProxyJournal &journal, int limitMs,
                         FailureLog &failures) const override;
    void restore(const QStringList &desktops, const ProxyJournal &journal, const Finished &finished, int limitMs,
                 FailureLog &failures) const override;

private:
    const DesktopSettings *settings(const QString &desktop) const;

    QString m_xdgCurrentDesktop;
    NamedDesktops m_named;
    // Every desktop whose tools are present, found or not in the session: a
    // journal from another session may still name it.
    std::vector<std::unique_ptr<DesktopSettings>> m_present;
};

} // namespace vexil::sysproxy
