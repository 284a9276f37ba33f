// The library log and the "callback" error category.
#include "libvaelstor/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/expressions/formatters/named_scope.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/log/utility/setup/file.hpp>
#include <boost/thread/once.hpp>

#include "libvaelstor/privatedir.h"

namespace logging = boost::log;
namespace expr = boost::log::expressions;
namespace keywords = boost::log::keywords;

namespace Vaelstor {

namespace {

// Faults of writing a record stay here: a record is lost, the code that wrote it
// goes on.
struct LogExceptionHandler
{
    using result_type = void;

    // The message goes to standard output, not to the log, and the record that failed is dropped.
    void operator()(const std::runtime_error &e) const
    {
        std::cout << "std::runtime_error: " << e.what() << std::endl;
    }
    void operator()(const std::logic_error &e) const
    {
        std::cout << "std::logic_error: " << e.what() << std::endl;
    }
    // Under the nothrow form, this overload is called for an exception of any type other than the
    // two listed.
    void operator()() const
    {
        std::cout << "unknown exception" << std::endl;
    }
};

// Our files are for this user alone; the folder already is, the file follows it.
void narrowFileMode(const logging::sinks::text_file_backend *backend)
{
    // The name is empty while no file is open, and then nothing is changed. Mode 0600 leaves read
    // and write to the owner alone. The result of chmod is not checked.
    const auto name = backend->get_current_file_name();
    if (!name.empty())
        ::chmod(name.c_str(), S_IRUSR | S_IWUSR);
}

// Switches off the whole Boost.Log core, which is shared by the process, so every record written
// through it is discarded afterwards.
void disableLogging()
{
    logging::core::get()->set_logging_enabled(false);
}

} // namespace

void initLogging()
{
    // Only presence counts: "0" switches the log on too.
    if (!std::getenv("libvaelstor_debug")) {
        // Logging stays off for the life of the process, because initLoggingOnce never runs this
        // set-up again.
        disableLogging();
        return;
    }

    // One folder per process, so that two processes never write into one file.
    std::error_code ec;
    // If base cannot be made, no subfolder is attempted, and the ec set by privateTempDir decides
    // the check that follows.
    const auto base = privateTempDir(ec);
    const auto dir = ec ? boost::filesystem::path()
                        : createPrivateSubDir(base, "libvaelstor-" + std::to_string(::getpid()), ec);
    // The failure is reported on standard error, since no log exists to take it.
    if (ec) {
        std::cerr << "libvaelstor: no private folder for the log (" << ec.message() << "), logging is off"
                  << std::endl;
        disableLogging();
        return;
    }

    // 10485760 bytes is 10 MiB, and the time point (0, 0, 0) is midnight. %N is the file counter
    // that rotation increments. TimeStamp, ThreadID and Scope in the format are the attributes
    // registered further down.
    auto sink = logging::add_file_log(
        keywords::file_name = (dir / "libvaelstor_%N.log").string(), keywords::rotation_size = 10485760,
        keywords::time_based_rotation = logging::sinks::file::rotation_at_time_point(0, 0, 0),
        keywords::auto_flush = true,
        keywords::format =
            (expr::stream << expr::format_date_time<boost::posix_time::ptime>("TimeStamp",
                                                                               "[%Y-%m-%d_%H:%M:%S.%f]")
                          << " [" << expr::attr<logging::attributes::current_thread_id::value_type>("ThreadID")
                          << "] " << expr::format_named_scope("Scope", keywords::format = "%c(%F:%l) ") << ": <"
                          << logging::trivial::severity << "> " << expr::smessage));
    {
        // The backend stays locked only inside this block and is released before the attributes
        // are added.
        auto backend = sink->locked_backend();
        const logging::sinks::text_file_backend *raw = backend.get();
        // The handler runs each time the backend opens a file, which covers the first record and
        // every file after a rotation, so each file is narrowed.
        backend->set_open_handler([raw](std::ostream &) { narrowFileMode(raw); });
    }

    // Supplies the TimeStamp attribute that the format reads.
    logging::add_common_attributes();
    auto core = logging::core::get();
    // Scope is filled by VAELSTOR_LOG_FUNCTION, and records written outside such a scope show an
    // empty scope.
    core->add_global_attribute("Scope", logging::attributes::named_scope());
    core->add_global_attribute("ThreadID", logging::attributes::current_thread_id());
    setLogExceptionHandler();
}

void initLoggingOnce()
{
    // call_once runs initLogging a single time even when threads race, and other callers wait
    // until it has finished.
    static boost::once_flag flag = BOOST_ONCE_INIT;
    boost::call_once(flag, &initLogging);
}

void setLogExceptionHandler()
{
    // The nothrow form also swallows exceptions of any other type: a record never
    // throws into the code that wrote it.
    logging::core::get()->set_exception_handler(
        logging::make_exception_handler<std::runtime_error, std::logic_error>(LogExceptionHandler(), std::nothrow));
}

// Only the length is shown. For example, maskSecret("token", "abcd") gives "token(len=4)".
std::string maskSecret(const std::string &name, const std::string &value)
{
    return name + "(len=" + std::to_string(value.size()) + ")";
}

const char *callback_category_impl::name() const noexcept
{
    return "callback";
}

// Any value outside CallbackError gives "Unknown callback error".
std::string callback_category_impl::message(int value) const
{
    switch (value) {
    case CallbackOk:
        return "OK";
    case CallbackTypeMismatch:
        return "Type does not match";
    case CallbackNull:
        return "Callback is null";
    default:
        return "Unknown callback error";
    }
}

// Values 1 and 2 compare equal to std::errc::invalid_argument. Value 0 and any unknown value stay
// conditions of this category.
std::error_condition callback_category_impl::default_error_condition(int value) const noexcept
{
    if (value == CallbackTypeMismatch || value == CallbackNull)
        return std::make_error_condition(std::errc::invalid_argument);
    return std::error_condition(value, *this);
}

const std::error_category &callback_category()
{
    // This is a function-local static, built once and thread-safely. Its single address is what
    // makes codes of this category compare equal.
    static const callback_category_impl instance;
    return instance;
}

std::error_code make_error_code(int value)
{
    // For example, make_error_code(CallbackNull).message() gives "Callback is null".
    return std::error_code(value, callback_category());
}

std::error_condition make_error_condition(int value)
{
    return std::error_condition(value, callback_category());
}

} // namespace Vaelstor
