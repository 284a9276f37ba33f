// The request service under concurrent use: worker threads issue and abort
// requests through their copies while the transport thread follows redirects,
// writes the id map and replaces the relocation answer. Meant to run under
// ThreadSanitizer (-DNUBILO_TSAN=ON) as well as in the normal build.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "libvaelstor/gallery/httpservice.h"
#include "tests/lib/gallerytestsupport.h"

using namespace Vaelstor;
using Vaelstor::Testing::FakeMethods;
using Vaelstor::Testing::RecordedRequest;
using GalleryTest::jsonReply;

TEST(HttpServiceThreads, workersIssueRequestsWhileRelocationAnswersArrive)
{
    FakeMethods fake;
    HttpService service;
    service.setMethods(fake.methods());
    service.setSecurity(GalleryTest::security());
    service.setUserId(7);
    service.setRelocationBaseUrl("http://relocation.test");

    // Every first request is redirected once; every redirect asks for a new
    // relocation answer, which moves the worker hosts back and forth.
    std::atomic<int> answers{0};
    fake.setHandler([&answers](const RecordedRequest &r) {
        if (r.url.find("/vls/relocation/") != std::string::npos) {
            const int n = answers.fetch_add(1);
            return jsonReply(std::string(R"({"code":0,"data":{"hostList":{"w.test":")") +
                             (n % 2 ? "a.test" : "b.test:81") + R"("}}})");
        }
        if (r.url.find("/hop") == std::string::npos)
            return jsonReply(R"({"code":308,"data":{"redirectUrl":"http://node.test/hop"}})");
        return FakeMethods::reply(200, "ok");
    });

    // The workers go on until many relocation answers have replaced the host
    // list under their feet (bounded by a request count).
    const int kWorkers = 6;
    const int kAnswersWanted = 30;
    const int kMaxRequestsPerWorker = 2000;
    std::atomic<int> issued{0};
    std::atomic<int> callbacks{0};
    std::vector<std::thread> workers;
    const HttpService shared = service; // the managers' copy
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            HttpService mine = shared; // each worker's own copy
            for (int i = 0; i < kMaxRequestsPerWorker && answers.load() < kAnswersWanted; ++i) {
                ++issued;
                const int32_t id = mine.methods.get(
                    "http://w.test/item/" + std::to_string(w) + "/" + std::to_string(i), {}, {}, {},
                    [&](Http::ResponsePointer) { ++callbacks; }, ProgressCallback());
                if (i % 7 == 0)
                    mine.methods.abort(id); // reads the id map the transport thread writes
                for (int k = 0; k < 20; ++k)
                    (void)mine.relocateUrl("http://w.test/"); // reads the host list being replaced
                if (i % 50 == 49)
                    fake.waitForIdle(std::chrono::seconds(10)); // let answers come in between
            }
        });
    }
    // Two more threads only read the host list, as workers do when they
    // start their next request, without ever meeting the transport.
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            HttpService mine = shared;
            while (!stop.load())
                (void)mine.relocateUrl("http://w.test/p");
        });
    }
    for (auto &worker : workers)
        worker.join();
    stop = true;
    for (auto &reader : readers)
        reader.join();

    ASSERT_TRUE(fake.waitForIdle(std::chrono::seconds(60)));
    EXPECT_EQ(callbacks.load(), issued.load()); // every request ended with exactly one reply
    EXPECT_GE(answers.load(), kAnswersWanted);
    EXPECT_FALSE(service.relocation().hostList.empty());
}
