/*
 * Makes a self-signed certificate with a fresh P-256 key at test time and hands it to Qt as PEM,
 * and turns a Qt certificate and key back into an OpenSSL server context. make fills both members.
 * trustByDefault then puts the certificate into the process-wide default configuration.
 * serverTlsContext parses the pair again from PEM. When key creation or signing fails, make
 * returns both members empty.
 */
#include "throwawaycert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace {

QByteArray drain(BIO *bio)
{
    char *data = nullptr;
    // data points into the BIO's own buffer; QByteArray copies it, so the result outlives the BIO.
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<int>(size));
}

} // namespace

const char *const ThrowawayCert::hostName = "origin.test";

ThrowawayCert ThrowawayCert::make()
{
    ThrowawayCert result;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert)
        return result;

    // The value 2 means X.509 v3, which the extensions added below require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour before now to a day after, so a check made at once passes.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer equal to subject makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject here, matching the self-signing below.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (const char *ext : {"subjectAltName", "basicConstraints"}) {
        const std::string value = std::string(ext) == "subjectAltName"
                                      ? std::string("IP:127.0.0.1,DNS:") + ThrowawayCert::hostName
                                      : std::string("critical,CA:TRUE");
        X509_EXTENSION *e = X509V3_EXT_conf(nullptr, &ctx, ext, value.c_str());
        if (e) {
            X509_add_ext(cert.get(), e, -1);
            X509_EXTENSION_free(e);
        }
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return result;

    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(certBio.get(), cert.get());
    PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    result.certificate = QSslCertificate(drain(certBio.get()), QSsl::Pem);
    result.key = QSslKey(drain(keyBio.get()), QSsl::Ec, QSsl::Pem);
    return result;
}

QSslConfiguration ThrowawayCert::trustByDefault() const
{
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    // A copy, so the value returned is the configuration before the change.
    QSslConfiguration trusting = original;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    return original;
}

ssl_ctx_st *serverTlsContext(const QSslCertificate &certificate, const QSslKey &key)
{
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    const QByteArray certificatePem = certificate.toPem();
    const QByteArray keyPem = key.toPem();
    BIO *certificateBio = BIO_new_mem_buf(certificatePem.constData(), certificatePem.size());
    BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), keyPem.size());
    X509 *x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    EVP_PKEY *pkey = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    // The use calls run only when everything parsed. The context keeps its own references, so the
    // local ones are freed below in every case.
    const bool ready = context && x509 && pkey && SSL_CTX_use_certificate(context, x509) == 1 &&
                       SSL_CTX_use_PrivateKey(context, pkey) == 1;
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    if (!ready) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}
