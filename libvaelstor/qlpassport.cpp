/*
 * Every call is forwarded to one shared QLPassportPrivate, which holds the sign-in state, the
 * transport table and the login parameters. The public class is only that shared pointer, so
 * copying a handle shares the same sign-in rather than duplicating it. The getters read the
 * private object's current state, and purge resets it.
 */
#include "libvaelstor/qlpassport.h"

#include "libvaelstor/passport/qlpassportprivate.h"

namespace Vaelstor {

int64_t sdkVersion() { return 40; }

// This is the one place where the private object is created; the defaulted copy members then share
// it through d.
QLPassport::QLPassport() : d(std::make_shared<QLPassportPrivate>()) {}
QLPassport::~QLPassport() = default;

void QLPassport::setLoginParams(const LoginParams &params) { d->setLoginParams(params); }
void QLPassport::setMethods(const Http::MethodsFactory &factory) { d->setMethods(factory); }

void QLPassport::login(const LoginCallback &cb) { d->serviceLogin(cb); }
void QLPassport::secondStepLogin(const LoginCallback &cb) { d->secondStepLogin(cb); }
void QLPassport::sendMessage(const LoginCallback &cb) { d->sendMessage(cb); }
void QLPassport::sendPhoneTicket(const LoginCallback &cb) { d->sendPhoneTicket(cb); }
void QLPassport::verifyPhone(const LoginCallback &cb) { d->verifyPhone(cb); }
void QLPassport::loadCaptchaImageData(const ImageDataCallback &cb) { d->loadCaptchaImageData(cb); }

// Both conditions must hold: a handle with a pass token but user id 0, or with user id 42 and no
// token, is not empty.
bool QLPassport::isEmpty() const { return d->passToken().empty() && d->userId() == 0; }
std::string QLPassport::passToken() const { return d->passToken(); }
std::string QLPassport::serviceToken() const { return d->serviceToken(); }
int64_t QLPassport::userId() const { return d->userId(); }
std::string QLPassport::deviceId() const { return d->deviceId(); }
std::string QLPassport::ssecurity() const { return d->ssecurity(); }
Http::CookieMap QLPassport::cookies() const { return d->cookies(); }
std::string QLPassport::ph() const { return d->ph(); }
std::string QLPassport::slh() const { return d->slh(); }
std::string QLPassport::phone() const { return d->phone(); }
int32_t QLPassport::smsQuota() const { return d->smsQuota(); }

void QLPassport::purge() { d->purge(); }

} // namespace Vaelstor
