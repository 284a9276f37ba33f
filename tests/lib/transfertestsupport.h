#pragma once
// Helpers of the transfer worker tests: a request service over the recording fake
// transport, RC4 and digests as the block storage uses them, and running one
// worker to its single result with a bound.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/algorithm/hex.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "libvaelstor/crypto.h"
#include "libvaelstor/gallery/blocktempdir.h"
#include "libvaelstor/gallery/httpservice.h"
#include "libvaelstor/json.h"
#include "libvaelstor/privatedir.h"
#include "libvaelstor/qlgallery.h"
#include "tests/lib/fakemethods.h"
#include "tests/lib/gallerytestsupport.h"

namespace TransferTest {

using Vaelstor::QLGallery;
using Result = QLGallery::UploadResult;

// The block key of the tests, as the service hands it out (hex) and as bytes.
inline const std::string kKeyHex = "00112233445566778899AABBCCDDEEFF";
inline std::string keyBytes()
{
    return boost::algorithm::unhex(kKeyHex);
}

inline std::string rc4(std::string data, const std::string &key = keyBytes())
{
    Vaelstor::Rc4Cipher cipher;
    cipher.setKey(key.data(), int(key.size()));
    cipher.process(data.data(), &data[0], int(data.size()));
    return data;
}

inline std::string sha1Lower(const std::string &data)
{
    std::string hex = Vaelstor::sha1Hex(data.data(), int(data.size()));
    for (char &c : hex)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// Bytes that differ from block to block, so a block in the wrong place shows.
inline std::string patterned(size_t size, unsigned seed = 1)
{
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return out;
}

// The gallery's request service on the fake transport, set up as the gallery does.
inline Vaelstor::HttpService makeService(const Vaelstor::Http::Methods &table)
{
    Vaelstor::HttpService service;
    service.setMethods(table);
    service.setSecurity(GalleryTest::security());
    service.setUserId(1234);
    return service;
}

struct RunResult
{
    Result result = Result::NetworkError;
    json_spirit::mValue value;
    bool retriable = false;
    int emitted = 0; // how often the worker emitted its result
};

// Connects to the worker's result, starts it and waits (at most `bound`) for
// the run's thread to end. The worker stays alive for the caller.
template <class Worker>
RunResult runWorker(const std::shared_ptr<Worker> &worker, std::function<void()> whileRunning = nullptr,
                    boost::chrono::seconds bound = boost::chrono::seconds(20))
{
    auto result = std::make_shared<RunResult>();
    worker->resultSignal.connect([result](Result r, const json_spirit::mValue &v, bool retriable) {
        result->result = r;
        result->value = v;
        result->retriable = retriable;
        ++result->emitted;
    });
    auto thread = worker->startWork();
    if (whileRunning)
        whileRunning();
    if (!thread->try_join_for(bound)) {
        ADD_FAILURE() << "the worker's run did not end";
        thread->detach();
    }
    return *result;
}

// The files in this process's block folder.
inline std::vector<std::string> blockFiles()
{
    std::vector<std::string> out;
    std::error_code ec;
    const auto dir = Vaelstor::blockTempDir(ec);
    if (ec)
        return out;
    for (boost::filesystem::directory_iterator it(dir), end; it != end; ++it)
        out.push_back(it->path().string());
    return out;
}

// Records, in order, a worker's progress reports ("progress") and its
// results ("result"), whichever threads they come from.
class SignalOrder
{
public:
    template <class Worker>
    explicit SignalOrder(Worker &worker)
    {
        worker.progressSignal.connect([this](long long, long long) { add("progress"); });
        worker.resultSignal.connect([this](Result, const json_spirit::mValue &, bool) { add("result"); });
    }

    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }

private:
    void add(const char *event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(event);
    }

    mutable std::mutex mutex;
    std::vector<std::string> recorded;
};

} // namespace TransferTest
