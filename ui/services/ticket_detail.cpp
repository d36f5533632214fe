/*
 * Holds one support ticket for its screen: reads it, sends replies and closes it, and tells the
 * view through changed. Reads go through m_read, which drops the answers of outdated ones, and a
 * reply or a close is followed by a fresh loadTask, so what shows comes from the panel. Message
 * rows are rebuilt on each changed signal and announced separately. Tasks check a shared alive
 * flag after their awaits, since the object may be destroyed meanwhile.
 */
#include "services/ticket_detail.h"

#include "app/error_text.h"
#include "services/ticket_rules.h"

namespace vexil::services {

namespace {
// Also shown when the ticket id is not positive.
const QString kSignedOut = QStringLiteral("请先登录");
} // namespace

TicketDetail::TicketDetail(app::UiRoot &root, qint64 ticketId, QObject *parent)
    : QObject(parent), m_root(root), m_id(ticketId)
{
    // Connected before any view can be, and slots run in connection order, so the rows are up to
    // date when the view's own handlers for changed run.
    connect(this, &TicketDetail::changed, this, &TicketDetail::updateMessages);
}

TicketDetail::~TicketDetail()
{
    *m_alive = false;
}

QString TicketDetail::title() const
{
    // Before the first successful read the subject is passed on as an empty string.
    return ticketSubject(m_ticket ? m_ticket->subject : QString());
}

void TicketDetail::updateMessages()
{
    QVariantList list;
    if (m_ticket) {
        for (const panel::TicketMessage &message : m_ticket->messages) {
            const QString who = message.isMe ? QStringLiteral("我 · ") : QStringLiteral("客服 · ");
            list.append(QVariantMap{{QStringLiteral("id"), message.id},
                                    {QStringLiteral("text"), message.message},
                                    {QStringLiteral("mine"), message.isMe},
                                    {QStringLiteral("header"), who + messageTime(message.createdAtMillis)}});
        }
    }
    // Most changed signals only report a flag; messagesChanged follows only when update returns
    // true.
    if (m_messages.update(std::move(list))) {
        emit messagesChanged();
    }
}

QCoro::Task<> TicketDetail::loadTask()
{
    const QString auth = m_root.session().authData();
    if (auth.trimmed().isEmpty() || m_id <= 0) {
        // Sets authFailed as well, which makes retry end the session instead of loading again.
        m_read.signedOut(kSignedOut);
        emit changed();
        co_return;
    }
    auto reading = m_read.run(panel::fetchUserTicketDetail(m_root.panel(), auth, m_id),
                              QStringLiteral("工单详情加载失败"), m_alive, [this] { emit changed(); });
    auto outcome = co_await reading;
    // Not current means the owner is gone or a newer read has begun, so no member may be touched
    // here.
    if (!outcome.current) {
        co_return;
    }
    // After a failed read the previous ticket stays on show, next to the error kept in m_read.
    if (outcome.value) {
        m_ticket = std::move(outcome.value);
    }
    emit changed();
}

void TicketDetail::refresh()
{
    if (m_refreshing) {
        return;
    }
    app::runFlagged(m_refreshing, m_alive, [this] { emit changed(); }, [this] { return loadTask(); });
}

void TicketDetail::retry()
{
    if (m_read.authFailed()) {
        app::detached(m_root.endSession());
    } else {
        load();
    }
}

// True means only that the reply was started. A refusal by the panel comes later, through the
// toast and replyRefused.
bool TicketDetail::send(const QString &text)
{
    if (m_sending || text.trimmed().isEmpty()) {
        return false;
    }
    app::detached(sendTask(text.trimmed()));
    return true;
}

// True means the panel took the reply, even if the reload after it failed or the owner has gone.
QCoro::Task<bool> TicketDetail::sendTask(QString text)
{
    const QString auth = m_root.session().authData();
    if (auth.trimmed().isEmpty() || m_id <= 0) {
        m_toast.show(kSignedOut, QStringLiteral("error"), 2200);
        co_return false;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_sending = true;
    emit changed();
    QString failure;
    try {
        auto replying = panel::replyTicket(m_root.panel(), auth, m_id, text);
        co_await replying;
    } catch (...) {
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("回复发送失败"));
    }
    if (!*alive) {
        co_return false;
    }
    if (!failure.isEmpty()) {
        m_sending = false;
        emit changed();
        m_toast.show(failure, QStringLiteral("error"), 2200);
        // Hands the trimmed text back, so that a listener can restore it to the input field.
        emit replyRefused(text);
        co_return false;
    }
    // m_sending stays set during this reload, so send refuses another reply until the read has
    // returned.
    auto loading = loadTask();
    co_await loading;
    // The reload is a further wait in which the owner may have been destroyed, so the earlier
    // check no longer holds.
    if (*alive) {
        m_sending = false;
        emit changed();
    }
    co_return true;
}

void TicketDetail::askClose()
{
    if (open() && !m_closeDialog) {
        m_closeDialog = true;
        emit changed();
    }
}

void TicketDetail::dismissClose()
{
    // The dialog stays while the close runs: its answer decides what shows.
    if (m_closeDialog && !m_closing) {
        m_closeDialog = false;
        emit changed();
    }
}

QCoro::Task<bool> TicketDetail::closeTask()
{
    const QString auth = m_root.session().authData();
    // Tested before the first await, so confirming twice sends a single request.
    if (m_closing) {
        co_return false;
    }
    if (auth.trimmed().isEmpty() || m_id <= 0) {
        m_toast.show(kSignedOut, QStringLiteral("error"), 2200);
        co_return false;
    }
    const std::shared_ptr<bool> alive = m_alive;
    m_closing = true;
    emit changed();
    QString failure;
    try {
        auto closing = panel::closeTicket(m_root.panel(), auth, m_id);
        co_await closing;
    } catch (...) {
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("工单完结失败"));
    }
    if (!*alive) {
        co_return false;
    }
    // m_closeDialog is left alone on this path, so the dialog stays open and the user can try
    // again or dismiss it.
    if (!failure.isEmpty()) {
        m_closing = false;
        emit changed();
        m_toast.show(failure, QStringLiteral("error"), 2200);
        co_return false;
    }
    auto loading = loadTask();
    co_await loading;
    if (!*alive) {
        // The panel has already closed the ticket, so the result is true even without an owner
        // left to show it.
        co_return true;
    }
    // Both flags fall before the one signal, so the view goes straight from a busy dialog to none.
    m_closing = false;
    m_closeDialog = false;
    emit changed();
    m_toast.show(QStringLiteral("工单已完结"), QStringLiteral("status"), 2200);
    co_return true;
}

} // namespace vexil::services
