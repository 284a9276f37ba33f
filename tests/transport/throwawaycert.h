#pragma once
// A self-signed certificate for 127.0.0.1 made at test time (P-256 key, valid
// for one day). Nobody trusts it unless a test adds it as a CA itself.

#include <QSslCertificate>
#include <QSslKey>

struct ThrowawayCert
{
    QSslCertificate certificate;
    QSslKey key;

    static ThrowawayCert make();
};
