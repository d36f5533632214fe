#pragma once

// Reading the configuration the way the engine does: first the decode that
// `check` also runs (syntax, field names, types, per-object errors), then the
// look-ups that only a real start makes (tags named elsewhere, rule-set files).
// Error texts are the chain the engine prints after "FATAL[0000] ".

#include <nlohmann/json.hpp>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace standin {

using Json = nlohmann::ordered_json;

struct OutboundSpec {
    int index = 0;
    QString tag;
    QString type;
    QStringList members; // selector and urltest
    QString defaultMember; // selector; empty means the first member
    bool interruptExisting = false;
    QString detour;
    QString server;
    int serverPort = 0;
    bool udp = true;

    bool isGroup() const { return type == QLatin1String("selector") || type == QLatin1String("urltest"); }
};

struct InboundSpec {
    int index = 0;
    QString tag;
    QString type;
    QString listen;
    int listenPort = 0;
    bool hasUsers = false;
};

struct RuleSetSpec {
    int index = 0;
    QString tag;
    QString type;
    QString path;
    QString downloadDetour;
};

struct ControllerSpec {
    QString address;
    QString secret;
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
    QString routeFinal; // as written; empty means the first outbound
    std::optional<ControllerSpec> controller;

    const OutboundSpec *outbound(const QString &tag) const;
    QString defaultOutboundTag() const;
};

struct LoadResult {
    std::optional<EngineConfig> config;
    QString error;
};

// Reads FILE and decodes it. JSON comments and trailing commas are accepted.
LoadResult loadConfig(const QString &path);
LoadResult decodeConfig(const QByteArray &text, const QString &pathForMessages);

// The references a start resolves; empty when all are found.
QString checkReferences(const EngineConfig &config);

// Local rule-set files, resolved against the working directory.
QString checkRuleSetFiles(const EngineConfig &config);

} // namespace standin
