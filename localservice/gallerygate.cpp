/*
 * Checks gallery requests before their handlers run and writes their encrypted replies. identify
 * only notes the caller on the exchange. open runs the checks in a fixed order: it looks up the
 * session, requires a signature, decrypts every item and then verifies the signature. When the
 * signature fails on a redirected request, open retries it against the origin path recorded by
 * FaultRules. reply and replyCode encrypt the body with the session's security value and record
 * the result code on the exchange.
 */
#include "gallerygate.h"

#include "faultrules.h"
#include "gallerycodec.h"
#include "servicecrypto.h"

namespace LocalService {

GalleryGate::GalleryGate(SessionStore& sessions, FaultRules& faults) : sessions_(sessions), faults_(faults) {}

void GalleryGate::identify(Exchange& x) const
{
    // The exchange is left unchanged when the cookies name no session.
    if (const auto s = sessions_.fromCookies(x.cookie("serviceToken"), x.cookie("userId"))) {
        x.userId = s->userId;
        x.security = s->security;
    }
}

bool GalleryGate::open(Exchange& x, int64_t pathUserId, GalleryCall& call) const
{
    const auto session = sessions_.fromCookies(x.cookie("serviceToken"), x.cookie("userId"));
    // A session belonging to another user is treated like a missing one and gets a plain 401, not
    // a reply in the gallery cipher.
    if (!session || session->userId != pathUserId) {
        x.replyStatus(401, "no session");
        return false;
    }
    call.session = *session;
    // GET requests carry their items in the query; every other method carries them in the form.
    const Items& sent = x.method == "GET" ? x.query : x.form;
    const auto signature = sent.find("signature");
    if (signature == sent.end()) {
        replyCode(x, session->security, kCodeBadRequest, "no signature");
        return false;
    }
    // The map is cleared first, so items left from an earlier use of call cannot survive.
    call.items.clear();
    for (const auto& [name, value] : sent) {
        if (name == "signature")
            continue;
        std::string plain;
        // One undecryptable item fails the whole call.
        if (!GalleryCodec::decryptValue(value, session->security, plain)) {
            replyCode(x, session->security, kCodeBadRequest, "undecryptable item " + name);
            return false;
        }
        call.items[name] = plain;
    }
    // The signature is checked over the values as sent, which are cipher texts. signature() skips
    // the "signature" entry inside sent.
    bool valid = constantTimeEquals(signature->second,
                                    GalleryCodec::signature(x.method, x.path, sent, session->security));
    // A redirected request still carries the signature made for the path it
    // was first sent to.
    if (!valid && x.req.has_header("X-QILOMA-REDIRECT-COUNT")) {
        // The origin path is one recorded by noteRedirect. It is consulted only when the request
        // carries the redirect-count header.
        const std::string origin = faults_.originOf(x.path);
        valid = !origin.empty()
            && constantTimeEquals(signature->second,
                                  GalleryCodec::signature(x.method, origin, sent, session->security));
    }
    if (!valid) {
        replyCode(x, session->security, kCodeBadRequest, "bad signature");
        return false;
    }
    return true;
}

void GalleryGate::reply(Exchange& x, const std::string& security, const nlohmann::json& body)
{
    x.replyText(200, GalleryCodec::encodeReply(body, security), "application/json;charset=UTF-8");
    // The reply's result code is copied onto the exchange, and it is 0 when the body has none.
    x.hasCode = true;
    x.code = body.value("code", int64_t(0));
}

void GalleryGate::replyCode(Exchange& x, const std::string& security, int64_t code, const std::string& why)
{
    // Error replies always carry retriable false. x.result is set after the reply has been
    // written.
    reply(x, security, {{"code", code}, {"description", why}, {"retriable", false}});
    x.result = why;
}

} // namespace LocalService
