/*
 * Runs a state machine in which quick taps lead to an administrator check, a positive answer opens
 * a code dialog, and the right code closes it with a go-ahead. Each step relies on the state left
 * by the one before, so an answer without a check or an entry without a dialog changes nothing.
 * Time comes only from the injected clock.
 */
#include "diagnostics_access.h"

#include <chrono>
#include <utility>

namespace vexil::account {

DiagnosticsAccess::DiagnosticsAccess(QString accessCode, Clock clock)
    : m_code(std::move(accessCode)), m_clock(clock ? std::move(clock) : Clock(&monotonicMillis))
{
}

qint64 DiagnosticsAccess::monotonicMillis()
{
    // The wall clock may jump while someone is tapping; the steady one does not.
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool DiagnosticsAccess::isValidCode(const QString &code)
{
    if (code.size() != 8) {
        return false;
    }
    for (const QChar c : code) {
        // Only ASCII digits: a full-width or Arabic-Indic digit is not what the operators hand out.
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

DiagnosticsAccess::TapResult DiagnosticsAccess::tap()
{
    const qint64 now = m_clock();
    // The gap is measured from the previous tap, not the first: taps at 0, 2900 and 5800 ms make
    // three. A gap of exactly 3000 ms still counts.
    if (m_taps > 0 && now - m_lastTapMs > kTapWindowMs) {
        m_taps = 0;
    }
    m_lastTapMs = now;
    ++m_taps;
    if (m_taps < kTapsToAsk || m_checking) {
        return TapResult::Counted;
    }
    m_taps = 0;
    m_checking = true;
    return TapResult::StartAdminCheck;
}

void DiagnosticsAccess::checkFinished(bool isAdmin)
{
    if (!m_checking) {
        return;
    }
    m_checking = false;
    if (!isAdmin) {
        return;
    }
    m_dialogOpen = true;
    m_wrongEntries = 0;
    m_field.clear();
}

DiagnosticsAccess::ConfirmResult DiagnosticsAccess::confirm(const QString &entered)
{
    if (!m_dialogOpen) {
        return ConfirmResult::Ignored;
    }
    // The stored code is checked too, so with a malformed one even an identical entry is counted
    // as wrong.
    if (isValidCode(m_code) && entered == m_code) {
        close();
        return ConfirmResult::OpenDiagnostics;
    }
    m_field.clear();
    if (++m_wrongEntries >= kWrongEntriesAllowed) {
        close();
        return ConfirmResult::ClosedAfterWrong;
    }
    return ConfirmResult::Wrong;
}

void DiagnosticsAccess::close()
{
    m_dialogOpen = false;
    m_wrongEntries = 0;
    m_taps = 0;
    m_field.clear();
}

} // namespace vexil::account
