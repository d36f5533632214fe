#pragma once

#include <QObject>

#include <functional>

namespace vexil::app {

// True while the system is logging out, restarting or shutting down and asks the
// program to quit; false for a quit the user chose from the application menu.
// Only macOS says why it asks; elsewhere this is always false.
bool systemIsEndingSession();

// Tells a quit that comes from the end of the user's session from one the user
// chose, so that the program stays in the menu bar only in the second case.
class SessionEnd : public QObject {
public:
    using Probe = std::function<bool()>;

    // Listens to the desktop's session manager (X11, Windows), which asks the
    // program to save its data before it ends the session.
    explicit SessionEnd(QObject *parent = nullptr);

    void setProbe(Probe probe) { m_probe = std::move(probe); }
    bool isEnding() const { return m_managerAsked || (m_probe && m_probe()); }

private:
    Probe m_probe = systemIsEndingSession;
    bool m_managerAsked = false;
};

} // namespace vexil::app
