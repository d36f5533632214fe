#include "connection/share_link_document.h"

#include "connection/share_links.h"

#include <QSet>

namespace vexil::connection {

namespace {

// Tags the document or the builder give outbounds of their own: a line named
// like one of them would otherwise be taken for it.
const QSet<QString> kReservedTags = {QStringLiteral("direct"), QStringLiteral("proxy-selector")};

Json dnsSection()
{
    // The domestic resolver first: it is the one that resolves the lines'
    // own server names, which must not wait for a proxy that needs them.
    Json local = {{"type", "udp"}, {"tag", "local"}, {"server", "223.5.5.5"}};
    Json remote = {{"type", "https"}, {"tag", "remote"}, {"server", "8.8.8.8"}};
    return Json{{"servers", Json::array({std::move(local), std::move(remote)})}, {"final", "remote"}};
}

Json routeSection()
{
    return Json{{"rules", Json::array({Json{{"ip_is_private", true}, {"outbound", "direct"}}})},
                {"auto_detect_interface", true},
                {"default_domain_resolver", "local"}};
}

} // namespace

std::optional<ShareLinkDocument> shareLinkDocument(const QString &body)
{
    if (isJsonForm(body)) {
        return std::nullopt;
    }
    ShareLinkOutbounds links = outboundsOfBody(body);
    ShareLinkDocument made;
    made.skipped = std::move(links.skipped);
    made.skippedNames = std::move(links.skippedNames);
    if (links.outbounds.isEmpty()) {
        return made;
    }
    QSet<QString> taken;
    for (const Json &outbound : links.outbounds) {
        taken.insert(QString::fromStdString(outbound.at("tag").get<std::string>()));
    }
    Json outbounds = Json::array();
    for (Json &outbound : links.outbounds) {
        const QString name = QString::fromStdString(outbound.at("tag").get<std::string>());
        if (kReservedTags.contains(name)) {
            QString tag;
            for (int n = 2; tag.isEmpty() || taken.contains(tag); ++n) {
                tag = name + u' ' + QString::number(n);
            }
            taken.insert(tag);
            outbound["tag"] = tag.toStdString();
        }
        outbounds.push_back(std::move(outbound));
    }
    outbounds.push_back(Json{{"type", "direct"}, {"tag", "direct"}});

    made.document = Json::object();
    made.document["log"] = Json{{"level", "info"}, {"timestamp", true}};
    made.document["dns"] = dnsSection();
    made.document["outbounds"] = std::move(outbounds);
    made.document["route"] = routeSection();
    return made;
}

} // namespace vexil::connection
