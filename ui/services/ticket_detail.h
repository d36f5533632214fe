#pragma once

#include "app/detached.h"
#include "app/list_cache.h"
#include "app/toast.h"
#include "app/ui_root.h"
#include "panel/support_api.h"
#include "services/panel_read.h"

#include <QObject>
#include <QVariantList>

#include <memory>
#include <optional>

namespace vexil::services {

// One ticket as a conversation: its messages oldest first, the reply, and
// closing it. Made when the user opens the ticket and dropped when they leave.
class TicketDetail : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 ticketId READ ticketId CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool authFailed READ authFailed NOTIFY changed)
    Q_PROPERTY(bool hasDetail READ hasDetail NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // Open while its status is 0, and before the detail is known.
    Q_PROPERTY(bool open READ open NOTIFY changed)
    // [{id, text, mine, header}], oldest first
    Q_PROPERTY(QVariantList messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(bool closing READ closing NOTIFY changed)
    Q_PROPERTY(bool closeDialogShown READ closeDialogShown NOTIFY changed)
    Q_PROPERTY(vexil::app::Toast *toast READ toastObject CONSTANT)
public:
    TicketDetail(app::UiRoot &root, qint64 ticketId, QObject *parent = nullptr);
    ~TicketDetail() override;

    qint64 ticketId() const { return m_id; }
    bool loading() const { return m_read.loading(); }
    bool refreshing() const { return m_refreshing; }
    QString error() const { return m_read.error(); }
    bool authFailed() const { return m_read.authFailed(); }
    bool hasDetail() const { return m_ticket.has_value(); }
    const std::optional<panel::Ticket> &ticket() const { return m_ticket; }
    QString title() const;
    bool open() const { return !m_ticket || m_ticket->status == 0; }
    QVariantList messages() const { return m_messages.value(); }
    bool sending() const { return m_sending; }
    bool closing() const { return m_closing; }
    bool closeDialogShown() const { return m_closeDialog; }
    app::Toast *toastObject() { return &m_toast; }
    app::Toast &toast() { return m_toast; }

    Q_INVOKABLE void load() { app::detached(loadTask()); }
    Q_INVOKABLE void refresh();
    // Signs out after a refused session, else loads again.
    Q_INVOKABLE void retry();
    // False when nothing is sent (a send runs, or the text is blank); the
    // field is emptied by the caller at once either way it is sent.
    Q_INVOKABLE bool send(const QString &text);
    Q_INVOKABLE void askClose();
    Q_INVOKABLE void dismissClose();
    Q_INVOKABLE void confirmClose() { app::detached(closeTask()); }

    QCoro::Task<> loadTask();
    // True when the reply reached the panel.
    QCoro::Task<bool> sendTask(QString text);
    QCoro::Task<bool> closeTask();

signals:
    void changed();
    void messagesChanged();
    // The panel refused the reply (V2Board takes none before support has
    // answered): the text goes back into the field it was typed in.
    void replyRefused(const QString &text);

private:
    void updateMessages();

    app::UiRoot &m_root;
    const qint64 m_id;
    std::optional<panel::Ticket> m_ticket;
    PanelRead m_read;
    bool m_refreshing = false;
    bool m_sending = false;
    bool m_closing = false;
    bool m_closeDialog = false;
    app::ListCache m_messages;
    app::Toast m_toast;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::services
