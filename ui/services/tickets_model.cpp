/*
 * Loads the user's tickets, turns them into cards, opens one as a conversation and sends new ones.
 * A read replaces m_tickets and emits changed(), which runs updateCards(), and that emits
 * cardsChanged() when the cached list takes an update. Creating a ticket has its own state and
 * signal, and ends by running the same loadTask() as the list. attach() must run before anything
 * that uses m_root.
 */
#include "services/tickets_model.h"

#include "app/error_text.h"
#include "models/qml_types.h"
#include "services/ticket_rules.h"

namespace vexil::services {

TicketsModel::TicketsModel(QObject *parent) : QObject(parent) {}

TicketsModel::TicketsModel(app::UiRoot &root, QObject *parent) : QObject(parent)
{
    attach(root);
}

TicketsModel::~TicketsModel()
{
    *m_alive = false;
}

// QML calls this before it sets the element's properties and componentComplete() after, so the
// root is in place by the time the first load starts.
void TicketsModel::classBegin()
{
    attach(models::requireRoot(this));
}

void TicketsModel::componentComplete()
{
    shown();
}

void TicketsModel::attach(app::UiRoot &root)
{
    m_root = &root;
    connect(this, &TicketsModel::changed, this, &TicketsModel::updateCards);
}

bool TicketsModel::createCardShown() const
{
    return canCreateTicket(m_tickets);
}

void TicketsModel::updateCards()
{
    // One clock reading serves the whole pass, so a card's lastReply and its spoken label cannot
    // fall on different sides of midnight.
    const QDateTime now = QDateTime::currentDateTime();
    QVariantList cards;
    for (const panel::Ticket &ticket : m_tickets) {
        cards.append(QVariantMap{{QStringLiteral("id"), ticket.id},
                                 {QStringLiteral("subject"), ticketSubject(ticket.subject)},
                                 {QStringLiteral("statusLabel"), ticketStatusLabel(ticket.status)},
                                 {QStringLiteral("open"), ticket.status == 0},
                                 {QStringLiteral("lastReply"), lastReplyTime(ticket.updatedAtMillis, now)},
                                 {QStringLiteral("accessibleLabel"), ticketCardLabel(ticket, now)}});
    }
    if (m_cards.update(std::move(cards))) {
        emit cardsChanged();
    }
}

QCoro::Task<> TicketsModel::loadTask()
{
    const QString auth = m_root->session().authData();
    if (auth.trimmed().isEmpty()) {
        m_read.signedOut(QStringLiteral("请先登录"));
        emit changed();
        co_return;
    }
    auto reading = m_read.run(panel::fetchUserTickets(m_root->panel(), auth), QStringLiteral("工单加载失败"), m_alive,
                              [this] { emit changed(); });
    auto outcome = co_await reading;
    // A reading that is no longer current ends here without touching the model.
    if (!outcome.current) {
        co_return;
    }
    // Without a value the earlier tickets stay, and changed() below still lets the screen show the
    // error.
    if (outcome.value) {
        m_tickets = std::move(*outcome.value);
    }
    emit changed();
}

void TicketsModel::refresh()
{
    if (m_refreshing) {
        return;
    }
    app::runFlagged(m_refreshing, m_alive, [this] { emit changed(); }, [this] { return loadTask(); });
}

void TicketsModel::retry()
{
    // Loading again cannot mend a refused session, so that case ends the session instead.
    if (m_read.authFailed()) {
        app::detached(m_root->endSession());
    } else {
        load();
    }
}

void TicketsModel::back()
{
    m_root->router().navigate(QStringLiteral("/"), {{QStringLiteral("tab"), QStringLiteral("profile")}}, true);
}

void TicketsModel::openTicket(qint64 id)
{
    m_createOpen = false;
    m_detail = std::make_unique<TicketDetail>(*m_root, id);
    emit createChanged();
    emit detailChanged();
    // Loading starts after both signals, so the screen has already been told about the new detail
    // and the closed sheet.
    m_detail->load();
}

void TicketsModel::leaveTicket()
{
    if (!m_detail) {
        return;
    }
    // QML may still hold the object for this frame's bindings.
    m_detail.release()->deleteLater();
    // release() has already emptied m_detail, so bindings that react to this signal read null and
    // show the list.
    emit detailChanged();
    load();
}

void TicketsModel::openCreate()
{
    m_createOpen = true;
    m_titleError.clear();
    m_contentError.clear();
    emit createChanged();
}

void TicketsModel::cancelCreate()
{
    if (m_createOpen && !m_creating) {
        m_createOpen = false;
        emit createChanged();
    }
}

QString TicketsModel::submitCreate(const QString &subject, const QString &message)
{
    if (m_creating) {
        return {};
    }
    const TicketDraftErrors errors = checkTicketDraft(subject, message);
    // Assigned even when empty, which clears errors left from an earlier try. With a title of two
    // spaces and an empty message both errors are set, and "title" is returned because it is
    // checked first.
    m_titleError = errors.title;
    m_contentError = errors.content;
    emit createChanged();
    if (!errors.title.isEmpty()) {
        return QStringLiteral("title");
    }
    if (!errors.content.isEmpty()) {
        return QStringLiteral("content");
    }
    // A QCoro task runs at once up to its first suspension, so for a signed-in user m_creating is
    // set before this returns and a second tap is ignored.
    app::detached(createTask(subject.trimmed(), message.trimmed()));
    return {};
}

void TicketsModel::clearTitleError()
{
    if (!m_titleError.isEmpty()) {
        m_titleError.clear();
        emit createChanged();
    }
}

void TicketsModel::clearContentError()
{
    if (!m_contentError.isEmpty()) {
        m_contentError.clear();
        emit createChanged();
    }
}

QCoro::Task<bool> TicketsModel::createTask(QString subject, QString message)
{
    const QString auth = m_root->session().authData();
    if (auth.trimmed().isEmpty()) {
        m_createToast.show(QStringLiteral("请先登录"), QStringLiteral("error"), kCreateFailureMs);
        co_return false;
    }
    // The coroutine keeps its own share of the flag, because the model may be destroyed while a
    // call is pending. After each co_await the flag is read before any member.
    const std::shared_ptr<bool> alive = m_alive;
    m_creating = true;
    emit createChanged();
    QString failure;
    try {
        auto creating = panel::createTicket(m_root->panel(), auth, subject, message, 1);
        co_await creating;
    } catch (...) {
        failure = app::panelErrorText(std::current_exception(), QStringLiteral("工单提交失败"));
    }
    if (!*alive) {
        co_return false;
    }
    if (!failure.isEmpty()) {
        // m_createOpen is left alone, so the sheet stays open after a failure and the user can
        // send again.
        m_creating = false;
        emit createChanged();
        m_createToast.show(failure, QStringLiteral("error"), kCreateFailureMs);
        co_return false;
    }
    // m_creating stays true during this read, so the sheet can be neither cancelled nor submitted
    // again until the list has been reloaded. The sheet then closes even if that read failed,
    // since the ticket itself was accepted.
    auto loading = loadTask();
    co_await loading;
    if (!*alive) {
        // Still true: the panel had taken the ticket before the model went away.
        co_return true;
    }
    m_creating = false;
    m_createOpen = false;
    emit createChanged();
    m_toast.show(QStringLiteral("您的问题已提交"), QStringLiteral("status"), kToastMs);
    co_return true;
}

} // namespace vexil::services
