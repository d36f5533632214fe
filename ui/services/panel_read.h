#pragma once

// A numbered read of the panel as the support screens show it: its busy flag,
// the failure text, and whether the panel refused the session. A read begun
// later makes the answers of earlier ones moot.

#include "app/error_text.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace vexil::services {

class PanelRead {
public:
    template <typename T>
    struct Outcome {
        bool current = false;   // the owner is alive and no newer read began
        std::optional<T> value; // empty after a failure
    };

    bool loading() const { return m_loading; }
    const QString &error() const { return m_error; }
    bool authFailed() const { return m_authFailed; }

    // Not signed in: nothing is asked, and a retry signs out.
    void signedOut(const QString &text)
    {
        m_loading = false;
        m_error = text;
        m_authFailed = true;
    }

    // `notify` tells the view once the read has begun; the owner tells it of
    // the outcome. Nothing here is touched once `alive` says the owner is gone.
    template <typename T, typename Notify>
    QCoro::Task<Outcome<T>> run(QCoro::Task<T> reading, QString fallback, std::shared_ptr<bool> alive, Notify notify)
    {
        const quint64 request = ++m_request;
        m_loading = true;
        m_error.clear();
        m_authFailed = false;
        notify();
        Outcome<T> outcome;
        std::exception_ptr failure;
        try {
            outcome.value = co_await reading;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!*alive || request != m_request) {
            co_return Outcome<T>{};
        }
        outcome.current = true;
        m_loading = false;
        if (failure) {
            m_error = app::panelErrorText(failure, fallback);
            m_authFailed = app::sessionRefused(failure);
        }
        co_return outcome;
    }

private:
    bool m_loading = false;
    QString m_error;
    bool m_authFailed = false;
    quint64 m_request = 0;
};

} // namespace vexil::services
