#pragma once

// The running engine's Clash-compatible controller API on 127.0.0.1.

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QString>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>

namespace vexil::connection {

inline constexpr const char *kSelectorTag = "proxy-selector";

// 256 bits from the system's random source, as hex: a fresh one for every
// configuration, so that a secret seen once opens no later engine.
QString newControllerSecret();

struct ControllerReply {
    bool ok = false;     // the request went through and the status was 2xx
    int status = 0;      // 0 when no answer came
    nlohmann::ordered_json body; // null when the body is empty or not JSON
};

struct SelectorState {
    QStringList all;
    QString now;
};

class ControllerApi {
public:
    explicit ControllerApi(quint16 port = 9090, int requestTimeoutMs = 5000);

    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }
    // What every call carries; empty until the first configuration is made.
    void setSecret(QString secret) { m_secret = std::move(secret); }
    const QString &secret() const { return m_secret; }
    QString base() const;
    // Carries the secret in its query (a WebSocket has no other way to send
    // it): never write it to a log.
    QString trafficUrl() const;
    // A request to `url` (on this controller) that carries the secret.
    QNetworkRequest request(const QUrl &url) const;

    // Never raises: a failed request is a reply that is not ok.
    QCoro::Task<ControllerReply> send(QByteArray method, QString path,
                                      std::optional<nlohmann::ordered_json> body = std::nullopt);

    QCoro::Task<std::optional<QString>> readMode();
    QCoro::Task<bool> setMode(QString mode);
    // None when the request failed or the answer has no selector.
    QCoro::Task<std::optional<SelectorState>> readSelector();
    QCoro::Task<bool> chooseMember(QString name);
    // The selector's own record; `now` of a successful answer.
    QCoro::Task<ControllerReply> readChoice();

private:
    QNetworkAccessManager m_network;
    quint16 m_port;
    int m_requestTimeoutMs;
    QString m_secret;
};

} // namespace vexil::connection
