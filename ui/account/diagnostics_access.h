#pragma once

// The hidden way into the diagnostics page: three quick taps on the avatar,
// a panel administrator signed in, then the access code typed into a dialog.
// The machine only decides; asking the panel and showing the dialog are the
// caller's, so that every step can be driven and checked without a network.

#include <QString>
#include <QtGlobal>

#include <functional>

namespace vexil::account {

class DiagnosticsAccess {
public:
    using Clock = std::function<qint64()>; // milliseconds, never going back

    // Taps further apart than this start a new count.
    static constexpr qint64 kTapWindowMs = 3000;
    static constexpr int kTapsToAsk = 3;
    static constexpr int kWrongEntriesAllowed = 3;

    enum class TapResult {
        Counted,
        StartAdminCheck, // ask the panel now, then report checkFinished()
    };

    enum class ConfirmResult {
        Ignored,          // no dialog open
        Wrong,            // field emptied, dialog still open
        ClosedAfterWrong, // the last allowed wrong entry: dialog closed
        OpenDiagnostics,  // dialog closed, show the page
    };

    // `accessCode` must be eight decimal digits; any other code opens nothing,
    // so that a missing code can never be matched by an empty entry.
    explicit DiagnosticsAccess(QString accessCode, Clock clock = monotonicMillis);

    static qint64 monotonicMillis();

    // Taps made while a check is running are counted towards the next one, so
    // a quick tap after a failed check may be the one that asks again.
    TapResult tap();
    // The panel's answer to the administrator check; a failed check is false.
    // A report without a check running is stale and changes nothing.
    void checkFinished(bool isAdmin);

    ConfirmResult confirm(const QString &entered);
    // Cancel, the close button, or the dialog going away for any other reason.
    void close();

    void setFieldText(const QString &text) { m_field = text; }

    bool dialogOpen() const { return m_dialogOpen; }
    bool checking() const { return m_checking; }
    int wrongEntries() const { return m_wrongEntries; }
    int tapCount() const { return m_taps; }
    QString fieldText() const { return m_field; }

private:
    static bool isValidCode(const QString &code);

    QString m_code;
    Clock m_clock;
    int m_taps = 0;
    qint64 m_lastTapMs = 0;
    bool m_checking = false;
    bool m_dialogOpen = false;
    int m_wrongEntries = 0;
    QString m_field;
};

} // namespace vexil::account
