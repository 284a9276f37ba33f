/*
 * Keeps the service's accounts in memory behind one mutex and moves them to and from a JSON file
 * whose top-level "accounts" array holds one object per account. make gives each account a fresh
 * salt and PBKDF2 hashes of its password and code, and checkPassword and checkCode recompute those
 * hashes with the stored salt to compare. load replaces the whole list only after every entry has
 * parsed, while save copies the list under the lock and writes the file outside it. Sign-in paths
 * are stored as the lower-case names from pathNames.
 */
#include "accountstore.h"

#include "httpforms.h"
#include "servicecrypto.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace LocalService {

namespace {

// Iteration count shared by creating and checking hashes; changing it makes every stored hash fail
// to verify.
constexpr int kIterations = 20000;

const std::vector<std::pair<SignInPath, const char*>>& pathNames()
{
    static const std::vector<std::pair<SignInPath, const char*>> names = {
        {SignInPath::Password, "password"},       {SignInPath::Captcha, "captcha"},
        {SignInPath::SecondStep, "secondstep"},   {SignInPath::Sms, "sms"},
        {SignInPath::Phone, "phone"},             {SignInPath::PhoneTrusted, "phonetrusted"},
        {SignInPath::Locked, "locked"},           {SignInPath::NoSafePhone, "nosafephone"},
        {SignInPath::Busy, "busy"},               {SignInPath::Broken, "broken"},
    };
    return names;
}

// Hex text of pbkdf2 over the secret, with the hex salt string passed in as it is.
std::string hashSecret(const std::string& secret, const std::string& saltHex)
{
    return hexEncode(pbkdf2(secret, saltHex, kIterations));
}

} // namespace

const char* signInPathName(SignInPath path)
{
    for (const auto& [p, name] : pathNames())
        if (p == path)
            return name;
    // Unknown values fall back to "password", so save always writes a name that load accepts.
    return "password";
}

std::optional<SignInPath> signInPathFromName(const std::string& name)
{
    for (const auto& [p, n] : pathNames())
        if (name == n)
            return p;
    // Names not in the table, including ones that differ only in case, give nullopt, which load
    // treats as a broken entry.
    return std::nullopt;
}

Account AccountStore::make(const std::string& user, int64_t userId, SignInPath path, const std::string& password,
                           const std::string& code, int64_t basicQuota)
{
    Account a;
    a.user = user;
    a.userId = userId;
    a.path = path;
    a.salt = randomHex(16);
    a.passwordHash = hashSecret(password, a.salt);
    // The code is hashed with the salt plus ":code", so an account whose password and code are
    // equal still gets two different hashes.
    a.codeHash = hashSecret(code, a.salt + ":code");
    a.basicQuota = basicQuota;
    return a;
}

bool AccountStore::checkPassword(const Account& account, const std::string& password)
{
    // Compares with constantTimeEquals rather than ==, against the hash recomputed from the stored
    // salt.
    return constantTimeEquals(hashSecret(password, account.salt), account.passwordHash);
}

bool AccountStore::checkCode(const Account& account, const std::string& code)
{
    return constantTimeEquals(hashSecret(code, account.salt + ":code"), account.codeHash);
}

bool AccountStore::load(const std::string& file, std::string& error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + file;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json doc;
    // On a missing key, doc["accounts"] yields null, which fails is_array, so a document without
    // the array is rejected rather than read as empty.
    if (!parseJson(text.str(), doc) || !doc.is_object() || !doc["accounts"].is_array()) {
        error = file + " is not an accounts document";
        return false;
    }
    std::vector<Account> loaded;
    for (const auto& item : doc["accounts"]) {
        Account a;
        a.user = item.value("user", std::string());
        a.userId = item.value("userId", int64_t(0));
        // A missing path defaults to "password", but an unknown name gives nullopt and fails the
        // check below.
        const auto path = signInPathFromName(item.value("path", std::string("password")));
        a.salt = item.value("salt", std::string());
        a.passwordHash = item.value("passwordHash", std::string());
        a.codeHash = item.value("codeHash", std::string());
        a.basicQuota = item.value("basicQuota", int64_t(0));
        // One bad entry rejects the whole file; hashes may be empty, but a user, a positive
        // userId, a known path and a salt are required.
        if (a.user.empty() || a.userId <= 0 || !path || a.salt.empty()) {
            error = file + ": incomplete account entry";
            return false;
        }
        a.path = *path;
        loaded.push_back(a);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping only after every entry has parsed means a failed load leaves the current accounts
    // untouched.
    accounts_.swap(loaded);
    return true;
}

bool AccountStore::save(const std::string& file, std::string& error) const
{
    nlohmann::json list = nlohmann::json::array();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& a : accounts_)
            list.push_back({{"user", a.user},
                            {"userId", a.userId},
                            {"path", signInPathName(a.path)},
                            {"salt", a.salt},
                            {"passwordHash", a.passwordHash},
                            {"codeHash", a.codeHash},
                            {"basicQuota", a.basicQuota}});
    }
    // Writes a sibling ".tmp" file and then renames it over the target, so a failed write leaves
    // the existing file as it was.
    const std::string tmp = file + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << nlohmann::json({{"accounts", list}}).dump(2) << '\n';
        if (!out.good()) {
            error = "cannot write " + tmp;
            return false;
        }
    }
    if (std::rename(tmp.c_str(), file.c_str()) != 0) {
        error = "cannot replace " + file;
        return false;
    }
    return true;
}

void AccountStore::add(const Account& account)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Duplicate names or ids are not checked; byName and byId return the first match.
    accounts_.push_back(account);
}

std::optional<Account> AccountStore::byName(const std::string& user) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& a : accounts_)
        if (a.user == user)
            return a;
    return std::nullopt;
}

std::optional<Account> AccountStore::byId(int64_t userId) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& a : accounts_)
        if (a.userId == userId)
            return a;
    return std::nullopt;
}

std::vector<Account> AccountStore::all() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers can iterate over it without holding the lock.
    return accounts_;
}

} // namespace LocalService
