#pragma once

// The running engine's Clash-compatible controller API on 127.0.0.1.

#include <QNetworkAccessManager>
#include <QString>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>

namespace vexil::connection {

inline constexpr const char *kSelectorTag = "proxy-selector";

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
    QString base() const;
    QString trafficUrl() const;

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
};

} // namespace vexil::connection
