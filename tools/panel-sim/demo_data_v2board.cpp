// The lines of the v2board flavour's demo data set, as a V2Board-family panel
// keeps them: one table per protocol, so ids start at 1 in each and repeat
// across types; rates are text as its admin forms store them; the group list
// holds numbers as text; each record carries the protocol's own settings the
// generic share links are made from.

#include "demo_data.h"

namespace panelsim {

namespace {

// A fixed instant instead of the current time, so the records come out the same on each run.
constexpr qint64 kCreatedAt = 1700000000;

// Fills in the members the protocols share; callers add their own to the returned object. The
// times come from id and sort: id 12 with sort 12 gives created_at 1700000000 + 43200 + 12 =
// 1700043212. Adding sort keeps lines with the same id apart. `port` is text while `server_port`
// is a number, so a reader has to cope with both forms.
Json line(int id, const char *type, const char *name, const char *rate, Json tags, int online, int group,
          const char *host, int sort)
{
    return Json{{"id", id},
                {"type", type},
                {"group_id", Json::array({std::to_string(group)})},
                {"route_id", nullptr},
                {"parent_id", nullptr},
                {"name", name},
                {"tags", std::move(tags)},
                {"rate", rate},
                {"host", host},
                {"port", "443"},
                {"server_port", 443},
                {"show", 1},
                {"sort", sort},
                {"is_online", online},
                {"created_at", kCreatedAt + id * 3600 + sort},
                {"updated_at", kCreatedAt + 86400 * 30 + sort}};
}

// `network` decides the shape of the record. Both branches set the same members, with null where
// one does not apply, so a reader finds the key in each vless line.
Json vless(int id, const char *name, const char *rate, Json tags, int online, int group, const char *host, int sort,
           const char *network)
{
    Json out = line(id, "vless", name, rate, std::move(tags), online, group, host, sort);
    // The vless table keeps its port as a number, the others as text.
    out["port"] = 443;
    out["network"] = network;
    // Comparing the bare pointers with == would compare addresses, hence the std::string.
    if (std::string(network) == "tcp") {
        out["tls"] = 2; // REALITY
        out["flow"] = "xtls-rprx-vision";
        out["tls_settings"] = {{"server_name", "www.microsoft.com"},
                               {"public_key", "gGLLl3bXtW8dT8kQJ3vBFnSFQ_Gq1c6XbG0cAmWwh2Y"},
                               {"short_id", "6ba85179e30d4fc2"},
                               {"fingerprint", "chrome"}};
        out["network_settings"] = nullptr;
    } else {
        out["tls"] = 1;
        out["flow"] = nullptr;
        out["tls_settings"] = {{"server_name", host}, {"fingerprint", "chrome"}};
        // Whatever is neither "tcp" nor "ws" gets the gRPC form; a further transport needs a case
        // of its own here.
        out["network_settings"] = std::string(network) == "ws"
                                      ? Json{{"path", "/vless"}, {"headers", {{"Host", host}}}}
                                      : Json{{"serviceName", "vexil-grpc"}};
    }
    return out;
}

// The two leading numbers are id and version, in that order: hysteria(2, 1, ...) below is record 2
// of version 1.
Json hysteria(int id, int version, const char *name, const char *rate, Json tags, int group, const char *host,
              int sort)
{
    Json out = line(id, "hysteria", name, rate, std::move(tags), 1, group, host, sort);
    out["version"] = version;
    out["server_name"] = host;
    out["insecure"] = 0;
    out["up_mbps"] = 100;
    out["down_mbps"] = 500;
    // V2Board writes version 1's obfuscation into the link without "=", which
    // no client reads; only version 2 carries one here.
    out["obfs"] = version == 2 ? Json("salamander") : Json();
    out["obfs_password"] = version == 2 ? Json("demo-obfs") : Json();
    return out;
}

} // namespace

Json v2boardDemoServers()
{
    Json vmess = line(1, "vmess", "🇯🇵 日本 02", "1", Json::array({"日本"}), 1, 1, "jp02.vexil.test", 2);
    vmess["tls"] = 1;
    vmess["network"] = "ws";
    // Camel case here and in tlsSettings, where the vless records say network_settings and
    // tls_settings: a reader must choose the name by type.
    vmess["networkSettings"] = {{"path", "/vmess"}, {"headers", {{"Host", "jp02.vexil.test"}}}};
    vmess["tlsSettings"] = {{"serverName", "jp02.vexil.test"}};

    Json trojan = line(1, "trojan", "美国 03 流媒体", "1.50", Json::array({"美国", "流媒体"}), 1, 1, "us03.vexil.test", 3);
    trojan["server_name"] = "us03.vexil.test";
    trojan["allow_insecure"] = 0;
    trojan["network"] = nullptr;

    // Takes line()'s arguments in their order, without type and online, which are fixed, and the
    // cipher last.
    const auto shadowsocks = [](int id, const char *name, const char *rate, Json tags, int group, const char *host,
                                int sort, const char *cipher) {
        Json out = line(id, "shadowsocks", name, rate, std::move(tags), 1, group, host, sort);
        out["cipher"] = cipher;
        out["obfs"] = nullptr;
        return out;
    };

    Json tuic = line(1, "tuic", "韩国 06", "0.80", Json::array({"韩国"}), 1, 1, "kr06.vexil.test", 6);
    tuic["server_name"] = "kr06.vexil.test";
    tuic["insecure"] = 0;
    tuic["disable_sni"] = 0;
    tuic["congestion_control"] = "bbr";
    tuic["udp_relay_mode"] = "native";

    Json trojanFr = line(12, "trojan", "法国 12", "1.50", Json::array({"法国", "流媒体"}), 1, 2, "fr12.vexil.test", 12);
    trojanFr["server_name"] = "fr12.vexil.test";
    trojanFr["allow_insecure"] = 0;
    trojanFr["network"] = nullptr;

    // Listed by ascending sort, which skips 10. An id alone does not name a line, since 1 stands
    // for six of them: type and id together are the key, and a new line must keep that pair
    // unique. Sorts 11 to 13 are in group 2, and 英国 07 is the one line with is_online 0.
    return Json::array({
        vless(1, "香港 01", "1", Json::array({"香港", "IPLC"}), 1, 1, "hk01.vexil.test", 1, "tcp"),
        vmess,
        trojan,
        shadowsocks(1, "新加坡 04", "1", Json::array({"新加坡"}), 1, "sg04.vexil.test", 4, "2022-blake3-aes-128-gcm"),
        hysteria(1, 2, "台湾 05", "2", Json::array({"台湾", "游戏"}), 1, "tw05.vexil.test", 5),
        tuic,
        vless(2, "英国 07", "1", Json::array({"英国"}), 0, 1, "uk07.vexil.test", 7, "ws"),
        vless(3, "日本 08 gRPC", "1", Json::array({"日本"}), 1, 1, "jp08.vexil.test", 8, "grpc"),
        hysteria(2, 1, "澳门 09", "1", Json::array({"澳门"}), 1, "mo09.vexil.test", 9),
        vless(11, "德国 11", "1", Json::array({"德国"}), 1, 2, "de11.vexil.test", 11, "tcp"),
        trojanFr,
        shadowsocks(13, "荷兰 13", "0.50", Json::array({"荷兰"}), 2, "nl13.vexil.test", 13, "aes-128-gcm"),
    });
}

} // namespace panelsim
