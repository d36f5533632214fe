/*
 * Shows one message and clears it by timer: if message 2 arrives first, timer 1 compares 1 with 2
 * and leaves it alone.
 */
#include "toast.h"

namespace vexil::app {

void Toast::show(const QString &message, const QString &tone, int durationMs)
{
    m_message = message;
    // Any tone but "error" becomes "status".
    m_tone = tone == QLatin1StringView("error") ? tone : QStringLiteral("status");
    m_durationMs = durationMs;
    const quint64 shown = ++m_sequence;
    emit changed();
    QTimer::singleShot(durationMs, this, [this, shown] {
        if (m_sequence == shown) {
            clear();
        }
    });
}

void Toast::clear()
{
    if (m_message.isEmpty()) {
        return;
    }
    m_message.clear();
    emit changed();
}

} // namespace vexil::app
