// HttpLayer: the URL helpers of the Methods table. Pure functions of their
// arguments, safe on any thread.
#include "httplayer.h"

#include <QUrl>
#include <QUrlQuery>

using namespace Vaelstor::Http;

namespace {

QUrl parseUrl(const std::string &url)
{
    return QUrl(QString::fromStdString(url), QUrl::TolerantMode);
}

std::string encoded(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded).toStdString();
}

} // namespace

// Keeps every item of both queries, the first's before the second's, so a key present in both
// appears twice; the second's items are read fully encoded, so their percent escapes are carried
// over as they are.
QUrlQuery HttpLayer::mergeQueries(const QUrlQuery &first, const QUrlQuery &second)
{
    QUrlQuery merged = first;
    const auto items = second.queryItems(QUrl::FullyEncoded);
    for (const auto &item : items)
        merged.addQueryItem(item.first, item.second);
    return merged;
}

// Each key and value is percent-encoded on its own, so a reserved byte cannot split an item: the
// value "a&b" goes in as "a%26b".
QUrlQuery HttpLayer::encodedQuery(const HeaderMap &items)
{
    QUrlQuery query;
    for (const auto &item : items)
        query.addQueryItem(QString::fromLatin1(percentEncode(item.first)),
                           QString::fromLatin1(percentEncode(item.second)));
    return query;
}

QByteArray HttpLayer::percentEncode(const std::string &text)
{
    return QByteArray(text.data(), static_cast<int>(text.size())).toPercentEncoding();
}

std::string HttpLayer::buildUrl(const std::string &base, const std::string &path, const std::string &query,
                                const std::string &)
{
    QUrl url = parseUrl(base);
    // The path is appended with no slash added between the two: a base path "/api" and a path "v1"
    // give "/apiv1".
    url.setPath(url.path(QUrl::FullyDecoded) + QString::fromStdString(path), QUrl::DecodedMode);
    // The given query string is parsed as it stands and its items follow those already on the base
    // URL.
    const QUrlQuery merged = mergeQueries(QUrlQuery(url), QUrlQuery(QString::fromStdString(query)));
    url.setQuery(merged);
    return encoded(url);
}

std::string HttpLayer::addQueryItems(const std::string &url, const HeaderMap &items)
{
    QUrl parsed = parseUrl(url);
    parsed.setQuery(mergeQueries(QUrlQuery(parsed), encodedQuery(items)));
    return encoded(parsed);
}

bool HttpLayer::isRelativeUrl(const std::string &url)
{
    // True when the parsed URL has no scheme.
    return parseUrl(url).isRelative();
}

std::string HttpLayer::urlHost(const std::string &url)
{
    return parseUrl(url).host(QUrl::FullyDecoded).toStdString();
}

std::string HttpLayer::urlPath(const std::string &url)
{
    return parseUrl(url).path(QUrl::FullyDecoded).toStdString();
}
