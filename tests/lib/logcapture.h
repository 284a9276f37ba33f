/*
 * Attaches a sink of its own to the global Boost.Log core for as long as the object lives, and
 * copies the severity and text of each record the core passes to it into a vector. The constructor
 * adds the sink and the destructor removes it, so only records logged while a capture exists are
 * seen; copying is deleted so that removal happens exactly once. Reading and clearing take the
 * backend's mutex, which the logging thread also takes while appending.
 */
#pragma once
// LogCapture: while alive, collects the message of every library log record that
// reaches the logging core (after the core's own on/off switch). For tests of what
// is logged; test bodies stay single-threaded while it is attached.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>

namespace Vaelstor {
namespace Testing {

class LogCapture
{
public:
    struct Record
    {
        boost::log::trivial::severity_level level;
        std::string message;
    };

    LogCapture() : m_backend(boost::make_shared<Backend>()), m_sink(boost::make_shared<Sink>(m_backend))
    {
        boost::log::core::get()->add_sink(m_sink);
    }
    ~LogCapture()
    {
        boost::log::core::get()->remove_sink(m_sink);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Returns a copy taken under the lock, so callers can iterate over it while logging goes on.
    std::vector<Record> records() const
    {
        std::lock_guard<std::mutex> lock(m_backend->mutex);
        return m_backend->records;
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto &r : records())
            out.push_back(r.message);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_backend->mutex);
        m_backend->records.clear();
    }

private:
    struct Backend : boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding>
    {
        mutable std::mutex mutex;
        std::vector<Record> records;

        void consume(const boost::log::record_view &rec)
        {
            // A record without a severity attribute counts as trace, and one without a message
            // keeps an empty text.
            Record r{boost::log::trivial::trace, {}};
            if (auto level = rec[boost::log::trivial::severity])
                r.level = *level;
            if (auto text = rec[boost::log::expressions::smessage])
                r.message = *text;
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(std::move(r));
        }
    };
    using Sink = boost::log::sinks::synchronous_sink<Backend>;

    boost::shared_ptr<Backend> m_backend;
    boost::shared_ptr<Sink> m_sink;
};

} // namespace Testing
} // namespace Vaelstor
