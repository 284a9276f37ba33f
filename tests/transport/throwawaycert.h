#pragma once
// A self-signed certificate for 127.0.0.1 and for hostName made at test time
// (P-256 key, valid for one day). Nobody trusts it unless a test adds it as a CA itself.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

struct ssl_ctx_st;

struct ThrowawayCert
{
    QSslCertificate certificate;
    QSslKey key;

    // A name that resolves nowhere: only a proxy that sends every host to the
    // test's server reaches it (Qt never sends a loopback address through a
    // proxy).
    static const char *const hostName;

    static ThrowawayCert make();

    // Adds the certificate to the CAs of the default TLS configuration, so
    // that every connection made from now on trusts it; returns the
    // configuration as it was, for the test to put back.
    QSslConfiguration trustByDefault() const;
};

// A TLS server context (OpenSSL's, for the test servers that speak TLS on
// threads of their own) serving that certificate and key; null when either
// cannot be used. The caller frees it with SSL_CTX_free.
ssl_ctx_st *serverTlsContext(const QSslCertificate &certificate, const QSslKey &key);
