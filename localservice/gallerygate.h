#pragma once
// The door every gallery, relocation and storage request passes: it finds
// the caller's session from the "serviceToken" and "userId" cookies,
// decrypts the items and checks the request signature, and it writes the
// encrypted replies.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "exchange.h"
#include "sessionstore.h"

namespace LocalService {

class FaultRules;

// Result codes the service uses on its own.
constexpr int64_t kCodeBadRequest = 10008;
constexpr int64_t kCodeSpaceFull = 50006;
constexpr int64_t kCodeFileNotFound = 50008;
constexpr int64_t kCodeAlbumNotFound = 50012;
constexpr int64_t kCodeRedirect = 308;

struct GalleryCall {
    Session session;
    Items items; // decrypted values, "signature" left out
};

class GalleryGate {
public:
    GalleryGate(SessionStore& sessions, FaultRules& faults);

    // Notes the caller's user id and security value on the exchange when its
    // cookies name a session (faults that answer in the gallery's cipher need them).
    void identify(Exchange& x) const;

    // Checks that the session belongs to the user in the path, then decrypts
    // and verifies the items. On failure the request has been answered (401
    // without a session, an error reply for bad items or a bad signature).
    bool open(Exchange& x, int64_t pathUserId, GalleryCall& call) const;

    static void reply(Exchange& x, const std::string& security, const nlohmann::json& body);
    static void replyCode(Exchange& x, const std::string& security, int64_t code, const std::string& why);

private:
    SessionStore& sessions_;
    FaultRules& faults_;
};

} // namespace LocalService
