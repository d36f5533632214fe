#pragma once

#include "platform/result.h"
#include "platform/system_tools.h"
#include "sysproxy/proxy_backend.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace vexil::sysproxy {

// One Linux desktop's proxy settings, read and written key by key through the
// desktop's own tools, with values in the text those tools print and take back.
class DesktopSettings {
public:
    struct Key {
        QString id;
        QString ours;         // the program's value, as the tool prints it
        bool marksUs = false; // this key pointing at us means the program set the rest
        bool server = false;  // names a proxy server (a host or a port), not the switch or the exceptions
    };

    virtual ~DesktopSettings() = default;

    virtual QString name() const = 0;
    virtual QString readTool() const = 0;
    virtual QString writeTool() const = 0;
    // Whether the settings are there to change at all: GNOME's need their
    // schema, and an administrator may have locked them.
    virtual bool reachable(int /*limitMs*/) const { return true; }
    // The program's values in the order they are written. The switch to manual
    // comes last, so programs are never pointed at half-written settings; a
    // restore goes the other way round.
    virtual QList<Key> keys(const ProxyAddress &ours) const = 0;
    // None: the key is not set at all (it reads as the desktop's default).
    virtual Result<std::optional<QString>> read(const QString &id, int limitMs) const = 0;
    // None: the key goes back to unset (the desktop's default).
    virtual Status write(const QString &id, const std::optional<QString> &value, int limitMs) const = 0;
    // After writing: running programs are told to read the settings again.
    virtual void announce(int /*limitMs*/) const {}
};

// GVariant text of a string and of a string list, as gsettings prints them.
QString gvariantString(const QString &text);
QString gvariantStringList(const QStringList &items);

// A tool named bare is looked up on the search path, one given as a path must
// be there and executable. Empty when missing.
QString findTool(const QString &nameOrPath);

// GNOME (and the desktops that read its schema), through gsettings. Null when
// the tool is missing.
std::unique_ptr<DesktopSettings> gnomeSettings(const platform::SystemTools &tools);
// KDE Plasma's kioslaverc, through kwriteconfig and kreadconfig of one
// generation. Null when neither pair is present.
std::unique_ptr<DesktopSettings> kdeSettings(const platform::SystemTools &tools);

} // namespace vexil::sysproxy
