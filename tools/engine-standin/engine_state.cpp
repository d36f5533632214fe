/*
 * Answers three questions about a running engine from one configuration and a few in-memory
 * tables: which outbound a tag leads to, what the controller API should report, and which proxied
 * connections are open. The constructor seeds each selector's choice, select() changes it, and
 * now() is the single reader through which chainFor(), firstHop() and proxy() follow groups. A
 * connection enters with addConnection(), is counted by the returned id, and leaves through
 * removeConnection() or closeConnection(). The connection map and the order list must hold the
 * same ids, so both change together.
 */
#include "engine_state.h"

#include "engine_log.h"

#include <QHostAddress>
#include <QUuid>

namespace standin {

namespace {

std::string utf8(const QString &s)
{
    return s.toStdString();
}

// The controller's spelling of outbound types.
QString displayType(const QString &type)
{
    static const QHash<QString, QString> kNames = {
        {QStringLiteral("selector"), QStringLiteral("Selector")},
        {QStringLiteral("urltest"), QStringLiteral("URLTest")},
        {QStringLiteral("direct"), QStringLiteral("Direct")},
        {QStringLiteral("block"), QStringLiteral("Reject")},
        {QStringLiteral("socks"), QStringLiteral("SOCKS")},
        {QStringLiteral("http"), QStringLiteral("HTTP")},
        {QStringLiteral("shadowsocks"), QStringLiteral("Shadowsocks")},
        {QStringLiteral("vmess"), QStringLiteral("VMess")},
        {QStringLiteral("trojan"), QStringLiteral("Trojan")},
        {QStringLiteral("naive"), QStringLiteral("Naive")},
        {QStringLiteral("hysteria"), QStringLiteral("Hysteria")},
        {QStringLiteral("shadowtls"), QStringLiteral("ShadowTLS")},
        {QStringLiteral("vless"), QStringLiteral("VLESS")},
        {QStringLiteral("tuic"), QStringLiteral("TUIC")},
        {QStringLiteral("hysteria2"), QStringLiteral("Hysteria2")},
        {QStringLiteral("anytls"), QStringLiteral("AnyTLS")},
        {QStringLiteral("tor"), QStringLiteral("Tor")},
        {QStringLiteral("ssh"), QStringLiteral("SSH")},
        {QStringLiteral("wireguard"), QStringLiteral("WireGuard")},
        {QStringLiteral("tailscale"), QStringLiteral("Tailscale")},
    };
    // A type without an entry is shown under its configuration spelling.
    return kNames.value(type, type);
}

QString isoTime(const QDateTime &time)
{
    // Converting to UTC first makes the text end in Z, whatever the machine's time zone.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

EngineState::EngineState(EngineConfig config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
{
    // Reads m_config, since the parameter has already been moved from. A selector with neither
    // default nor members stores an empty string, which now() then returns.
    for (const OutboundSpec &spec : m_config.outbounds) {
        if (spec.type == QLatin1String("selector")) {
            m_selected.insert(spec.tag, spec.defaultMember.isEmpty() ? spec.members.value(0) : spec.defaultMember);
        }
    }
    m_mode = m_config.controller ? m_config.controller->defaultMode : QStringLiteral("Rule");
}

// An empty result means there is nothing further to follow: the tag is unknown, is not a group, or
// the group has no member. chainFor() relies on this to stop at a leaf.
QString EngineState::now(const QString &groupTag) const
{
    const OutboundSpec *spec = m_config.outbound(groupTag);
    if (!spec || !spec->isGroup()) {
        return {};
    }
    if (spec->type == QLatin1String("selector")) {
        return m_selected.value(groupTag);
    }
    // The stand-in runs no URL tests of its own, so a urltest group stays on its first member.
    return spec->members.value(0);
}

// The checks run from the tag to its type to its members, so the result names the first thing that
// failed, and nothing changes unless all three pass.
EngineState::Selection EngineState::select(const QString &selectorTag, const QString &member)
{
    const OutboundSpec *spec = m_config.outbound(selectorTag);
    if (!spec) {
        return Selection::NoSuchProxy;
    }
    if (spec->type != QLatin1String("selector")) {
        return Selection::NotSelector;
    }
    if (!spec->members.contains(member)) {
        return Selection::NotMember;
    }
    const QString previous = m_selected.value(selectorTag);
    // The new choice is stored before any connection is closed, so a close callback that asks
    // now() already sees the new member.
    m_selected.insert(selectorTag, member);
    if (previous != member && spec->interruptExisting) {
        // Connections that went through the previous member end, as with the real selector.
        const QStringList ids = m_connectionOrder;
        // Walks a copy because closing edits m_connectionOrder. A callback may also have removed a
        // later id, hence the lookup on each pass.
        for (const QString &id : ids) {
            const auto it = m_connections.constFind(id);
            if (it == m_connections.constEnd()) {
                continue;
            }
            // Chains run leaf first, so the member a selector used stands just before it. In
            // [node, auto, main] the member of main is auto, at index 1 when main is at 2. The
            // test at > 0 rules out both an absent selector (-1) and one with nothing before it.
            const qsizetype at = it->chains.indexOf(selectorTag);
            if (at > 0 && it->chains.at(at - 1) == previous) {
                closeConnection(id);
            }
        }
    }
    return Selection::Changed;
}

// Matching ignores case, but the configured spelling is what gets stored: a request for "rule"
// selects "Rule" if that is the listed form. An unlisted mode is ignored silently, and repeating
// the current mode logs nothing.
void EngineState::requestMode(const QString &requested)
{
    if (!m_config.controller) {
        return;
    }
    for (const QString &mode : m_config.controller->modes) {
        if (mode.compare(requested, Qt::CaseInsensitive) == 0) {
            if (m_mode != mode) {
                m_mode = mode;
                info(QStringLiteral("clash-api: updated mode: ") + mode);
            }
            return;
        }
    }
}

// Prepending while walking down gives leaf-first order: main using auto using node yields [node,
// auto, main]. The contains() test ends a cycle of groups, so a using b using a yields [b, a].
// Detours are not followed, and an unknown tag still appears as the only entry.
QStringList EngineState::chainFor(const QString &tag) const
{
    QStringList chain;
    QString current = tag;
    while (!current.isEmpty() && !chain.contains(current)) {
        chain.prepend(current);
        current = now(current);
    }
    return chain;
}

EngineState::Hop EngineState::firstHop(const QString &tag, const QUrl &target) const
{
    Hop hop;
    hop.host = target.host();
    // Without an explicit port, https targets get 443 and every other scheme gets 80.
    hop.port = quint16(target.port(target.scheme() == QLatin1String("https") ? 443 : 80));
    QString current = tag;
    // Each group step and each detour step uses one of the 32 passes, which bounds a configuration
    // whose groups or detours refer back to themselves.
    for (int depth = 0; depth < 32; ++depth) {
        const OutboundSpec *spec = m_config.outbound(current);
        if (!spec) {
            hop.error = QStringLiteral("outbound not found: ") + current;
            return hop;
        }
        if (spec->isGroup()) {
            current = now(current);
            continue;
        }
        if (spec->type == QLatin1String("block")) {
            hop.error = QStringLiteral("blocked");
            return hop;
        }
        // A direct outbound leaves the hop as it is, while others replace it with their own
        // server. If a (server s1) detours through b (server s2), s2 is dialed first; if b is
        // direct, the answer stays s1.
        if (spec->type != QLatin1String("direct")) {
            if (spec->server.isEmpty() || spec->serverPort == 0) {
                hop.error = QStringLiteral("missing server address");
                return hop;
            }
            hop.host = spec->server;
            hop.port = quint16(spec->serverPort);
        }
        if (spec->detour.isEmpty()) {
            // Only a path made of direct outbounds can get here without a host, when the URL
            // itself had none.
            if (hop.host.isEmpty()) {
                hop.error = QStringLiteral("missing destination");
            }
            return hop;
        }
        current = spec->detour;
    }
    // Names the tag the walk started from, not the one where it ran out of passes.
    hop.error = QStringLiteral("detour loop at outbound[%1]").arg(tag);
    return hop;
}

void EngineState::recordDelay(const QString &tag, int delayMs)
{
    // Overwrites the earlier result, so proxy() reports a history of at most one entry.
    m_delays.insert(tag, DelayRecord{QDateTime::currentDateTimeUtc(), delayMs});
}

void EngineState::forgetDelay(const QString &tag)
{
    m_delays.remove(tag);
}

Json EngineState::proxy(const QString &tag) const
{
    Json out = Json::object();
    Json history = Json::array();
    // GLOBAL is a made-up group over all configured outbounds. It is answered before the lookup,
    // so this name never reaches the configuration.
    if (tag == QLatin1String("GLOBAL")) {
        Json all = Json::array();
        for (const OutboundSpec &spec : m_config.outbounds) {
            all.push_back(utf8(spec.tag));
        }
        out["type"] = "Fallback";
        out["name"] = "GLOBAL";
        out["udp"] = true;
        out["history"] = history;
        out["now"] = utf8(m_config.defaultOutboundTag());
        out["all"] = all;
        return out;
    }
    const OutboundSpec *spec = m_config.outbound(tag);
    // An unknown tag gives a default-constructed Json instead of an object with fields.
    if (!spec) {
        return Json();
    }
    const auto delay = m_delays.constFind(tag);
    if (delay != m_delays.constEnd()) {
        history.push_back(Json{{"time", utf8(isoTime(delay->time))}, {"delay", delay->delay}});
    }
    out["type"] = utf8(displayType(spec->type));
    out["name"] = utf8(spec->tag);
    out["udp"] = spec->udp;
    out["history"] = history;
    if (spec->isGroup()) {
        Json all = Json::array();
        for (const QString &member : spec->members) {
            all.push_back(utf8(member));
        }
        out["now"] = utf8(now(tag));
        out["all"] = all;
    }
    return out;
}

Json EngineState::proxies() const
{
    Json list = Json::object();
    list["GLOBAL"] = proxy(QStringLiteral("GLOBAL"));
    for (const OutboundSpec &spec : m_config.outbounds) {
        list[utf8(spec.tag)] = proxy(spec.tag);
    }
    return Json{{"proxies", list}};
}

Json EngineState::connections() const
{
    Json list = Json::array();
    // The map is sorted by random id, so the separate list is what keeps connections in the order
    // they were added.
    for (const QString &id : m_connectionOrder) {
        const TrackedConnection &c = m_connections[id];
        Json chains = Json::array();
        for (const QString &tag : c.chains) {
            chains.push_back(utf8(tag));
        }
        const QHostAddress destination(c.host);
        list.push_back(Json{
            {"id", utf8(c.id)},
            {"metadata",
             Json{{"network", "tcp"},
                  {"type", utf8(c.inboundType + u'/' + c.inboundTag)},
                  {"sourceIP", utf8(c.sourceAddress)},
                  {"destinationIP", destination.isNull() ? std::string() : utf8(c.host)},
                  {"sourcePort", utf8(QString::number(c.sourcePort))},
                  {"destinationPort", utf8(QString::number(c.port))},
                  {"host", destination.isNull() ? utf8(c.host) : std::string()},
                  {"dnsMode", "normal"},
                  {"processPath", ""}}},
            {"upload", c.upload},
            {"download", c.download},
            {"start", utf8(isoTime(c.start))},
            {"chains", chains},
            {"rule", "final"},
            {"rulePayload", ""},
        });
    }
    return Json{{"downloadTotal", m_downloadTotal},
                {"uploadTotal", m_uploadTotal},
                {"connections", list},
                {"memory", 0}};
}

QString EngineState::addConnection(TrackedConnection connection)
{
    // Any id or start time set by the caller is replaced here.
    connection.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    connection.start = QDateTime::currentDateTimeUtc();
    // The id is copied out because the next statement moves the connection away.
    const QString id = connection.id;
    m_connections.insert(id, std::move(connection));
    m_connectionOrder << id;
    return id;
}

// Safe to repeat for an id already gone, which closeConnection() depends on. The totals keep the
// bytes of removed connections.
void EngineState::removeConnection(const QString &id)
{
    m_connections.remove(id);
    m_connectionOrder.removeOne(id);
}

void EngineState::countUpload(const QString &id, qint64 bytes)
{
    // The total grows even if the connection has already been removed; only the per-connection
    // count needs a live entry.
    m_uploadTotal += bytes;
    const auto it = m_connections.find(id);
    if (it != m_connections.end()) {
        it->upload += bytes;
    }
}

void EngineState::countDownload(const QString &id, qint64 bytes)
{
    m_downloadTotal += bytes;
    const auto it = m_connections.find(id);
    if (it != m_connections.end()) {
        it->download += bytes;
    }
}

void EngineState::closeAllConnections()
{
    // The copy keeps the loop valid while each close shortens m_connectionOrder.
    const QStringList ids = m_connectionOrder;
    for (const QString &id : ids) {
        closeConnection(id);
    }
}

bool EngineState::closeConnection(const QString &id)
{
    const auto it = m_connections.constFind(id);
    if (it == m_connections.constEnd()) {
        return false;
    }
    // The session's close removes its entry; copy the callback first.
    const std::function<void()> close = it->close;
    // Calling an empty std::function would throw, so an entry without a callback is just removed.
    if (close) {
        close();
    }
    // Covers callbacks that do not remove the entry themselves, and does nothing when they have.
    removeConnection(id);
    return true;
}

} // namespace standin
