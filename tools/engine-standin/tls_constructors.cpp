/*
 * Decides whether a TLS client could be made from a decoded `tls` block and answers with the
 * engine's error text, empty for yes. makeTlsClient runs helpers that follow the same convention,
 * so the first non-empty text ends the walk and the order of the checks decides which of several
 * mistakes is reported. Besides the JSON, the outcome depends on files named by path options, on
 * the engine version (legacy ECH flags) and on the platform built for (kTLS).
 */
#include "tls_constructors.h"

#include "engine_version.h"
#include "go_text.h"

#include <QSet>

namespace standin {

namespace {

// 1.12 only warns for the legacy ECH flags, and that note already stops it
// (common/tls/ech.go; experimental/deprecated/constants.go).
const DeprecationNote kLegacyEchOptions = {"legacy-ech-options", "legacy ECH options", "1.12.0", 13,
                                           "LEGACY_ECH_OPTIONS",
                                           "https://sing-box.sagernet.org/deprecated/#legacy-ech-fields"};

// A missing block counts as switched off. makeTlsClient relies on this null test: it dereferences
// the uTLS, ECH and Reality pointers only after this has returned true for them.
bool enabled(const Json *block)
{
    return block && boolOf(*block, "enabled");
}

// The uTLS client's switch of fingerprints (common/tls/utls_client.go); the
// empty text means chrome.
bool knownFingerprint(const QString &name)
{
    // The match is exact and case-sensitive, so "Chrome" is refused while "chrome" passes. The
    // empty entry has to stay, or a block that leaves the fingerprint out would fail.
    static const QSet<QString> names = {
        QString(),
        QStringLiteral("chrome"),
        QStringLiteral("chrome_psk"),
        QStringLiteral("chrome_psk_shuffle"),
        QStringLiteral("chrome_padding_psk_shuffle"),
        QStringLiteral("chrome_pq"),
        QStringLiteral("chrome_pq_psk"),
        QStringLiteral("firefox"),
        QStringLiteral("edge"),
        QStringLiteral("safari"),
        QStringLiteral("360"),
        QStringLiteral("qq"),
        QStringLiteral("ios"),
        QStringLiteral("android"),
        QStringLiteral("random"),
        QStringLiteral("randomized"),
    };
    return names.contains(name);
}

// crypto/tls CipherSuites() of the Go release the engine is built with: the
// suites without known weakness. The RSA key exchange, CBC-SHA256, RC4 and
// 3DES suites are in InsecureCipherSuites(), which the engine does not search.
bool knownCipherSuite(const QString &name)
{
    // Spelling counts here too: a name is accepted only letter for letter.
    // TLS_RSA_WITH_AES_128_CBC_SHA, for instance, is a real suite but is refused because it is not
    // in this set.
    static const QSet<QString> names = {
        QStringLiteral("TLS_AES_128_GCM_SHA256"),
        QStringLiteral("TLS_AES_256_GCM_SHA384"),
        QStringLiteral("TLS_CHACHA20_POLY1305_SHA256"),
        QStringLiteral("TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA"),
        QStringLiteral("TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA"),
        QStringLiteral("TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"),
        QStringLiteral("TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA"),
        QStringLiteral("TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"),
        QStringLiteral("TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384"),
        QStringLiteral("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"),
        QStringLiteral("TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384"),
        QStringLiteral("TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"),
        QStringLiteral("TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256"),
    };
    return names.contains(name);
}

// An unset or empty bound passes. Versions are compared as text, so "1.4" under min_version gives
// "parse min_version: unknown tls version:1.4", and "1.20" is refused as well.
QString versionError(const Json &tls, const char *key)
{
    const QString version = stringOf(tls, key);
    static const QSet<QString> known = {QStringLiteral("1.0"), QStringLiteral("1.1"), QStringLiteral("1.2"),
                                        QStringLiteral("1.3")};
    if (version.isEmpty() || known.contains(version)) {
        return {};
    }
    // ParseTLSVersion's E.New joins without a space.
    return QStringLiteral("parse %1: unknown tls version:%2").arg(QLatin1String(key), version);
}

// An empty path means the option was not given, so nothing is read and no error arises. `what` is
// the label put into the message, not the JSON key.
QString readError(const QString &path, const char *what)
{
    if (path.isEmpty()) {
        return {};
    }
    const QString problem = go::readFileError(path);
    // The prefix is added only to a real problem. Prefixing an empty text would turn a successful
    // read into a failure, since callers test just for emptiness.
    return problem.isEmpty() ? problem : QStringLiteral("read %1: ").arg(QLatin1String(what)) + problem;
}

// One half of 1.13's client certificate pair: the inline value wins over its
// path, which must read. Whether the half is given, or the read error.
QString clientHalf(const Json &tls, const char *inlineKey, const char *pathKey, const char *what, bool *given)
{
    *given = !stringsOf(tls, inlineKey).isEmpty();
    // The path is not looked at in this case, so a missing file behind it goes unreported.
    if (*given) {
        return {};
    }
    const QString path = stringOf(tls, pathKey);
    *given = !path.isEmpty();
    // `given` is already set here, so a path that cannot be read still counts as a given half; the
    // caller stops on the error before comparing the halves.
    return readError(path, what);
}

// Both halves are resolved before they are compared. An unreadable certificate path is therefore
// reported as a read error even when the key is absent too.
QString clientCertificate(const Json &tls)
{
    bool certificate = false;
    bool key = false;
    if (QString problem = clientHalf(tls, "client_certificate", "client_certificate_path", "client certificate",
                                     &certificate);
        !problem.isEmpty()) {
        return problem;
    }
    if (QString problem = clientHalf(tls, "client_key", "client_key_path", "client key", &key); !problem.isEmpty()) {
        return problem;
    }
    // Neither half and both halves pass; exactly one fails.
    if (certificate != key) {
        return QStringLiteral("client certificate and client key must be provided together");
    }
    return {};
}

// The part NewSTDClient and NewUTLSClient share, up to the fingerprint.
QString commonOptions(const Json &tls)
{
    // This comes before the files are read, so a pinned key together with an unreadable
    // certificate_path reports the conflict, not the read error.
    if (!stringsOf(tls, "certificate_public_key_sha256").isEmpty()
        && (!stringsOf(tls, "certificate").isEmpty() || !stringOf(tls, "certificate_path").isEmpty())) {
        return QStringLiteral("certificate_public_key_sha256 is conflict with certificate or certificate_path");
    }
    // The minimum goes first: when both bounds are wrong, the message names min_version.
    for (const char *key : {"min_version", "max_version"}) {
        if (QString problem = versionError(tls, key); !problem.isEmpty()) {
            return problem;
        }
    }
    for (const QString &suite : stringsOf(tls, "cipher_suites")) {
        if (!knownCipherSuite(suite)) {
            return QStringLiteral("unknown cipher_suite: ") + suite;
        }
    }
    // An inline certificate wins; the path is read only without one.
    if (stringsOf(tls, "certificate").isEmpty()) {
        if (QString problem = readError(stringOf(tls, "certificate_path"), "certificate"); !problem.isEmpty()) {
            return problem;
        }
    }
    return clientCertificate(tls);
}

// parseECHClientConfig (common/tls/ech.go).
QString echOptions(const Json &ech)
{
    if (stringsOf(ech, "config").isEmpty()) {
        if (QString problem = readError(stringOf(ech, "config_path"), "ECH config"); !problem.isEmpty()) {
            return problem;
        }
    }
    // Either flag is enough. From 1.13 on this is an error; for older versions the note goes to
    // reportDeprecated and the walk continues.
    if (boolOf(ech, "pq_signature_schemes_enabled") || boolOf(ech, "dynamic_record_sizing_disabled")) {
        if (engineVersion().atLeast(13)) {
            return QStringLiteral("legacy ECH options are deprecated in sing-box 1.12.0 and removed in sing-box 1.13.0");
        }
        reportDeprecated(kLegacyEchOptions);
    }
    return {};
}

// 1.13's kTLS wrapper; under 1.12 the keys do not decode at all.
QString kernelTls(const Json &tls)
{
#ifdef Q_OS_LINUX
    Q_UNUSED(tls);
    return {};
#else
    if (boolOf(tls, "kernel_tx") || boolOf(tls, "kernel_rx")) {
        return QStringLiteral("kTLS is only supported on Linux");
    }
    return {};
#endif
}

QString realityOptions(const Json &reality)
{
    // A 32-byte key takes 43 characters in unpadded URL-safe base64. Without the abort flag
    // illegal characters would be skipped, and a garbled key could still come out at 32 bytes. A
    // missing key decodes to nothing and fails the length test below.
    const QByteArray key = QByteArray::fromBase64Encoding(stringOf(reality, "public_key").toLatin1(),
                                                          QByteArray::Base64UrlEncoding
                                                              | QByteArray::OmitTrailingEquals
                                                              | QByteArray::AbortOnBase64DecodingErrors)
                               .decoded;
    if (key.size() != 32) {
        return QStringLiteral("invalid public_key");
    }
    const QString shortId = stringOf(reality, "short_id");
    // Two hex digits make one byte. An empty id passes both length tests; "abc" stops here.
    if (shortId.size() % 2 != 0) {
        return QStringLiteral("decode short_id: encoding/hex: odd length hex string");
    }
    // At most 16 digits, or 8 bytes. An id of 18 digits is refused here, while one of 17 has
    // already failed as odd.
    if (shortId.size() > 16) {
        return QStringLiteral("invalid short_id");
    }
    return {};
}

} // namespace

// tls.NewClient: Reality (which needs uTLS and builds it first), then uTLS,
// then the standard client (common/tls/client.go, reality_client.go,
// utls_client.go, std_client.go).
QString makeTlsClient(const Json &tls)
{
    const Json *reality = member(tls, "reality");
    const Json *utls = member(tls, "utls");
    const Json *ech = member(tls, "ech");
    // Tested before the shared options, so this message wins over, say, a bad cipher suite in the
    // same block.
    if (enabled(reality) && !enabled(utls)) {
        return QStringLiteral("uTLS is required by reality client");
    }
    if (QString problem = commonOptions(tls); !problem.isEmpty()) {
        return problem;
    }
    // A fingerprint inside a disabled uTLS block is not checked.
    if (enabled(utls)) {
        if (const QString fingerprint = stringOf(*utls, "fingerprint"); !knownFingerprint(fingerprint)) {
            return QStringLiteral("unknown uTLS fingerprint: ") + fingerprint;
        }
    }
    if (enabled(ech)) {
        // The conflict is reported before the ECH options are read, so a bad config_path stays
        // unmentioned while Reality is on.
        if (enabled(reality)) {
            return QStringLiteral("Reality is conflict with ECH");
        }
        if (QString problem = echOptions(*ech); !problem.isEmpty()) {
            return problem;
        }
    }
    if (enabled(reality)) {
        if (QString problem = realityOptions(*reality); !problem.isEmpty()) {
            return problem;
        }
    }
    return kernelTls(tls);
}

} // namespace standin
