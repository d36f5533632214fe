#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace vexil::panel {

// A panel call that the panel refused or that could not be made. Screens show
// `message` as it is; httpCode 401/403 means the session is no longer accepted
// when the panel itself said so (`fromPanel`: a JSON answer of its own shape,
// not the page of a web firewall or proxy in front of it).
class PassportApiError : public std::exception {
public:
    explicit PassportApiError(QString message, std::optional<int> httpCode = std::nullopt, bool fromPanel = true)
        : m_message(std::move(message)), m_httpCode(httpCode), m_fromPanel(fromPanel), m_what(m_message.toStdString())
    {
    }
    const QString &message() const { return m_message; }
    std::optional<int> httpCode() const { return m_httpCode; }
    bool fromPanel() const { return m_fromPanel; }
    QString name() const { return QStringLiteral("PassportApiError"); }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::optional<int> m_httpCode;
    bool m_fromPanel = true;
    std::string m_what;
};

// Any other failure (an answer that is not JSON, say): screens show their own text.
class PlainError : public std::exception {
public:
    explicit PlainError(QString message) : m_message(std::move(message)), m_what(m_message.toStdString()) {}
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_message;
    std::string m_what;
};

// The bridge's error text, as it arrives before it is turned into a PassportApiError.
class BridgeError : public std::exception {
public:
    explicit BridgeError(QString text) : m_text(std::move(text)), m_what(m_text.toStdString()) {}
    const QString &text() const { return m_text; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_text;
    std::string m_what;
};

} // namespace vexil::panel
