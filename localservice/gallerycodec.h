#pragma once
// The gallery API's parameter cipher, request signature and reply encoding,
// as the service side sees them: values arrive as base64 AES-128-CBC text
// keyed by the first 16 bytes of the account's decoded security value, and
// replies go back the same way.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace LocalService {

// The fixed initialisation vector: the ASCII bytes of these 16 digits.
extern const char kGalleryIv[17];

class GalleryCodec {
public:
    // False when the security value is not base64 or decodes to fewer than 16 bytes.
    static bool keyFromSecurity(const std::string& security, std::string& key);

    static std::string encryptValue(const std::string& plain, const std::string& security);
    static bool decryptValue(const std::string& cipherText, const std::string& security, std::string& plain);

    // sha1Base64 of METHOD&PATH&name=value...&security over the values as
    // sent (cipher texts), names in byte order, "signature" itself left out.
    static std::string signature(const std::string& method, const std::string& path,
                                 const std::map<std::string, std::string>& sentItems, const std::string& security);

    // Every value encrypted plus "signature": what a client sends.
    static std::map<std::string, std::string> signItems(const std::string& method,
                                                        const std::map<std::string, std::string>& plain,
                                                        const std::string& path, const std::string& security);

    static std::string encodeReply(const nlohmann::json& reply, const std::string& security);
    static bool decodeReply(const std::string& body, const std::string& security, nlohmann::json& reply);
};

} // namespace LocalService
