// The roots built into the program are the public ones and work: real
// Let's Encrypt intermediates (tests/data/certs, as published) chain to them,
// checked offline at a fixed time so the check never expires.

#include "http/ca_roots.h"
#include "support/loopback_server.h"
#include "test_support.h"

#include <QTest>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

using namespace vexil;

namespace {

using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// Every certificate in a PEM text; anything between them is skipped as OpenSSL does.
QList<std::shared_ptr<X509>> readCertificates(QByteArrayView pem)
{
    QList<std::shared_ptr<X509>> certs;
    if (pem.isEmpty()) {
        return certs;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certs.append(std::shared_ptr<X509>(cert, X509_free));
    }
    ERR_clear_error(); // the end of the text reads as an error
    return certs;
}

Store storeOf(QByteArrayView pem)
{
    Store store(X509_STORE_new(), X509_STORE_free);
    for (const auto &cert : readCertificates(pem)) {
        X509_STORE_add_cert(store.get(), cert.get());
    }
    return store;
}

// 2025-06-01 00:00 UTC: inside the intermediates' validity (2024-03-13 to 2027-03-12).
constexpr time_t kCheckedAt = 1748736000;

} // namespace

class TestCaRoots : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_testCaPem;

private slots:
    void initTestCase()
    {
        const test::TestPki pki = test::TestPki::make(m_dir.path(), QStringLiteral("panel.vexil.test"));
        QVERIFY(pki.ok);
        m_testCaPem = test::readAll(pki.caFile);
    }

    void builtInSetIsWhole()
    {
        const QByteArrayView pem = http::builtInCaRoots();
        const qsizetype blocks = QByteArray::fromRawData(pem.data(), pem.size()).count("-----BEGIN CERTIFICATE-----");
        QVERIFY2(blocks > 100, qPrintable(QString::number(blocks)));
        QCOMPARE(readCertificates(pem).size(), blocks); // each block parses
    }

    void publicChainsVerify_data()
    {
        QTest::addColumn<QString>("intermediate");
        QTest::addColumn<QString>("roots");
        QTest::addColumn<QString>("anchor"); // the root it must end at; empty: no chain
        QTest::newRow("RSA R12") << "lets-encrypt-r12.pem" << "built-in" << "ISRG Root X1";
        QTest::newRow("ECDSA E7") << "lets-encrypt-e7.pem" << "built-in" << "ISRG Root X2";
        QTest::newRow("no roots") << "lets-encrypt-r12.pem" << "none" << "";
        QTest::newRow("test CA only") << "lets-encrypt-e7.pem" << "test CA" << "";
    }
    void publicChainsVerify()
    {
        QFETCH(QString, intermediate);
        QFETCH(QString, roots);
        QFETCH(QString, anchor);
        const QList<std::shared_ptr<X509>> certs = readCertificates(test::readAll(QStringLiteral(VEXIL_TEST_CERTS_DIR "/") + intermediate));
        QCOMPARE(certs.size(), 1);
        const Store store = roots == u"built-in" ? storeOf(http::builtInCaRoots())
                            : roots == u"test CA" ? storeOf(m_testCaPem)
                                                  : storeOf({});
        std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
        QVERIFY(X509_STORE_CTX_init(ctx.get(), store.get(), certs.first().get(), nullptr) == 1);
        X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), kCheckedAt);
        const bool verified = X509_verify_cert(ctx.get()) == 1;
        const int error = X509_STORE_CTX_get_error(ctx.get());
        if (anchor.isEmpty()) {
            QVERIFY(!verified);
            QVERIFY2(error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, X509_verify_cert_error_string(error));
            return;
        }
        QVERIFY2(verified, X509_verify_cert_error_string(error));
        STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(ctx.get());
        QCOMPARE(sk_X509_num(chain), 2);
        X509 *root = sk_X509_value(chain, 1);
        char name[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(root), NID_commonName, name, sizeof name);
        QCOMPARE(QString::fromUtf8(name), anchor);
        QCOMPARE(X509_check_issued(root, root), X509_V_OK); // the self-signed root, not a cross-sign
    }
};

QTEST_GUILESS_MAIN(TestCaRoots)
#include "tst_ca_roots.moc"
