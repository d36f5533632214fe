#pragma once

// Reading the configuration the way the engine does, in its three steps:
// the decode (syntax, known keys, value kinds, the decoder's own refusals),
// the making of the service (box.New: rules, DNS servers, inbounds and
// outbounds are built; `check` stops after this), and the start, which only
// `run` reaches (tags named elsewhere, rule-set files, the log file, ports).
// Error texts are the chain the engine prints after "FATAL[0000] ".

#include "config_json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace standin {

struct OutboundSpec {
    int index = 0; // position among outbounds, then endpoints
    QString tag;
    QString type;
    bool endpoint = false;
    QStringList members; // selector and urltest
    QString defaultMember; // selector; empty means the first member
    bool interruptExisting = false;
    QString detour;
    QString server;
    int serverPort = 0;
    bool udp = true;
    bool emptyDirect = false; // a direct outbound with no dial field set


    bool isGroup() const { return type == QLatin1String("selector") || type == QLatin1String("urltest"); }
};

struct InboundSpec {
    int index = 0;
    QString tag;
    QString type;
    QString listen;
    int listenPort = 0;
    bool hasUsers = false;
    bool proxyProtocol = false; // decoded still, refused when the listener opens
};

struct RuleSetSpec {
    int index = 0;
    QString tag;
    QString type;
    QString format; // binary or source, from `format` or the file extension
    QString path;
    QString downloadDetour;
};

struct DnsServerSpec {
    int index = 0;
    QString tag; // the index as text when the configuration gives none
    QString type; // after the engine's upgrade of a legacy server
    bool legacy = false;
    QString server;
    QString detour;
    QString resolver; // `domain_resolver`, or a legacy `address_resolver`
};

struct ControllerSpec {
    QString address;
    QString secret;
    QStringList allowedOrigins; // empty: every origin
    bool allowPrivateNetwork = false;
    QString defaultMode;
    QStringList modes; // what `clash_mode` rules name, with the default first
};

struct LogSpec {
    bool disabled = false;
    QString level = QStringLiteral("info");
    QString output;
    bool timestamp = false;
};

struct EngineConfig {
    Json document;
    LogSpec log;
    QList<InboundSpec> inbounds;
    QList<OutboundSpec> outbounds; // endpoints follow the outbounds, as the engine lists them
    QList<RuleSetSpec> ruleSets;
    QList<DnsServerSpec> dnsServers; // legacy rcode servers are gone, as after the engine's upgrade
    QStringList rcodeServers; // tags of those, which DNS rules may still name
    QString routeFinal; // as written; empty means the first outbound
    QString dnsFinal;
    QString defaultDomainResolver;
    std::optional<ControllerSpec> controller;

    const OutboundSpec *outbound(const QString &tag) const;
    const DnsServerSpec *dnsServer(const QString &tag) const;
    QString defaultOutboundTag() const;
};

struct LoadResult {
    std::optional<EngineConfig> config;
    QString error;
};

// Reads FILE and decodes it. JSON comments and trailing commas are accepted.
// May throw DeprecationStop once a note has ended the engine.
LoadResult loadConfig(const QString &path);
LoadResult decodeConfig(const QByteArray &text, const QString &pathForMessages);

// What making the service refuses, without the "create service: " that `run`
// puts in front. May throw DeprecationStop.
QString createService(const EngineConfig &config);

// What a start refuses, with its "start service: " head. The log file and
// the listeners are opened by main() in between, in the engine's order.
QString checkOutboundsAndDns(const EngineConfig &config);
QString checkRouter(const EngineConfig &config);

} // namespace standin
