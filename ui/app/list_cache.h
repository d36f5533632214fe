#pragma once

// A list a QML Repeater shows, kept as last handed out: the view hears of it
// only when its content changed, so its delegates are not remade each time a
// busy flag beside it flips.

#include <QVariantList>

#include <utility>

namespace vexil::app {

class ListCache {
public:
    // True when `next` differs from the kept list (which it then replaces).
    bool update(QVariantList next)
    {
        if (next == m_value) {
            return false;
        }
        m_value = std::move(next);
        return true;
    }
    const QVariantList &value() const { return m_value; }

private:
    QVariantList m_value;
};

} // namespace vexil::app
