#include "tests/lib/fakemethods.h"

namespace Vaelstor {
namespace Testing {

struct FakeMethods::State
{
};

FakeMethods::FakeMethods() : m_state(std::make_shared<State>()) {}
FakeMethods::~FakeMethods() = default;
Http::Response FakeMethods::reply(int32_t status, std::string body, Http::HeaderMap headers, Http::CookieMap cookies)
{
    Http::Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers = std::move(headers);
    r.cookies = std::move(cookies);
    return r;
}
Http::Methods FakeMethods::methods() { return {}; }
Http::MethodsFactory FakeMethods::factory() { return {}; }
void FakeMethods::setHandler(Handler) {}
void FakeMethods::setReplyHandler(ReplyHandler) {}
void FakeMethods::enqueueReply(Http::Response) {}
void FakeMethods::enqueueReply(FakeReply) {}
void FakeMethods::holdAll(bool) {}
bool FakeMethods::release(int32_t) { return false; }
void FakeMethods::releaseAll() {}
void FakeMethods::post(std::function<void()>) {}
bool FakeMethods::runAndWait(std::function<void()>, std::chrono::milliseconds) { return false; }
std::thread::id FakeMethods::transportThreadId() const { return {}; }
bool FakeMethods::isTransportThread() const { return false; }
bool FakeMethods::waitForRequests(std::size_t, std::chrono::milliseconds) { return false; }
bool FakeMethods::waitForHeld(std::size_t, std::chrono::milliseconds) { return false; }
bool FakeMethods::waitForIdle(std::chrono::milliseconds) { return false; }
std::vector<RecordedRequest> FakeMethods::requests() const { return {}; }
std::size_t FakeMethods::requestCount() const { return 0; }
std::size_t FakeMethods::heldCount() const { return 0; }
std::size_t FakeMethods::callbackCount() const { return 0; }
std::vector<int32_t> FakeMethods::abortedIds() const { return {}; }
int FakeMethods::removeCount() const { return 0; }
int FakeMethods::callsAfterRemove() const { return 0; }
int FakeMethods::factoryCalls() const { return 0; }
std::string FakeMethods::buildUrl(const std::string &base, const std::string &path, const std::string &)
{
    return base + path;
}
std::string FakeMethods::addQueryItems(const std::string &url, const Http::HeaderMap &) { return url; }
bool FakeMethods::isRelativeUrl(const std::string &) { return true; }
std::string FakeMethods::urlHost(const std::string &) { return {}; }
std::string FakeMethods::urlPath(const std::string &) { return {}; }
std::string FakeMethods::percentEncode(const std::string &text) { return text; }

} // namespace Testing
} // namespace Vaelstor
