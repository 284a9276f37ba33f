/*
 * Provides the test client's encoding and crypto helpers, built on OpenSSL EVP, and the HTTP
 * wrapper used against the local service on 127.0.0.1. Each request opens a new cpp-httplib client
 * with a 30-second read timeout, adds the cookies and a User-Agent, and passes the result through
 * wrap. wrap extracts the Set-Cookie values and parses any body that starts with the "&&&START&&&"
 * marker as JSON. gallery layers request signing and AES-encrypted items on top of get and
 * postForm, using the session's security value as the key source.
 */
#include "wireclient.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace WireTest {

namespace {

// Fixed 16-character IV used by both AES-128-CBC calls, so encryption is deterministic for a given
// key.
const std::string kIv = "0102030405060708";

std::string digest(const EVP_MD* md, const std::string& data)
{
    // Sized for the largest digest. len receives the actual size, which is 20 bytes for SHA-1 and
    // 16 for MD5.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string hex(const std::string& bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // High nibble first, in lower case. For example, byte 0xAB becomes "ab".
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string pct(const std::string& s)
{
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Keeps the RFC 3986 unreserved characters and escapes everything else as upper-case %XX.
        // For example, a space becomes "%20" and "/" becomes "%2F".
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += d[c >> 4];
            out += d[c & 15];
        }
    }
    return out;
}

std::string keyOf(const std::string& security)
{
    const std::string raw = b64Decode(security);
    // The AES-128 key is the first 16 decoded bytes of the security value. A shorter value throws.
    if (raw.size() < 16)
        throw std::runtime_error("short security value");
    return raw.substr(0, 16);
}

Reply wrap(const httplib::Result& res)
{
    Reply r;
    // When there is no response, the default Reply is returned, which gate reads as status 0.
    if (!res)
        return r;
    r.status = res->status;
    r.body = res->body;
    r.headers = res->headers;
    for (const auto& [name, value] : res->headers) {
        if (name != "Set-Cookie")
            continue;
        // Only name=value before the first ';' is kept. Attributes such as Path are dropped, and a
        // later cookie with the same name replaces an earlier one.
        const std::string pair = value.substr(0, value.find(';'));
        const size_t eq = pair.find('=');
        if (eq != std::string::npos)
            r.setCookies[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    const std::string marker = "&&&START&&&";
    if (r.body.rfind(marker, 0) == 0)
        r.json = nlohmann::json::parse(r.body.substr(marker.size()), nullptr, false);
    return r;
}

httplib::Headers withCookies(httplib::Headers headers, const Items& cookies)
{
    std::string text;
    // Cookies are joined with "; " in Items order. The Cookie header is added only when at least
    // one cookie exists.
    for (const auto& [name, value] : cookies)
        text += (text.empty() ? "" : "; ") + name + "=" + value;
    if (!text.empty())
        headers.emplace("Cookie", text);
    headers.emplace("User-Agent", "WireTest/1.0");
    return headers;
}

} // namespace

std::string b64Encode(const std::string& bytes)
{
    // Room for 4 output characters per started 3-byte group, plus the NUL that EVP_EncodeBlock
    // writes. For example, a 20-byte SHA-1 digest becomes 28 characters.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string b64Decode(const std::string& text)
{
    if (text.size() % 4)
        throw std::runtime_error("base64 length");
    std::string out(text.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        throw std::runtime_error("base64 text");
    // EVP_DecodeBlock counts padding as zero bytes, so the '=' count is subtracted. For example,
    // "QQ==" decodes to 3 bytes, minus 2 padding, leaving the single byte "A".
    size_t pad = 0;
    if (!text.empty() && text.back() == '=')
        pad = text.size() > 1 && text[text.size() - 2] == '=' ? 2 : 1;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string sha1Hex(const std::string& data) { return hex(digest(EVP_sha1(), data)); }
std::string sha1B64(const std::string& data) { return b64Encode(digest(EVP_sha1(), data)); }
std::string md5Hex(const std::string& data) { return hex(digest(EVP_md5(), data)); }

std::string hexToBytes(const std::string& text)
{
    std::string out;
    // Reads two hex digits per byte, and std::stoi throws on a non-hex pair. A final unpaired
    // character is ignored.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

std::string aesEncrypt(const std::string& plain, const std::string& key16)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // The 32 spare bytes cover the PKCS padding block that EVP_EncryptFinal_ex adds. For example,
    // a 5-byte input gives 16 bytes of output.
    std::string out(plain.size() + 32, '\0');
    int a = 0, b = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key16.data()),
                       reinterpret_cast<const unsigned char*>(kIv.data()));
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &a,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&out[a]), &b);
    out.resize(static_cast<size_t>(a + b));
    return out;
}

bool aesDecrypt(const std::string& cipher, const std::string& key16, std::string& plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(cipher.size() + 32, '\0');
    int a = 0, b = 0;
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key16.data()),
                       reinterpret_cast<const unsigned char*>(kIv.data()));
    // A failed update or a bad final padding block returns false and leaves plain untouched.
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &a,
                          reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) != 1
        || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&out[a]), &b) != 1)
        return false;
    plain.assign(out.data(), static_cast<size_t>(a + b));
    return true;
}

std::string rc4(const std::string& key, const std::string& data)
{
    std::array<uint8_t, 256> s{};
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<uint8_t>(i);
    // Standard RC4 key schedule followed by keystream XOR. Applying the function again with the
    // same key restores the data.
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<uint8_t>(key[i % key.size()])) % 256;
        std::swap(s[i], s[j]);
    }
    std::string out = data;
    int i = 0, j = 0;
    for (auto& c : out) {
        i = (i + 1) % 256;
        j = (j + s[i]) % 256;
        std::swap(s[i], s[j]);
        c = static_cast<char>(c ^ s[(s[i] + s[j]) % 256]);
    }
    return out;
}

int32_t crc32(const std::string& data)
{
    // Reflected CRC-32 with initial and final inversion, returned as a signed value. For example,
    // "123456789" gives 0xCBF43926, which is negative as int32_t.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return static_cast<int32_t>(crc ^ 0xFFFFFFFFu);
}

std::string formEncode(const Items& items)
{
    std::string out;
    for (const auto& [k, v] : items)
        out += (out.empty() ? "" : "&") + pct(k) + "=" + pct(v);
    return out;
}

int fixturePort()
{
    // The port is read from the file named by the environment variable. An unset variable or an
    // unreadable file leaves the port at 0.
    const char* file = std::getenv("NUBILO_LOCALSERVICE_PORT_FILE");
    int port = 0;
    if (file) {
        std::ifstream in(file);
        in >> port;
    }
    return port;
}

WireClient::WireClient(int port) : port_(port) {}

std::string WireClient::withQuery(const std::string& path, const Items& query)
{
    const std::string q = formEncode(query);
    // Appends with '&' when the path already has a query. For example, "/p?x=1" with {y:2} gives
    // "/p?x=1&y=2", and an empty query returns the path unchanged.
    return q.empty() ? path : path + (path.find('?') == std::string::npos ? "?" : "&") + q;
}

Reply WireClient::get(const std::string& pathAndQuery, const Items& cookies, const httplib::Headers& headers)
{
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30);
    return wrap(c.Get(pathAndQuery.c_str(), withCookies(headers, cookies)));
}

Reply WireClient::postForm(const std::string& path, const Items& form, const Items& cookies,
                           const httplib::Headers& headers)
{
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30);
    return wrap(c.Post(path.c_str(), withCookies(headers, cookies), formEncode(form),
                       "application/x-www-form-urlencoded"));
}

Reply WireClient::postBody(const std::string& pathAndQuery, const std::string& body, const std::string& type)
{
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30);
    return wrap(c.Post(pathAndQuery.c_str(), withCookies({}, {}), body, type.c_str()));
}

Items WireClient::Session::cookies() const
{
    return {{"serviceToken", serviceToken}, {"userId", std::to_string(userId)}, {"vaelstor_ph", ph}};
}

std::string WireClient::encryptItem(const std::string& plain, const std::string& security)
{
    return b64Encode(aesEncrypt(plain, keyOf(security)));
}

Items WireClient::signItems(const std::string& method, const std::string& path, const Items& plain,
                            const std::string& security)
{
    Items sent;
    // The signed text is built from the encrypted values, not the plain ones. For example, GET
    // "/a" with {k:v} hashes "GET&/a&k=<enc(v)>&<security>", and the result is sent as the extra
    // "signature" item.
    std::string text = method + "&" + path;
    for (const auto& [k, v] : plain) {
        sent[k] = encryptItem(v, security);
        text += "&" + k + "=" + sent[k];
    }
    sent["signature"] = sha1B64(text + "&" + security);
    return sent;
}

Reply WireClient::gallery(const Session& s, const std::string& method, const std::string& path,
                          const Items& plainItems, nlohmann::json& reply, const httplib::Headers& extraHeaders)
{
    const Items sent = signItems(method, path, plainItems, s.security);
    Reply r = method == "GET" ? get(withQuery(path, sent), s.cookies(), extraHeaders)
                              : postForm(path, sent, s.cookies(), extraHeaders);
    // reply stays null unless a 200 body decrypts. Base64 and key errors throw and are caught, and
    // undecryptable data also leaves it null. The raw Reply is returned in every case so that
    // callers can check the status.
    reply = nullptr;
    std::string plain;
    try {
        if (r.status == 200 && aesDecrypt(b64Decode(r.body), keyOf(s.security), plain))
            reply = nlohmann::json::parse(plain, nullptr, false);
    } catch (const std::exception&) {
        reply = nullptr;
    }
    return r;
}

} // namespace WireTest
