// How long a connect's work on the subscription takes on large JSON-form
// bodies (finding the line, then building the configuration), measured
// against the least any builder must do with the same document: parse it once
// and write it out once. Both a line that is an outbound's tag and one that is
// not (which falls back to the protocol type and a scan for share links).
//
//   bench_config_builder [--sizes 100,1000,10000] [--runs N] [--check]
//
// --check exits with status 1 when a build takes more than 1.5 times its floor,
// or when build time grows faster with the number of outbounds than the floor does.

#include "connection/config_builder.h"
#include "connection/line.h"
#include "connection/subscription.h"

#include <QCoreApplication>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr double kMaxRatio = 1.5;
// A build may grow a little faster than the floor before the difference means
// more than noise; work quadratic in the outbounds pushes it towards a whole 1.
constexpr double kMaxExtraExponent = 0.1;

const char *const kRegions[] = {"🇭🇰 香港", "🇯🇵 日本", "🇺🇸 美国", "🇸🇬 新加坡", "🇹🇼 台湾", "🇰🇷 韩国", "🇬🇧 英国", "🇩🇪 德国"};

std::string proxyTag(int i)
{
    char number[16];
    std::snprintf(number, sizeof number, "%05d", i);
    return std::string(kRegions[i % 8]) + " " + number + (i % 11 == 0 ? " 流媒体" : "");
}

Json tls(int i, const char *host)
{
    Json t = {{"enabled", true}, {"server_name", host}};
    if (i % 3 == 0) {
        t["alpn"] = Json::array({"h3", "h2", "http/1.1"}); // h3 is dropped for TCP transports
    }
    if (i % 4 == 0) {
        t["utls"] = {{"enabled", true}, {"fingerprint", "chrome"}};
    }
    return t;
}

Json proxy(int i)
{
    const std::string tag = proxyTag(i);
    const std::string host = "node" + std::to_string(i) + ".bench.example";
    Json o = Json::object();
    switch (i % 5) {
    case 0:
        o = {{"type", "vless"}, {"tag", tag}, {"server", host}, {"server_port", 443},
             {"uuid", "3f6c2a9e-8d41-4b7a-9c0e-5a1d2e7b8c94"}, {"flow", "xtls-rprx-vision"}, {"tls", tls(i, host.c_str())}};
        break;
    case 1:
        o = {{"type", "vmess"}, {"tag", tag}, {"server", host}, {"server_port", 8443},
             {"uuid", "3f6c2a9e-8d41-4b7a-9c0e-5a1d2e7b8c94"}, {"security", "auto"}, {"alter_id", 0},
             {"tls", tls(i, host.c_str())}, {"transport", {{"type", "ws"}, {"path", "/vmess"}, {"headers", {{"Host", host}}}}}};
        break;
    case 2:
        o = {{"type", "trojan"}, {"tag", tag}, {"server", host}, {"server_port", 443},
             {"password", "bench-password-" + std::to_string(i)}, {"tls", tls(i, host.c_str())}};
        break;
    case 3:
        o = {{"type", "shadowsocks"}, {"tag", tag}, {"server", host}, {"server_port", 8388},
             {"method", "2022-blake3-aes-128-gcm"}, {"password", "YmVuY2gta2V5LTE2Ynl0ZQ=="}}; // 16 bytes, as the method wants
        break;
    default:
        o = {{"type", "hysteria2"}, {"tag", tag}, {"server", host}, {"server_port", 36712},
             {"password", "bench-password-" + std::to_string(i)}, {"up_mbps", 100}, {"down_mbps", 500},
             {"tls", tls(i, host.c_str())}};
        break;
    }
    if (i % 6 == 0) {
        o["domain_strategy"] = i % 12 == 0 ? "" : "prefer_ipv4";
    }
    if (i % 7 == 3 && i > 0) {
        o["detour"] = proxyTag(i - 1); // a chained line
    }
    return o;
}

// A sing-box document in the older forms the builder migrates: address-style DNS
// servers, DNS rules keyed by outbound, block/dns outbounds, inbound sniffing,
// groups over every line, and remote rule sets downloaded through a group.
Json subscription(int outbounds)
{
    Json tags = Json::array();
    for (int i = 0; i < outbounds; ++i) {
        tags.push_back(proxyTag(i));
    }
    const int extras = std::max(3, outbounds / 20); // rules and rule sets grow with the account too

    Json doc = Json::object();
    doc["log"] = {{"level", "info"}, {"timestamp", true}};

    Json servers = Json::array({
        {{"tag", "remote"}, {"address", "https://1.1.1.1/dns-query"}, {"detour", "节点选择"}},
        {{"tag", "doh-path"}, {"address", "https://dns.bench.example:8443/resolve"}, {"detour", "自动选择"}},
        {{"tag", "dot"}, {"address", "tls://8.8.4.4:853"}, {"detour", tags[0]}},
        {{"tag", "h3"}, {"address", "h3://dns.bench.example/dns-query"}},
        {{"tag", "local"}, {"address", "local"}, {"detour", "direct"}},
        {{"tag", "ali"}, {"address", "223.5.5.5"}, {"detour", "direct"}},
        {{"tag", "dhcp"}, {"address", "dhcp://auto"}},
        {{"tag", "block"}, {"address", "rcode://success"}},
        {{"tag", "refused"}, {"address", "rcode://refused"}},
        {{"type", "https"}, {"tag", "modern"}, {"server", "9.9.9.9"}, {"detour", "节点选择"}},
    });
    Json dnsRules = Json::array({
        {{"outbound", "any"}, {"server", "local"}},
        {{"domain_suffix", Json::array({"ads.example", "tracker.example"})}, {"server", "block"}},
        {{"rule_set", "geosite-cn"}, {"server", "ali"}},
    });
    for (int k = 0; k < extras; ++k) {
        Json by = Json::array();
        for (int i = k; i < outbounds; i += extras) {
            if (by.size() < 4) by.push_back(tags[size_t(i)]);
        }
        Json rule = {{"outbound", by}, {"server", k % 2 ? "dot" : "ali"}};
        if (k % 3 == 0) rule["strategy"] = "ipv4_only";
        dnsRules.push_back(rule);
    }
    doc["dns"] = {{"servers", servers}, {"rules", dnsRules}, {"final", "remote"}, {"strategy", "prefer_ipv4"}};

    doc["inbounds"] = Json::array({
        {{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "0.0.0.0"}, {"listen_port", 7890}, {"sniff", true},
         {"sniff_override_destination", true}},
        {{"type", "tun"}, {"tag", "tun-in"}, {"inet4_address", "172.19.0.1/30"}, {"auto_route", true}, {"strict_route", true},
         {"stack", "mixed"}, {"sniff", true}, {"domain_strategy", "ipv4_only"}},
    });

    Json list = Json::array();
    Json selectorMembers = Json::array({"自动选择"});
    for (const Json &t : tags) selectorMembers.push_back(t);
    selectorMembers.push_back("direct");
    list.push_back({{"type", "selector"}, {"tag", "节点选择"}, {"outbounds", selectorMembers}, {"default", "自动选择"}});
    list.push_back({{"type", "urltest"}, {"tag", "自动选择"}, {"outbounds", tags}, {"url", "https://www.gstatic.com/generate_204"},
                    {"interval", "10m"}, {"tolerance", 50}});
    for (int i = 0; i < outbounds; ++i) {
        list.push_back(proxy(i));
    }
    list.push_back({{"type", "direct"}, {"tag", "direct"}});
    list.push_back({{"type", "block"}, {"tag", "block"}});
    list.push_back({{"type", "dns"}, {"tag", "dns-out"}});
    doc["outbounds"] = list;

    Json rules = Json::array({
        {{"protocol", "dns"}, {"outbound", "dns-out"}},
        {{"clash_mode", "Direct"}, {"outbound", "direct"}},
        {{"clash_mode", "Global"}, {"outbound", "节点选择"}},
        {{"ip_is_private", true}, {"outbound", "direct"}},
        {{"geosite", "cn"}, {"outbound", "direct"}},
        {{"rule_set", Json::array({"geoip-cn"})}, {"outbound", "direct"}},
        {{"domain_suffix", Json::array({"ads.example"})}, {"outbound", "block"}},
    });
    Json ruleSets = Json::array({
        {{"type", "remote"}, {"tag", "geosite-cn"}, {"format", "binary"}, {"url", "https://rules.bench.example/geosite-cn.srs"},
         {"download_detour", "自动选择"}},
        {{"type", "remote"}, {"tag", "geoip-cn"}, {"format", "binary"}, {"url", "https://rules.bench.example/geoip-cn.srs"},
         {"download_detour", "direct"}},
    });
    for (int k = 0; k < extras; ++k) {
        const std::string name = "bench-set-" + std::to_string(k);
        // Through a group (redirected to the selector), through a line (kept) or through one that does not exist.
        const Json detour = k % 3 == 0 ? Json("节点选择") : k % 3 == 1 ? tags[size_t((k * 7) % outbounds)] : Json("gone-" + std::to_string(k));
        ruleSets.push_back({{"type", "remote"}, {"tag", name}, {"format", "binary"},
                            {"url", "https://rules.bench.example/" + name + ".srs"}, {"download_detour", detour}});
        rules.push_back({{"rule_set", name}, {"outbound", k % 4 == 0 ? Json("direct") : tags[size_t((k * 13) % outbounds)]}});
    }
    doc["route"] = {{"rules", rules}, {"rule_set", ruleSets}, {"final", "节点选择"}, {"auto_detect_interface", true}};
    doc["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:9090"}, {"secret", "bench"}}},
                           {"cache_file", {{"enabled", true}}}};
    return doc;
}

double elapsedMs(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times.size() % 2 ? times[times.size() / 2] : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
}

struct Row {
    int outbounds = 0;
    const char *line = "";
    double buildMs = 0;
    double floorMs = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QList<int> sizes = {100, 1000, 10000};
    int runs = 9;
    bool check = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1StringView("--check")) {
            check = true;
        } else if (a == QLatin1StringView("--runs") && i + 1 < args.size()) {
            runs = std::max(1, args.at(++i).toInt());
        } else if (a == QLatin1StringView("--sizes") && i + 1 < args.size()) {
            sizes.clear();
            for (const QString &s : args.at(++i).split(u',', Qt::SkipEmptyParts)) {
                if (s.toInt() > 0) sizes << s.toInt();
            }
        } else {
            std::fputs("usage: bench_config_builder [--sizes 100,1000,10000] [--runs N] [--check]\n", stderr);
            return 2;
        }
    }

    using namespace vexil::connection;
    std::vector<Row> rows;
    std::printf("%10s %10s %12s %12s %8s %17s %12s\n", "outbounds", "line", "match+build ms", "floor ms", "ratio", "µs/outbound", "input KiB"); // µ takes two bytes
    for (const int n : sizes) {
        const std::string text = subscription(n).dump(2);
        const QString body = QString::fromStdString(text);
        // The last line, as the client would pick it: the search for its tag is the
        // longest; and a name that is no tag at all.
        const struct {
            const char *what;
            QString lineJson;
        } cases[] = {
            {"found", QString::fromStdString(Json{{"id", 1}, {"name", proxyTag(n - 1)}, {"type", "vless"}}.dump())},
            {"not found", QString::fromStdString(Json{{"id", 2}, {"name", "火星 99"}, {"type", "vless"}}.dump())},
        };
        for (const auto &c : cases) {
            BuildInputs in;
            in.directDomains = {QStringLiteral("intranet.bench.example"), QStringLiteral("Files.Bench.Example")};
            in.directIps = {QStringLiteral("10.20.30.40"), QStringLiteral("192.0.2.8")};
            in.controllerSecret = QStringLiteral("bench-controller-secret");

            std::size_t sink = 0;
            const auto floorRun = [&] { sink += Json::parse(text).dump(2).size(); };
            const auto buildRun = [&] {
                PreparedSource prepared = prepareSource(body, c.lineJson);
                in.selectorTag = prepared.selectorTag;
                sink += buildConfigurationUtf8(std::move(prepared.document), in).size();
            };
            // One untimed round first (first-touch page faults, lazily built tables),
            // then the two alternate so that a busy machine slows both alike.
            floorRun();
            buildRun();
            std::vector<double> floorTimes;
            std::vector<double> buildTimes;
            for (int r = 0; r < runs; ++r) {
                floorTimes.push_back(elapsedMs(floorRun));
                buildTimes.push_back(elapsedMs(buildRun));
            }
            if (sink == 0) return 3; // keeps the work from being optimised away
            const double floorMs = median(floorTimes);
            const double buildMs = median(buildTimes);

            rows.push_back({n, c.what, buildMs, floorMs});
            std::printf("%10d %10s %12.2f %12.2f %8.2f %16.2f %12.0f\n", n, c.what, buildMs, floorMs, buildMs / floorMs,
                        buildMs * 1000 / n, double(text.size()) / 1024);
            std::fflush(stdout);
        }
    }

    bool met = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].buildMs > kMaxRatio * rows[i].floorMs) {
            std::printf("missed: %d outbounds, line %s, take %.2f times the floor (at most %.1f)\n", rows[i].outbounds, rows[i].line,
                        rows[i].buildMs / rows[i].floorMs, kMaxRatio);
            met = false;
        }
        // Growth exponents between neighbouring sizes, per kind of line: 1 is linear.
        if (i < 2) continue;
        const Row &before = rows[i - 2];
        const double steps = std::log(double(rows[i].outbounds) / before.outbounds);
        const double build = std::log(rows[i].buildMs / before.buildMs) / steps;
        const double floor = std::log(rows[i].floorMs / before.floorMs) / steps;
        std::printf("growth %d -> %d (%s): build n^%.2f, floor n^%.2f\n", before.outbounds, rows[i].outbounds, rows[i].line, build,
                    floor);
        if (build > floor + kMaxExtraExponent) {
            std::printf("missed: build time grows faster than the floor between %d and %d outbounds\n", before.outbounds,
                        rows[i].outbounds);
            met = false;
        }
    }
    return check && !met ? 1 : 0;
}
