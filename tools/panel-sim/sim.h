#pragma once

// The simulator as a whole: the panel API, the endpoint documents, the probe
// and address-lookup answers, the payment page, and the control endpoints
// under /__sim/ through which tests inject faults and read counters.

#include "faults.h"
#include "http.h"
#include "line_listeners.h"
#include "panel_api.h"
#include "panel_state.h"
#include "request_log.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>

namespace panelsim {

class PanelSim : public QObject {
    Q_OBJECT
public:
    explicit PanelSim(Json dataSet, QObject *parent = nullptr);

    PanelState &state() { return m_state; }
    void addFault(Fault fault);

    // Opens the line listeners, then the panel on every address with one
    // port (0: the system picks one that is free on all of them).
    QString start(const QList<QHostAddress> &addresses, quint16 port);
    quint16 port() const { return m_port; }
    QString baseUrl() const;

private:
    HttpResponse handle(const HttpRequest &request);
    HttpResponse route(const HttpRequest &request);
    // The calls under /__sim/ (sim_control.cpp).
    HttpResponse control(const HttpRequest &request);
    HttpResponse endpointDocument(const QString &name);
    // One listener per line of the data set that has none yet.
    QString openLineListeners();
    HttpResponse ipLookup(const HttpRequest &request, int service);
    Json stateJson() const;
    Json settingsJson() const;
    QString applySettings(const Json &body);
    void logRequest(const HttpRequest &request, const HttpResponse &response) const;

    PanelState m_state;
    LineListeners m_lines;
    PanelApi m_api;
    HttpServer m_server;
    QList<QHostAddress> m_addresses;
    quint16 m_port = 0;

    QList<Fault> m_faults;
    int m_nextFaultId = 1;

    struct EndpointOverride {
        int status = 200;
        QByteArray body;
    };
    QMap<QString, EndpointOverride> m_endpointOverrides;

    RequestLog m_log;
};

} // namespace panelsim
