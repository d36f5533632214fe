#pragma once

#include "app/detached.h"
#include "app/list_cache.h"
#include "app/toast.h"
#include "app/ui_root.h"
#include "panel/support_api.h"
#include "services/panel_read.h"
#include "services/ticket_detail.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace vexil::services {

// The support screen: the user's tickets, the sheet that writes a new one,
// and the one ticket open as a conversation (no ticket open shows the list).
class TicketsModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool authFailed READ authFailed NOTIFY changed)
    Q_PROPERTY(bool hasTickets READ hasTickets NOTIFY changed)
    Q_PROPERTY(bool createCardShown READ createCardShown NOTIFY changed)
    // [{id, subject, statusLabel, open, lastReply, accessibleLabel}], in the panel's order
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
    // The open ticket, or null while the list shows.
    Q_PROPERTY(vexil::services::TicketDetail *detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(bool createOpen READ createOpen NOTIFY createChanged)
    Q_PROPERTY(bool creating READ creating NOTIFY createChanged)
    Q_PROPERTY(QString titleError READ titleError NOTIFY createChanged)
    Q_PROPERTY(QString contentError READ contentError NOTIFY createChanged)
    Q_PROPERTY(vexil::app::Toast *toast READ toastObject CONSTANT)
    Q_PROPERTY(vexil::app::Toast *createToast READ createToastObject CONSTANT)
public:
    static constexpr int kToastMs = 2200;
    static constexpr int kCreateFailureMs = 3500;

    explicit TicketsModel(QObject *parent = nullptr);
    // Made by code (tests), which calls shown() itself.
    explicit TicketsModel(app::UiRoot &root, QObject *parent = nullptr);
    ~TicketsModel() override;

    void classBegin() override;
    void componentComplete() override;
    void shown() { load(); }

    bool loading() const { return m_read.loading(); }
    bool refreshing() const { return m_refreshing; }
    QString error() const { return m_read.error(); }
    bool authFailed() const { return m_read.authFailed(); }
    bool hasTickets() const { return !m_tickets.isEmpty(); }
    const QList<panel::Ticket> &tickets() const { return m_tickets; }
    bool createCardShown() const;
    QVariantList cards() const { return m_cards.value(); }
    TicketDetail *detail() const { return m_detail.get(); }
    bool createOpen() const { return m_createOpen; }
    bool creating() const { return m_creating; }
    QString titleError() const { return m_titleError; }
    QString contentError() const { return m_contentError; }
    app::Toast *toastObject() { return &m_toast; }
    app::Toast &toast() { return m_toast; }
    app::Toast *createToastObject() { return &m_createToast; }
    app::Toast &createToast() { return m_createToast; }

    Q_INVOKABLE void load() { app::detached(loadTask()); }
    Q_INVOKABLE void refresh();
    // Signs out after a refused session, else loads again.
    Q_INVOKABLE void retry();
    // To the account tab.
    Q_INVOKABLE void back();
    Q_INVOKABLE void openTicket(qint64 id);
    // Back to the list, which is read again.
    Q_INVOKABLE void leaveTicket();

    Q_INVOKABLE void openCreate();
    // Ignored while the ticket is being sent.
    Q_INVOKABLE void cancelCreate();
    // The field to focus when a check failed ("title" or "content"), else
    // empty: the ticket is on its way.
    Q_INVOKABLE QString submitCreate(const QString &subject, const QString &message);
    Q_INVOKABLE void clearTitleError();
    Q_INVOKABLE void clearContentError();

    QCoro::Task<> loadTask();
    // True when the panel took the ticket.
    QCoro::Task<bool> createTask(QString subject, QString message);

signals:
    void changed();
    void cardsChanged();
    void detailChanged();
    void createChanged();

private:
    void attach(app::UiRoot &root);
    void updateCards();

    app::UiRoot *m_root = nullptr;
    QList<panel::Ticket> m_tickets;
    PanelRead m_read;
    bool m_refreshing = false;
    app::ListCache m_cards;
    std::unique_ptr<TicketDetail> m_detail;
    bool m_createOpen = false;
    bool m_creating = false;
    QString m_titleError;
    QString m_contentError;
    app::Toast m_toast;
    app::Toast m_createToast;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace vexil::services
