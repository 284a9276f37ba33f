/*
 * Runs the gallery operations of the client. Each operation checks canSend and builds its query or
 * form items. It then hands them to sendGet or sendPost, which add retry items, sign them with the
 * security value against the URL path, attach the User-Agent header and the three session cookies,
 * and send through the installed transport. The reply comes back through wrapStep, which reaches
 * the client only by a weak reference, and openEnvelope turns it into a decoded object and one
 * result code. Whole listings walk page by page on a shared Walk, whose guard admits each id once
 * and decides whether to ask for the next page; thumbnails go through the thumbnail downloader and
 * a signal slot.
 */
#include "libvaelstor/gallery/qlgalleryprivate.h"

#include <chrono>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "libvaelstor/config.h"
#include "libvaelstor/crypto.h"
#include "libvaelstor/gallery/galleryjson.h"
#include "libvaelstor/gallery/logredact.h"
#include "libvaelstor/gallery/weburl.h"
#include "libvaelstor/log.h"
#include "libvaelstor/utils.h"

namespace Vaelstor {

namespace {

// Milliseconds since the system clock's epoch. This is the default album clock, and setClock falls
// back to it when given an empty function.
int64_t systemNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Secure for a gallery reached over https: the session then never travels in
// clear, whichever host or redirect a request goes to.
Http::CookieItem makeCookie(const std::string &name, const std::string &value, const std::string &domain,
                            bool secure)
{
    Http::CookieItem cookie;
    cookie.name = name;
    cookie.value = value;
    cookie.domain = domain;
    // With path "/", each cookie goes with every path under the domain.
    cookie.path = "/";
    cookie.secure = secure;
    return cookie;
}

// The signed items as the log may show them.
QueryMap maskedSignature(QueryMap items)
{
    // Only the "signature" item is masked. The map arrives by value, so the items actually sent
    // keep the real signature.
    const auto found = items.find("signature");
    if (found != items.end())
        found->second = maskSecret("signature", found->second);
    return items;
}

// The security value keys the parameter cipher: it must decode to a whole key.
bool securityKeysCipher(const std::string &security)
{
    try {
        // base64Decode may throw on a malformed value. A throw and a decoded key shorter than
        // kCipherKeyLength both count as unusable, while a longer key is accepted.
        return base64Decode(security).size() >= kCipherKeyLength;
    } catch (...) {
        return false;
    }
}

} // namespace

QLGalleryPrivate::QLGalleryPrivate(long long userId, const std::string &serviceToken, const std::string &security,
                                   const std::string &ph, const std::string &userAgent)
    : serviceToken(serviceToken),
      security(security),
      ph(ph),
      userAgent(userAgent),
      thumbDownloader(std::make_shared<ThumbDownloader>()),
      userId(userId),
      m_galleryBase(Config::galleryBaseUrl()),
      m_cookieDomain(Config::cookieDomain()),
      m_securityUsable(securityKeysCipher(security)),
      m_nowMs(systemNowMs)
{
    VAELSTOR_LOG_FUNCTION();
    initLoggingOnce();
    // The queues start here, before setMethods, and get their request service copies only later,
    // in configureTransferQueues.
    createTransferQueues();
    // Construction goes on regardless. m_securityUsable is computed once here and never changes,
    // so canSend turns every later operation into an immediate kResultUndecodableReply.
    if (!m_securityUsable) {
        VAELSTOR_LOG(warning) << "the security value cannot key the gallery cipher; every request will fail";
    }

    CookieMap built;
    std::string userIdText;
    // If the conversion throws, a fixed placeholder goes into the cookie and the constructor still
    // completes; setMethods still hands the numeric userId to the service.
    try {
        userIdText = std::to_string(userId);
    } catch (const std::exception &e) {
        VAELSTOR_LOG(warning) << "exception caught:" << e.what();
        userIdText = "00000000";
    }
    // All three cookies share one secure flag, chosen from the configured base URL alone.
    const bool overHttps = WebUrl::isHttpsUrl(m_galleryBase);
    built["serviceToken"] = makeCookie("serviceToken", serviceToken, m_cookieDomain, overHttps);
    built["userId"] = makeCookie("userId", userIdText, m_cookieDomain, overHttps);
    built["vaelstor_ph"] = makeCookie("vaelstor_ph", ph, m_cookieDomain, overHttps);
    cookies = std::move(built);
}

QLGalleryPrivate::~QLGalleryPrivate()
{
    VAELSTOR_LOG_FUNCTION();
    VAELSTOR_LOG(debug) << "destroying QLGalleryPrivate";
    // Every transfer is cancelled and every worker and service thread joined
    // while the transport and the request service are still there.
    downloadManager.reset();
    uploadManager.reset();
    // The transport's remove hook runs only if the installed table supplies one, and it runs
    // before any member is destroyed.
    if (httpService.methods.remove)
        httpService.methods.remove();
    // The members go in reverse order: the thumbnail downloader, the request
    // service (copies still held by running transfers then get failure
    // replies), the factory, then the download and the upload queue, which stop
    // and join their service threads.
}

void QLGalleryPrivate::setMethods(const std::function<Http::Methods()> &factory)
{
    methodsFactory = factory;
    // An empty factory throws before the service, the transport flag or the queues are touched.
    if (!methodsFactory)
        throw make_error_code(CallbackNull);

    // One table is built and used throughout. The service gets it first, then the security value,
    // user id, cookies and endpoint base it needs to sign and address requests.
    Http::Methods table = methodsFactory();
    httpService.setMethods(table);
    httpService.setSecurity(security);
    httpService.setUserId(userId);
    httpService.setCookies(cookies);
    httpService.setGalleryBaseUrl(m_galleryBase);
    // The transport counts only when the table has both buildUrl and urlPath. galleryUrl needs the
    // first and request signing needs the second, so canSend refuses to send if either is missing.
    m_hasTransport = static_cast<bool>(table.buildUrl) && static_cast<bool>(table.urlPath);

    // This runs after the service is fully set up, since the queues receive copies of it.
    // Configuring them earlier would hand over a service without security, user id or cookies.
    configureTransferQueues();
    thumbDownloader->setHttpService(httpService);
}

std::pair<HeaderMap, CookieMap> QLGalleryPrivate::headersAndCookies() const
{
    // Each call returns a fresh copy, so a caller can add headers (sendPost adds Content-Type)
    // without touching the stored cookies or user agent.
    return {HeaderMap{{"User-Agent", userAgent}}, cookies};
}

void QLGalleryPrivate::setClock(std::function<int64_t()> nowMs)
{
    // An empty function restores the system clock, so m_nowMs is never empty when createAlbum
    // calls it.
    m_nowMs = nowMs ? std::move(nowMs) : std::function<int64_t()>(systemNowMs);
}

std::string QLGalleryPrivate::galleryPath(const std::vector<std::string> &tail) const
{
    // The path has no leading slash. For userId 42 and tail {"full", "album"} the result is
    // "vls/gallery/v3/user/42/full/album"; an empty tail ends at ".../user/42".
    std::string path = std::string(kPathPrefix) + "/user/" + std::to_string(userId);
    for (const std::string &part : tail)
        path += "/" + part;
    return path;
}

std::string QLGalleryPrivate::galleryUrl(const std::string &path) const
{
    // Without buildUrl the URL is empty; canSend keeps every operation from sending such a URL.
    if (!httpService.methods.buildUrl)
        return {};
    return httpService.methods.buildUrl(m_galleryBase, path, "", "");
}

bool QLGalleryPrivate::canSend(int64_t &failureCode) const
{
    // The transport is checked first, so with neither a transport nor a usable security value the
    // code is kResultNoReply.
    if (!m_hasTransport) {
        VAELSTOR_LOG(warning) << "gallery request before a transport was installed";
        failureCode = kResultNoReply;
        return false;
    }
    if (!m_securityUsable) {
        failureCode = kResultUndecodableReply;
        return false;
    }
    return true;
}

QLGalleryPrivate::Envelope QLGalleryPrivate::openEnvelope(const Http::Response &response, const std::string &security)
{
    Envelope envelope;
    // The body is deciphered with the security value passed in, not the member, which keeps
    // openEnvelope static and callable on any response.
    envelope.reply = decodeGalleryReply(response.body, security);
    // replyResultCode derives the code from both the decoded reply and the HTTP status.
    envelope.code = replyResultCode(json_spirit::mValue(envelope.reply), response.status);
    // Every gallery reply carries its enciphered envelope: an empty body, or one
    // that could not be decoded, is no success whatever the status.
    if (envelope.code == 0 && envelope.reply.empty())
        envelope.code = kResultUndecodableReply;
    return envelope;
}

ResponseCallback QLGalleryPrivate::wrapStep(ReplyStep step)
{
    // A weak reference keeps pending requests from holding the client alive. weak_from_this is
    // empty unless the client is owned by a shared pointer, and in that case every reply would be
    // dropped.
    std::weak_ptr<QLGalleryPrivate> weakSelf = weak_from_this();
    return [weakSelf, step](Http::ResponsePointer response) {
        // A reply after the last handle is gone does nothing.
        const std::shared_ptr<QLGalleryPrivate> self = weakSelf.lock();
        if (!self)
            return;
        // A missing response becomes an empty Response, so every step may dereference it;
        // openEnvelope then sees an empty body.
        step(self, response ? std::move(response) : std::make_shared<Http::Response>());
    };
}

int32_t QLGalleryPrivate::sendGet(const std::string &name, const std::string &path, QueryMap items, bool retryItems,
                                  ReplyStep step)
{
    const std::string url = galleryUrl(path);
    // An empty name turns off both debug records of the request.
    if (!name.empty()) {
        // This record shows the items as the caller gave them, before retry items and the
        // signature are added.
        VAELSTOR_LOG(debug) << name << ":\nquery:" << headersToText(items);
    }
    // Retry items go in before signing, so they are part of what signParams signs. An item added
    // after signing would change the sent query but not its signature.
    if (retryItems)
        addRetryParams(items, 0, false, security);
    // The signature covers the method, the items and the path part of the full URL, as urlPath
    // extracts it.
    const QueryMap sent = signParams("GET", items, httpService.methods.urlPath(url), security);
    const auto headersCookies = headersAndCookies();
    if (!name.empty()) {
        VAELSTOR_LOG(debug) << name << ":\nquery:" << headersToText(maskedSignature(sent))
                            << "\ncookie:" << cookiesToText(headersCookies.second)
                            << "\nheader:" << headersToText(headersCookies.first);
    }
    return httpService.methods.get(url, headersCookies.first, headersCookies.second, sent, wrapStep(std::move(step)),
                                   ProgressCallback());
}

int32_t QLGalleryPrivate::sendPost(const std::string &name, const std::string &path, PostFormMap items,
                                   ReplyStep step)
{
    const std::string url = galleryUrl(path);
    // Unlike a GET, every POST gets retry items and is signed with them.
    addRetryParams(items, 0, false, security);
    const PostFormMap sent = signParams("POST", items, httpService.methods.urlPath(url), security);
    auto headersCookies = headersAndCookies();
    // Content-Type is added to this request's copy only; the stored headers stay {"User-Agent"}.
    headersCookies.first["Content-Type"] = "application/x-www-form-urlencoded";
    // A POST logs only its name, not its form, which carries the data and ph.
    VAELSTOR_LOG(debug) << name << " request sent";
    return httpService.methods.post(url, headersCookies.first, headersCookies.second, sent, wrapStep(std::move(step)),
                                    ProgressCallback());
}

std::string QLGalleryPrivate::makeCkey() const
{
    try {
        // A fresh random key is made for each request; the generator may throw if it cannot get
        // randomness.
        boost::uuids::random_generator generator;
        return boost::uuids::to_string(generator());
    } catch (const std::exception &e) {
        // Not an error: the request still goes out, with a fixed key.
        VAELSTOR_LOG(debug) << "exception caught:" << e.what();
        return "non-random-ckey";
    }
}

void QLGalleryPrivate::getCapacityInfo(const QLGallery::CapacityCallback &callback)
{
    int64_t code = 0;
    if (!canSend(code)) {
        if (callback)
            callback(CapacityInfo(), code);
        return;
    }
    // The empty name keeps the query out of the log, and no retry items are added.
    sendGet("", galleryPath({"quota"}), QueryMap(), false,
            [callback](const std::shared_ptr<QLGalleryPrivate> &self, Http::ResponsePointer response) {
                // The reply is decoded even when there is no callback.
                const Envelope envelope = openEnvelope(*response, self->security);
                if (!callback)
                    return;
                if (envelope.code != 0) {
                    callback(CapacityInfo(), envelope.code);
                    return;
                }
                // A reply without a "data" object yields an empty object, which parseCapacityInfo
                // receives as is.
                callback(parseCapacityInfo(fetchObjectFromKey(envelope.reply, "data", json_spirit::mObject())), 0);
            });
}

void QLGalleryPrivate::getMyOwnAlbums(const QLGallery::GetAlbumCallback &callback, const std::string &syncExtraInfo,
                                      long long syncTag, const AlbumList &accumulated)
{
    // Each call starts a new walk bounded by maxListedEntries and maxPagesWithoutNew. The walk is
    // shared by pointer with every page's reply step.
    auto walk = std::make_shared<Walk<AlbumList>>(maxListedEntries, maxPagesWithoutNew);
    walk->gathered = accumulated;
    // gathered starts as a full copy of accumulated. Admitting its ids first means a page that
    // repeats them adds nothing.
    for (const auto &album : accumulated.list)
        walk->guard.admit(album.albumId);
    listAlbumPage(callback, syncExtraInfo, syncTag, walk);
}

void QLGalleryPrivate::listAlbumPage(const QLGallery::GetAlbumCallback &callback, const std::string &syncExtraInfo,
                                     long long syncTag, const std::shared_ptr<Walk<AlbumList>> &walk)
{
    VAELSTOR_LOG_FUNCTION();
    VAELSTOR_LOG(debug) << "entering getMyOwnAlbums";
    int64_t code = 0;
    // The albums gathered so far go back with the failure code, on later pages as on the first.
    if (!canSend(code)) {
        if (callback)
            callback(walk->gathered, code);
        return;
    }
    // For every page, the guard is told the requested cursor through asking before the request
    // goes out, and through pageRead after the reply, in that order.
    walk->guard.asking(syncExtraInfo, syncTag);
    QueryMap items{{"syncTag", std::to_string(syncTag)},
                   {"limit", std::to_string(kPageSize)},
                   {"syncExtraInfo", syncExtraInfo}};
    sendGet("getMyOwnAlbums", galleryPath({"full", "album"}), std::move(items), true,
            [callback, walk](const std::shared_ptr<QLGalleryPrivate> &self, Http::ResponsePointer response) {
                VAELSTOR_LOG(debug) << "entering callback in getMyOwnAlbums";
                const Envelope envelope = openEnvelope(*response, self->security);
                if (envelope.code != 0) {
                    if (callback)
                        callback(walk->gathered, envelope.code);
                    return;
                }
                VAELSTOR_LOG(debug) << "about to build AlbumList in getMyOwnAlbums";
                std::vector<QLGallery::AlbumInfo> albums;
                const PageCursor cursor =
                    parseAlbumList(fetchObjectFromKey(envelope.reply, "data", json_spirit::mObject()), albums);
                // admit is true only for an id not yet seen in this walk, so repeated albums are
                // dropped.
                for (auto &album : albums)
                    if (walk->guard.admit(album.albumId))
                        walk->gathered.list.push_back(std::move(album));
                VAELSTOR_LOG(debug) << "AlbumList is built";
                const ListingWalk::Next next =
                    walk->guard.pageRead(cursor.lastPage, cursor.syncExtraInfo, cursor.syncTag);
                if (next == ListingWalk::Next::Done) {
                    // The walk ends here: its list is handed over, not copied.
                    if (callback)
                        callback(std::move(walk->gathered), 0);
                    return;
                }
                // Any result other than Done or AskNext stops the walk. The albums gathered so far
                // go back with kResultUndecodableReply, and describe names the reason in the log.
                if (next != ListingWalk::Next::AskNext) {
                    VAELSTOR_LOG(warning) << "album listing does not end (" << ListingWalk::describe(next) << ", "
                                          << walk->guard.entries() << " albums); listing stopped";
                    if (callback)
                        callback(walk->gathered, kResultUndecodableReply);
                    return;
                }
                VAELSTOR_LOG(debug) << "about to do next getMyOwnAlbums";
                // The next page uses the cursor from this reply, and the same walk carries the
                // gathered list and the guard forward.
                self->listAlbumPage(callback, cursor.syncExtraInfo, cursor.syncTag, walk);
            });
}

void QLGalleryPrivate::createAlbum(const AlbumSchema &schema, const QLGallery::CreateAlbumCallback &callback)
{
    int64_t code = 0;
    if (!canSend(code)) {
        if (callback)
            callback(AlbumSchema(), code);
        return;
    }
    // The album data is the compact JSON of the schema stamped with the current clock. ckey is
    // fresh per call, and ph goes in the form as well as in its cookie.
    PostFormMap items{{"data", jsonToText(json_spirit::mValue(albumSchemaToJson(schema, m_nowMs())))},
                      {"ckey", makeCkey()},
                      {"vaelstor_ph", ph}};
    sendPost("createAlbum", galleryPath({"full", "album"}), std::move(items),
             [callback](const std::shared_ptr<QLGalleryPrivate> &self, Http::ResponsePointer response) {
                 const Envelope envelope = openEnvelope(*response, self->security);
                 if (!callback)
                     return;
                 if (envelope.code != 0) {
                     callback(AlbumSchema(), envelope.code);
                     return;
                 }
                 callback(parseAlbumSchema(fetchObjectFromKey(envelope.reply, "data", json_spirit::mObject())), 0);
             });
}

void QLGalleryPrivate::getAlbumGalleriesByTag(const QLGallery::AlbumPhotoFullInfoListCallback &callback,
                                              long long albumId, const std::string &syncExtraInfo, long long syncTag,
                                              const AlbumPhotoFullInfoList &accumulated)
{
    // This is the same walk as the album listing, keyed by photo id.
    auto walk = std::make_shared<Walk<AlbumPhotoFullInfoList>>(maxListedEntries, maxPagesWithoutNew);
    walk->gathered = accumulated;
    for (const auto &photo : accumulated)
        walk->guard.admit(photo.id);
    listPhotoPage(callback, albumId, syncExtraInfo, syncTag, walk);
}

void QLGalleryPrivate::listPhotoPage(const QLGallery::AlbumPhotoFullInfoListCallback &callback, long long albumId,
                                     const std::string &syncExtraInfo, long long syncTag,
                                     const std::shared_ptr<Walk<AlbumPhotoFullInfoList>> &walk)
{
    VAELSTOR_LOG_FUNCTION();
    int64_t code = 0;
    // Unlike the album listing, a failure here returns an empty list, dropping anything
    // accumulated or gathered.
    if (!canSend(code)) {
        if (callback)
            callback(AlbumPhotoFullInfoList(), code);
        return;
    }
    walk->guard.asking(syncExtraInfo, syncTag);
    QueryMap items{{"syncTag", std::to_string(syncTag)},
                   {"limit", std::to_string(kPageSize)},
                   {"syncExtraInfo", syncExtraInfo}};
    sendGet("getAlbumGalleriesByTag", galleryPath({"full", "album", std::to_string(albumId)}), std::move(items), true,
            [callback, albumId, walk](const std::shared_ptr<QLGalleryPrivate> &self, Http::ResponsePointer response) {
                VAELSTOR_LOG(debug) << "enterng getAlbumGalleriesByTag callback";
                const Envelope envelope = openEnvelope(*response, self->security);
                VAELSTOR_LOG(debug) << "reply parsed in getAlbumGalleriesByTag callback";
                if (envelope.code != 0) {
                    if (callback)
                        callback(AlbumPhotoFullInfoList(), envelope.code);
                    return;
                }
                VAELSTOR_LOG(debug) << "about to fetch data in getAlbumGalleriesByTag callback";
                const json_spirit::mObject data =
                    fetchObjectFromKey(envelope.reply, "data", json_spirit::mObject());
                VAELSTOR_LOG(debug) << "data fetched in getAlbumGalleriesByTag callback";
                QLGallery::AlbumPhotoFullInfoListSingleStep page = parsePhotoPage(data);
                VAELSTOR_LOG(debug) << "full info list built in getAlbumGalleriesByTag callback";
                VAELSTOR_LOG(debug) << "about to insert into fulllist in getAlbumGalleriesByTag callback";
                // Only photos whose id is new to this walk are kept.
                for (auto &photo : page.content)
                    if (walk->guard.admit(photo.id))
                        walk->gathered.push_back(std::move(photo));
                const ListingWalk::Next next = walk->guard.pageRead(page.lastPage, page.syncExtraInfo, page.syncTag);
                if (next == ListingWalk::Next::Done) {
                    VAELSTOR_LOG(debug) << "full list got in getAlbumGalleriesByTag callback";
                    // The walk ends here: its list is handed over, not copied.
                    if (callback)
                        callback(std::move(walk->gathered), 0);
                    return;
                }
                if (next != ListingWalk::Next::AskNext) {
                    VAELSTOR_LOG(warning) << "photo listing does not end (" << ListingWalk::describe(next) << ", "
                                          << walk->guard.entries() << " photos); listing stopped";
                    // A walk that does not end also discards everything it gathered.
                    if (callback)
                        callback(AlbumPhotoFullInfoList(), kResultUndecodableReply);
                    return;
                }
                VAELSTOR_LOG(debug) << "calling next getAlbumGalleriesByTag";
                // The step captures albumId, so every page asks for the same album.
                self->listPhotoPage(callback, albumId, page.syncExtraInfo, page.syncTag, walk);
            });
}

void QLGalleryPrivate::getAlbumGalleriesByTagSingleStep(
    const QLGallery::AlbumPhotoFullInfoListSingleStepCallback &callback, long long albumId,
    const std::string &syncExtraInfo, long long syncTag)
{
    VAELSTOR_LOG_FUNCTION();
    int64_t code = 0;
    if (!canSend(code)) {
        if (callback)
            callback(AlbumPhotoFullInfoListSingleStep(), code);
        return;
    }
    // There is no walk here, so no duplicate check and no guard. The caller gets one page with its
    // cursor and asks for the next page itself.
    QueryMap items{{"syncTag", std::to_string(syncTag)},
                   {"limit", std::to_string(kPageSize)},
                   {"syncExtraInfo", syncExtraInfo}};
    sendGet("getAlbumGalleriesByTagSingleStep", galleryPath({"full", "album", std::to_string(albumId)}),
            std::move(items), true,
            [callback](const std::shared_ptr<QLGalleryPrivate> &self, Http::ResponsePointer response) {
                VAELSTOR_LOG(debug) << "enterng getAlbumGalleriesByTagSingleStep callback";
                const Envelope envelope = openEnvelope(*response, self->security);
                VAELSTOR_LOG(debug) << "reply parsed in getAlbumGalleriesByTagSingleStep callback";
                if (!callback)
                    return;
                if (envelope.code != 0) {
                    callback(AlbumPhotoFullInfoListSingleStep(), envelope.code);
                    return;
                }
                VAELSTOR_LOG(debug) << "about to fetch data in getAlbumGalleriesByTagSingleStep callback";
                const json_spirit::mObject data =
                    fetchObjectFromKey(envelope.reply, "data", json_spirit::mObject());
                VAELSTOR_LOG(debug) << "data fetched in getAlbumGalleriesByTagSingleStep callback";
                AlbumPhotoFullInfoListSingleStep page = parsePhotoPage(data);
                VAELSTOR_LOG(debug) << "full info list built in getAlbumGalleriesByTagSingleStep callback";
                VAELSTOR_LOG(debug) << "about to insert into fulllist in getAlbumGalleriesByTagSingleStep callback";
                callback(std::move(page), 0);
            });
}

void QLGalleryPrivate::getLatestGalleryInfo(long long id, const QLGallery::LatestGalleryInfoCallback &callback)
{
    int64_t code = 0;
    // Before sending, the callback gets the text of an empty object, with the code narrowed to
    // int.
    if (!canSend(code)) {
        if (callback)
            callback(jsonToText(json_spirit::mValue(json_spirit::mObject())), static_cast<int>(code));
        return;
    }
    sendGet("", galleryPath({"full", std::to_string(id)}), QueryMap(), true,
            [callback](const std::shared_ptr<QLGalleryPrivate> &self, Http::ResponsePointer response) {
                const Envelope envelope = openEnvelope(*response, self->security);
                // The whole decoded reply goes back as text, on failure as on success, not only
                // its "data".
                if (callback)
                    callback(jsonToText(json_spirit::mValue(envelope.reply)), static_cast<int>(envelope.code));
            });
}

void QLGalleryPrivate::updateImage(long long id, const std::string &json,
                                   const QLGallery::UpdateImageCallback &callback)
{
    VAELSTOR_LOG_FUNCTION();
    int64_t code = 0;
    if (!canSend(code)) {
        if (callback)
            callback(jsonToText(json_spirit::mValue(json_spirit::mObject())), code);
        return;
    }
    // json goes into the form as given; ckey is fresh per call.
    PostFormMap items{{"data", json}, {"ckey", makeCkey()}, {"isUbiImage", "false"}, {"vaelstor_ph", ph}};
    sendPost("updateImage", galleryPath({"full", std::to_string(id)}), std::move(items),
             [callback](const std::shared_ptr<QLGalleryPrivate> &self, Http::ResponsePointer response) {
                 const Envelope envelope = openEnvelope(*response, self->security);
                 // On failure the whole decoded reply goes back; on success only its "data" object
                 // does.
                 if (envelope.code != 0) {
                     if (callback)
                         callback(jsonToText(json_spirit::mValue(envelope.reply)), envelope.code);
                     return;
                 }
                 const json_spirit::mObject data =
                     fetchObjectFromKey(envelope.reply, "data", json_spirit::mObject());
                 // prettyForLog masks secret members and URLs before the data reaches the log.
                 VAELSTOR_LOG(debug) << "updateImage:\ndata:" << prettyForLog(json_spirit::mValue(data))
                                     << "\ncode:" << envelope.code;
                 if (callback)
                     callback(jsonToText(json_spirit::mValue(data)), 0);
             });
}

void QLGalleryPrivate::getThumbnails(const std::vector<long long> &ids, int width, int height,
                                     const QLGallery::ThumbnailsCallback &callback)
{
    int64_t code = 0;
    if (!canSend(code)) {
        if (callback)
            callback(ThumbDownloader::ThumbResults(), static_cast<int>(code));
        return;
    }
    // The URL, headers and cookies are set on the shared downloader for each batch, replacing
    // whatever an earlier call set.
    const std::string url = galleryUrl(galleryPath({"thumbnails"}));
    const auto headersCookies = headersAndCookies();
    thumbDownloader->setCookies(headersCookies.second);
    thumbDownloader->setHeaders(headersCookies.first);
    // Listen before sending: a transport may answer inside the call, and a
    // security value that cannot key the cipher is reported inside it too.
    // The slot leaves once its own result came.
    const int requestId = thumbDownloader->nextRequestId();
    thumbDownloader->resultSignal.connect_extended(
        [requestId, callback](const boost::signals2::connection &connection, int id,
                              const ThumbDownloader::ThumbResults &results, int resultCode) {
            // Every connected slot sees every result. Only the slot with the matching id answers,
            // and it disconnects itself, so each callback comes at most once.
            if (id != requestId)
                return;
            connection.disconnect();
            if (callback)
                callback(results, resultCode);
        });
    // The downloader gets the ids, the URL, the security value and the size; its result comes back
    // through resultSignal.
    thumbDownloader->sendThumbs(requestId, ids, url, security, width, height);
}

} // namespace Vaelstor
