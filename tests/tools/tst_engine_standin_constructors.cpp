// What the engine's outbound constructors refuse once the options decoded:
// the TLS client (std, uTLS, Reality, ECH) and the protocols' own checks.
// `check` runs them through box.New, so each row is one outbound checked by
// the real program, standard error compared whole; a row with nothing
// expected is an outbound the engine takes. The source deciding each row is
// named beside it, at v1.12.12 / v1.13.2 and the libraries they pin.

#include "standin_process.h"

#include <QTest>

using namespace standin_test;

namespace {

// Shared by vless(), tuic() and the VMess rows. Two TUIC rows spell out their own copy of it, once
// ending in g and once in braces, so a change here does not reach them.
const char kUuid[] = "bf000d23-0752-40b4-affe-68f7707a9661";

// Wraps a refusal in the line printed when making the outbound fails. The index is 0 because
// outbounds() puts the row's outbound first. The newline belongs to the text, since standard error
// is compared whole: made("missing password") gives "FATAL[0000] initialize outbound[0]: missing
// password" and a line end.
QByteArray made(const char *refusal)
{
    return QByteArray("FATAL[0000] initialize outbound[0]: ") + refusal + '\n';
}

// For a refusal that comes earlier, while the configuration is decoded. The prefix ends in a dot,
// so the argument must begin with the field's path inside the outbound, such as "auth: ..." or
// "tls.kernel_tx: ...". outbounds() fills in %C.
QByteArray decoded(const char *refusal)
{
    return QByteArray("FATAL[0000] decode config at %C: outbounds[0].") + refusal + '\n';
}

// The argument is spliced into the tls object behind server_name, so it is either empty or starts
// with a comma. Keys of the outbound itself cannot go through it; the flow rows insert theirs into
// the finished string.
std::string vless(const std::string &tls)
{
    return std::string(R"({"type": "vless", "tag": "x", "server": "127.0.0.1", "server_port": 443, "uuid": ")") + kUuid
           + R"(", "tls": {"enabled": true, "server_name": "a.example")" + tls + "}}";
}

// Unlike vless(), the extra text sits at the outbound's top level between two commas. It must not
// be empty and must carry no comma at either end, or the JSON breaks.
std::string withTls(const char *type, const std::string &extra)
{
    return std::string(R"({"type": ")") + type + R"(", "tag": "x", "server": "127.0.0.1", "server_port": 443, )"
           + extra + R"(, "tls": {"enabled": true, "server_name": "a.example"}})";
}

// Method and password are pasted in without JSON escaping, so they may hold no quote or backslash.
// The extra text follows the password and, when given, starts with a comma.
std::string shadowsocks(const char *method, const char *password, const std::string &extra = {})
{
    return std::string(R"({"type": "shadowsocks", "tag": "x", "server": "127.0.0.1", "server_port": 8388, "method": ")")
           + method + R"(", "password": ")" + password + "\"" + extra + "}";
}

// Supplies a valid uuid so that a row can test what is checked besides it. The rows about the uuid
// call withTls() directly, as a second uuid key would clash with this one.
std::string tuic(const std::string &extra)
{
    return withTls("tuic", std::string(R"("uuid": ")") + kUuid + "\", " + extra);
}

// Starts with a comma because it is passed to vless() as part of the tls object. It enables uTLS
// next to Reality.
const char kReality[] =
    R"(, "utls": {"enabled": true, "fingerprint": "chrome"}, "reality": {"enabled": true, "public_key": "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0", "short_id": "0123abcd"})";

// The order streamed here must match the order and types of the columns in constructorRows().
void row(const char *name, const char *version, const std::string &outbound, const QByteArray &expected)
{
    QTest::newRow(name) << QString::fromLatin1(version) << QByteArray::fromStdString(outbound) << expected;
}

// One outbound each; the source deciding a row is named above it.
void constructorRows()
{
    // The columns have to exist before the first row is added, and outbounds() fetches them by
    // these names and types.
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("outbound");
    QTest::addColumn<QByteArray>("expected"); // standard error of `check`; %C is the configuration's path

    // common/tls/config.go ParseTLSVersion, std_client.go / utls_client.go NewSTDClient / NewUTLSClient.
    row("TLS version above 1.3", "1.13", vless(R"(, "min_version": "1.4")"),
        made("parse min_version: unknown tls version:1.4"));
    row("TLS version written TLS1.3", "1.12", vless(R"(, "max_version": "TLS1.3")"),
        made("parse max_version: unknown tls version:TLS1.3"));
    row("TLS versions 1.2 to 1.3", "1.12", vless(R"(, "min_version": "1.2", "max_version": "1.3")"), {});
    // crypto/tls CipherSuites(): the RSA key exchange suites are among the insecure ones.
    row("insecure cipher suite", "1.13", vless(R"(, "cipher_suites": ["TLS_AES_128_GCM_SHA256", "TLS_RSA_WITH_AES_128_GCM_SHA256"])"),
        made("unknown cipher_suite: TLS_RSA_WITH_AES_128_GCM_SHA256"));
    // The suites are given here as a bare string, not a list. The refusal names the suite, so the
    // string is read as a list of one.
    row("OpenSSL cipher name under uTLS", "1.12", vless(R"(, "cipher_suites": "ECDHE-RSA-AES128-GCM-SHA256", "utls": {"enabled": true})"),
        made("unknown cipher_suite: ECDHE-RSA-AES128-GCM-SHA256"));
    row("cipher suites Go has", "1.13",
        vless(R"(, "cipher_suites": ["TLS_CHACHA20_POLY1305_SHA256", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"])"), {});
    // The path is relative and the working directory is a fresh temporary one, so the file cannot
    // exist. The message repeats the path as it was written.
    row("certificate file missing", "1.13", vless(R"(, "certificate_path": "certs/ca.pem")"),
        made("read certificate: open certs/ca.pem: no such file or directory"));
    // The certificate file is missing here too, yet the conflict is what gets reported: the row
    // also pins that this check comes before the file is read.
    row("pinned key beside a certificate file", "1.13",
        vless(R"(, "certificate_path": "certs/ca.pem", "certificate_public_key_sha256": ["AAAA"])"),
        made("certificate_public_key_sha256 is conflict with certificate or certificate_path"));
    // "x" is no certificate, but the missing key is reported first, so the contents do not matter
    // to this row.
    row("client certificate without its key", "1.13", vless(R"(, "client_certificate": ["x"])"),
        made("client certificate and client key must be provided together"));
    // option/tls.go: the kTLS keys arrived with 1.13; off Linux the client refuses them.
    row("kTLS keys under 1.12", "1.12", vless(R"(, "kernel_tx": true)"),
        decoded("tls.kernel_tx: json: unknown field \"kernel_tx\""));
#ifdef Q_OS_LINUX
    // One of the two rows is compiled in, so the same outbound is expected to pass on Linux and to
    // be refused elsewhere.
    row("kTLS on Linux", "1.13", vless(R"(, "kernel_rx": true)"), {});
#else
    row("kTLS off Linux", "1.13", vless(R"(, "kernel_rx": true)"), made("kTLS is only supported on Linux"));
#endif
    // common/tls/ech.go parseECHClientConfig; 1.12 reports the note, which stops it already.
    const std::string legacyEch = R"(, "ech": {"enabled": true, "pq_signature_schemes_enabled": true})";
    // This row and the next use the same outbound. Under 1.13 it fails while the outbound is made,
    // so made() fits; under 1.12 the text is two lines of another form and is written out in full.
    row("legacy ECH flag", "1.13", vless(legacyEch),
        made("legacy ECH options are deprecated in sing-box 1.12.0 and removed in sing-box 1.13.0"));
    row("legacy ECH flag under 1.12", "1.12", vless(legacyEch),
        "ERROR[0000] legacy ECH options is deprecated in sing-box 1.12.0 and will be removed in sing-box 1.13.0, "
        "checkout documentation for migration: https://sing-box.sagernet.org/deprecated/#legacy-ech-fields\n"
        "FATAL[0000] to continuing using this feature, set environment variable ENABLE_DEPRECATED_LEGACY_ECH_OPTIONS=true\n");
    row("ECH configuration file missing", "1.13", vless(R"(, "ech": {"enabled": true, "config_path": "ech.pem"})"),
        made("read ECH config: open ech.pem: no such file or directory"));
    row("ECH query server name under 1.12", "1.12", vless(R"(, "ech": {"enabled": true, "query_server_name": "b.example"})"),
        decoded("tls.ech.query_server_name: json: unknown field \"query_server_name\""));
    // The right-hand literal is turned into a std::string because two character arrays cannot be
    // joined with +.
    row("Reality with ECH", "1.13", vless(kReality + std::string(R"(, "ech": {"enabled": true})")),
        made("Reality is conflict with ECH"));

    // protocol/hysteria/outbound.go, sing-quic hysteria.NewClient: the speeds before the ports.
    row("hysteria without speeds", "1.13", withTls("hysteria", R"("auth_str": "p", "server_ports": ["1-2"])"),
        made("missing upload speed"));
    // The upload speed is present, so the check gets past it and stops at the download speed.
    row("hysteria without download speed", "1.12", withTls("hysteria", R"("auth_str": "p", "up_mbps": 100)"),
        made("missing download speed"));
    // Shows both spellings of a speed at once: a number under up_mbps and a text with its unit
    // under down.
    row("hysteria with speeds", "1.13", withTls("hysteria", R"("auth_str": "p", "up_mbps": 100, "down": "50 Mbps")"), {});
    // HysteriaOutboundOptions.Auth is []byte: encoding/json reads padded standard base64.
    row("hysteria auth not base64", "1.13", withTls("hysteria", R"("auth": "my-password", "up_mbps": 10, "down_mbps": 10)"),
        decoded("auth: illegal base64 data at input byte 2"));
    // The offset tells the two base64 failures apart. "my-password" breaks at its hyphen, byte 2,
    // while "YWI" has valid letters but an incomplete group of four, reported at the group's
    // start, byte 0. With "=" added it decodes to the two bytes "ab".
    row("hysteria auth without padding", "1.12", withTls("hysteria", R"("auth": "YWI", "up_mbps": 10, "down_mbps": 10)"),
        decoded("auth: illegal base64 data at input byte 0"));
    row("hysteria auth in base64", "1.13", withTls("hysteria", R"("auth": "YWI=", "up_mbps": 10, "down_mbps": 10)"), {});

    // protocol/tuic/outbound.go (gofrs/uuid v5 parseBytes), then sing-quic tuic.NewClient.
    row("TUIC uuid of the wrong length", "1.13", withTls("tuic", R"("uuid": "not-a-uuid", "password": "p")"),
        made("invalid uuid: uuid: incorrect UUID length 10 in string \"not-a-uuid\""));
    // The text has the right length of 36, so it passes the length check that stops "not-a-uuid"
    // (10 characters) and fails on its last letter.
    row("TUIC uuid with a letter past f", "1.12", withTls("tuic", R"("uuid": "bf000d23-0752-40b4-affe-68f7707a966g", "password": "p")"),
        made("invalid uuid: uuid: invalid UUID format"));
    row("TUIC uuid braced", "1.13", withTls("tuic", R"("uuid": "{bf000d23-0752-40b4-affe-68f7707a9661}", "password": "p")"), {});
    row("TUIC UDP over stream and a relay mode", "1.13",
        tuic(R"("udp_over_stream": true, "udp_relay_mode": "quic")"),
        made("udp_over_stream is conflict with udp_relay_mode"));
    row("TUIC congestion control unknown", "1.12",
        tuic(R"("congestion_control": "bbr2")"),
        made("unknown congestion control algorithm: bbr2"));
    row("TUIC congestion control new_reno", "1.13",
        tuic(R"("congestion_control": "new_reno", "udp_relay_mode": "native")"), {});

    // sing-vmess NewClient's security switch; protocol/vmess/outbound.go builds multiplex first (sing-mux NewClient).
    const std::string vmess = std::string(R"({"type": "vmess", "tag": "x", "server": "127.0.0.1", "server_port": 443, "uuid": ")") + kUuid + "\"";
    // The vmess string leaves its object open, so each row that extends it must add the closing
    // brace.
    row("VMess security unknown", "1.13", vmess + R"(, "security": "aes-256-gcm"})",
        made("vmess: unsupported security type: aes-256-gcm"));
    row("VMess security zero", "1.12", vmess + R"(, "security": "zero"})", {});
    // Security "x" is also unsupported, so the multiplex message proves the order of the two
    // checks. The last shadowsocks row carries the same "mplex" and is accepted.
    row("multiplex protocol unknown", "1.13", vmess + R"(, "security": "x", "multiplex": {"enabled": true, "protocol": "mplex"}})",
        made("unknown protocol: mplex"));
    row("multiplex Brutal without speeds", "1.13",
        withTls("trojan", R"("password": "p", "multiplex": {"enabled": true, "brutal": {"enabled": true, "up_mbps": 100}})"),
        made("brutal: invalid download speed"));

    // sing-vmess vless/client.go NewClient knows one flow; Xray's variants are refused.
row("VLESS flow of Xray", "1.13", vless(R"(, "utls": {"enabled": true})").insert(1, R"("flow": "xtls-rprx-vision-udp443", )"),
    made("unsupported flow: xtls-rprx-vision-udp443"));
// Position 1 is just behind the opening brace, which puts flow at the outbound's top level; hence
// the comma at the end of the inserted text and not at its start.
row("VLESS flow vision", "1.12", vless("").insert(1, R"("flow": "xtls-rprx-vision", )"), {});

// sing-shadowsocks2 cipher/method_registry.go, shadowaead_2022/method.go NewMethod.
    row("shadowsocks method unknown", "1.13", shadowsocks("chacha20-poly1305", "p"),
        made("unknown method: chacha20-poly1305"));
    // An empty password is refused for this method, while the row with method "none" below passes
    // with one.
    row("shadowsocks without password", "1.12", shadowsocks("aes-128-gcm", ""), made("missing password"));
    // Sixteen base64 characters without padding are four groups of three bytes, 12 in all, where
    // this method wants 16.
    row("shadowsocks 2022 key too short", "1.13", shadowsocks("2022-blake3-aes-128-gcm", "AAAAAAAAAAAAAAAA"),
        made("bad key length, required 16, got 12"));
    // "secr" is a complete base64 group; the leftover "et" is not, so the error points at byte 4.
    row("shadowsocks 2022 key not base64", "1.12", shadowsocks("2022-blake3-aes-256-gcm", "secret"),
        made("decode key: illegal base64 data at input byte 4"));
    // A colon separates the keys. Each has 24 characters of which two are padding, giving 18 - 2 =
    // 16 bytes, the length this method requires.
    row("shadowsocks 2022 server and user keys", "1.13",
        shadowsocks("2022-blake3-aes-128-gcm", "AAAAAAAAAAAAAAAAAAAAAA==:AQEBAQEBAQEBAQEBAQEBAQ=="), {});
    // Two keys are accepted with the AES method in the row above; here the cipher is what rules
    // them out.
    row("shadowsocks 2022 ChaCha20 with two keys", "1.13",
        shadowsocks("2022-blake3-chacha20-poly1305", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
        made("Shadowsocks 2022 EIH support only available in AES ciphers"));
    // protocol/shadowsocks/outbound.go makes no multiplex client when UDP goes over TCP.
    row("shadowsocks multiplex unused with UDP over TCP", "1.13",
        shadowsocks("none", "", R"(, "udp_over_tcp": true, "multiplex": {"enabled": true, "protocol": "mplex"})"), {});

    // protocol/direct/outbound.go.
    row("direct with detour", "1.13", R"({"type": "direct", "tag": "d2", "detour": "direct"})",
        made("`detour` is not supported in direct context"));
}

} // namespace

// Qt Test calls outbounds_data() once to fill the table and then outbounds() for every row. Each
// call writes a configuration into its own temporary directory, runs `check` on it and compares
// exit code and output, so rows share no state.
class TestEngineStandinConstructors : public QObject {
    Q_OBJECT

private slots:
    void outbounds_data() { constructorRows(); }
    void outbounds()
    {
        QFETCH(QString, version);
        QFETCH(QByteArray, outbound);
        QFETCH(QByteArray, expected);
        if (!isStandin() && version != QLatin1String("1.13")) {
            QSKIP("a real engine plays only its own release");
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("config.json"));
        // The row's outbound must stay first, because the expected messages say outbounds[0] or
        // outbound[0]. The second one gives the configuration a valid "direct", which the detour
        // row refers to.
        const Json config = {{"outbounds", Json::array({Json::parse(outbound.toStdString()),
                                                        Json{{"type", "direct"}, {"tag", "direct"}}})}};
        QVERIFY(vexil::test::writeFile(path, QByteArray::fromStdString(config.dump(2))));
        // The path differs from run to run, so it can be filled in only now. Expectations without
        // %C are left as they are, and the row's stored value is untouched because QFETCH made a
        // copy.
        expected.replace("%C", path.toUtf8());
        // Relative files resolve in the working directory, which -D sets.
        const Finished check = runEngine({QStringLiteral("check"), QStringLiteral("-c"), path, QStringLiteral("-D"), dir.path()},
                                         environmentFor(version));
        // An accepted outbound may still print something, such as a warning; what it may not do is
        // exit with another code or print FATAL.
        if (expected.isEmpty()) {
            QVERIFY2(check.exitCode == 0 && !check.err.contains("FATAL"), check.err.constData());
            return;
        }
        // The exit code is compared before the text. The text must then match byte for byte, so an
        // extra warning line fails the row as well.
        QCOMPARE(check.exitCode, 1);
        QCOMPARE(check.err, expected);
    }
};

// No GUI is needed, so the test runs without a display. The moc include has to follow the class,
// as Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestEngineStandinConstructors)
#include "tst_engine_standin_constructors.moc"
