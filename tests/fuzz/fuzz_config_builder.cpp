// A subscription body through what a connect does with it: the line match and
// the build (migration included), in each of the three modes a connect can
// ask for. Whatever the body holds, the result must be JSON the engine can read.

#include "fuzz_support.h"

#include "connection/config_builder.h"
#include "connection/line.h"
#include "connection/subscription.h"
#include "panel/panel_errors.h"
#include "panel/panel_parse.h"

using namespace vexil;
using connection::BuildInputs;
using connection::Json;
using panel::PlainError;
using vexil::fuzz::require;

namespace {

struct Mode {
    const char *name;
    bool tun;
    bool isMac;
};
constexpr Mode kModes[] = {
    {"proxy", false, true},
    {"TUN on macOS", true, true},
    {"TUN elsewhere", true, false},
};

BuildInputs inputsFor(const Mode &mode, bool global, const QString &selectorTag)
{
    BuildInputs in;
    in.selectorTag = selectorTag;
    in.globalMode = global;
    in.tunMode = mode.tun;
    in.isMac = mode.isMac;
    in.controllerSecret = QStringLiteral("fuzz-controller-secret");
    in.directDomains = {QStringLiteral("panel.example.com"), QStringLiteral("cdn.example.net")};
    in.directIps = {QStringLiteral("203.0.113.7"), QStringLiteral("198.51.100.20")};
    return in;
}

void requireJsonObject(const std::string &configuration, const char *what)
{
    const Json out = Json::parse(configuration, nullptr, false);
    require(!out.is_discarded() && out.is_object(), what);
}

// The line a user most likely picked: the first outbound with a tag.
connection::Line pickedLine(const Json &document)
{
    connection::Line line;
    line.id = 1;
    line.name = QStringLiteral("🇭🇰 香港 01");
    line.type = QStringLiteral("vless");
    for (const Json *outbound : connection::walkOutbounds(document)) {
        const QString tag = panel::asText(panel::member(*outbound, "tag")).trimmed();
        if (!tag.isEmpty()) {
            line.name = tag;
            line.type = panel::asText(panel::member(*outbound, "type")).trimmed();
            break;
        }
    }
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString body = vexil::fuzz::utf8Text(data, size);
    // The global switch from the input itself, so both settings get explored.
    const bool global = size > 0 && (data[size - 1] & 1);

    const std::optional<Json> document = connection::jsonFormDocument(body);
    if (!document) {
        return 0;
    }
    const QString lineJson = pickedLine(*document).toLineJson();
    for (const Mode &mode : kModes) {
        try {
            connection::PreparedSource prepared = connection::prepareSource(body, lineJson);
            const BuildInputs in = inputsFor(mode, global, prepared.selectorTag);
            requireJsonObject(connection::buildConfigurationUtf8(std::move(prepared.document), in),
                              "a connect's configuration is a JSON object");
        } catch (const PlainError &) {
        }
    }
    // The support tool's road: text in, no line match, and no selector at all.
    for (const QString &tag : {QStringLiteral("proxy"), QString()}) {
        try {
            BuildInputs in = inputsFor(kModes[0], global, tag);
            in.sourceText = body;
            requireJsonObject(connection::buildConfiguration(in).toStdString(),
                              "the tool's configuration is a JSON object");
        } catch (const PlainError &) {
        }
    }
    return 0;
}
