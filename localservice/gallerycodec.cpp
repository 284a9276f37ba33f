/*
 * Implements the gallery value cipher, the request signature and reply encoding as static helpers.
 * keyFromSecurity derives the AES key, and encryptValue and decryptValue use it with one fixed IV
 * for every value. As a result, equal plain values under the same security value give equal cipher
 * texts. signItems encrypts first and then signs the cipher texts with signature, which is the
 * same routine the gate uses to check requests.
 */
#include "gallerycodec.h"

#include "httpforms.h"
#include "servicecrypto.h"

namespace LocalService {

const char kGalleryIv[17] = "0102030405060708";

bool GalleryCodec::keyFromSecurity(const std::string& security, std::string& key)
{
    try {
        // base64Decode reports bad input by throwing Base64Error, which the catch below turns into
        // false. Only the first 16 decoded bytes form the key; the rest are ignored.
        std::string decoded = base64Decode(security);
        if (decoded.size() < 16)
            return false;
        key = decoded.substr(0, 16);
        return true;
    } catch (const Base64Error&) {
        return false;
    }
}

std::string GalleryCodec::encryptValue(const std::string& plain, const std::string& security)
{
    std::string key;
    // A bad security value throws here, whereas decryptValue returns false for the same case.
    if (!keyFromSecurity(security, key))
        throw std::invalid_argument("unusable security value");
    // The length 16 takes exactly the sixteen characters of the IV and leaves out the array's
    // terminator.
    return base64Encode(aesCbcEncrypt(plain, key, std::string(kGalleryIv, 16)));
}

bool GalleryCodec::decryptValue(const std::string& cipherText, const std::string& security, std::string& plain)
{
    std::string key;
    if (!keyFromSecurity(security, key))
        return false;
    try {
        return aesCbcDecrypt(base64Decode(cipherText), key, std::string(kGalleryIv, 16), plain);
    } catch (const Base64Error&) {
        return false;
    }
}

std::string GalleryCodec::signature(const std::string& method, const std::string& path,
                                    const std::map<std::string, std::string>& sentItems, const std::string& security)
{
    std::string text;
    // add puts '&' only between parts. An empty method or path is skipped entirely, so the text
    // never starts with '&'.
    auto add = [&text](const std::string& part) {
        if (!text.empty())
            text += '&';
        text += part;
    };
    if (!method.empty())
        add(method);
    if (!path.empty())
        add(path);
    // std::map iterates names in byte order. For example, GET, /p, a=X and b=Y give
    // "GET&/p&a=X&b=Y&" followed by the security value.
    for (const auto& [name, value] : sentItems)
        if (name != "signature")
            add(name + "=" + value);
    // The security value is always the last part, even when there are no items at all.
    add(security);
    return sha1Base64(text);
}

std::map<std::string, std::string> GalleryCodec::signItems(const std::string& method,
                                                           const std::map<std::string, std::string>& plain,
                                                           const std::string& path, const std::string& security)
{
    std::map<std::string, std::string> sent;
    for (const auto& [name, value] : plain)
        if (name != "signature")
            sent[name] = encryptValue(value, security);
    // The signature is computed over the encrypted values, so it is computed only after every
    // value is in sent.
    sent["signature"] = signature(method, path, sent, security);
    return sent;
}

std::string GalleryCodec::encodeReply(const nlohmann::json& reply, const std::string& security)
{
    // The whole reply is written as compact JSON and encrypted as a single value.
    return encryptValue(compactJson(reply), security);
}

bool GalleryCodec::decodeReply(const std::string& body, const std::string& security, nlohmann::json& reply)
{
    std::string plain;
    return decryptValue(body, security, plain) && parseJson(plain, reply);
}

} // namespace LocalService
