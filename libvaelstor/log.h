#pragma once
// The library's diagnostic log and its "callback" error category.
//
// Logging is off unless the environment variable libvaelstor_debug is set (any
// value, even "0") when the log is first set up; then every record of every level
// goes to "libvaelstor_%N.log" in a folder of this process inside the per-user
// private folder (privatedir.h), rotated at 10 MiB and at midnight, flushed after
// each record. The set-up happens once per process, on first use: write records
// through VAELSTOR_LOG, which sets the log up before its first record, and call
// initLoggingOnce() from the constructors of the library's handles.
//
// Usage:
//     void QLFoo::bar()
//     {
//         VAELSTOR_LOG_FUNCTION(); // the function's name, file and line in every record
//         VAELSTOR_LOG(debug) << "step " << n << ", token " << maskSecret("token", token);
//     }
// Write through VAELSTOR_LOG, not BOOST_LOG_TRIVIAL: a record written before the
// set-up would go to Boost's console sink. Levels in use: debug, info, warning. Never log a secret in the clear: pass
// passwords, tokens, the security value, nonces, cookie values, block keys and
// signatures through maskSecret.

#include <string>
#include <system_error>

#include <boost/log/attributes/named_scope.hpp>
#include <boost/log/trivial.hpp>

// Writes one record at the given level (debug, info, warning, ...) after making
// sure the log is set up. A record never throws into the code that writes it.
#define VAELSTOR_LOG(severity)                                                                                       \
    if ((::Vaelstor::initLoggingOnce(), false)) {                                                                  \
    } else                                                                                                          \
        BOOST_LOG_TRIVIAL(severity)

// Opens a named scope for the rest of the enclosing function: the function's full
// signature, its source file and line appear in every record written inside it.
#define VAELSTOR_LOG_FUNCTION() BOOST_LOG_FUNCTION()

namespace Vaelstor {

// The set-up itself; call initLoggingOnce instead.
void initLogging();
// Runs initLogging at most once per process; cheap after the first call; any thread.
void initLoggingOnce();
// Installs the handler that keeps faults of record writing away from the writer:
// runtime errors and unknown exceptions are printed to standard output and the
// record is lost; a logic error is printed and passed on (a programming fault).
void setLogExceptionHandler();

// "<name>(len=N)": how a secret appears in a log, e.g. maskSecret("serviceToken",
// token) gives "serviceToken(len=40)". Never shows any byte of value.
std::string maskSecret(const std::string &name, const std::string &value);

// Misuse of library callbacks: 0 no error, 1 a callback of the wrong type, 2 an
// empty callback (an empty transport factory).
enum CallbackError
{
    CallbackOk = 0,
    CallbackTypeMismatch = 1,
    CallbackNull = 2,
};

class callback_category_impl : public std::error_category
{
public:
    const char *name() const noexcept override;                // "callback"
    std::string message(int value) const override;             // "OK", "Type does not match", ...
    std::error_condition default_error_condition(int value) const noexcept override;
};

// The one instance, made on first use.
const std::error_category &callback_category();
std::error_code make_error_code(int value);
std::error_condition make_error_condition(int value);

} // namespace Vaelstor
