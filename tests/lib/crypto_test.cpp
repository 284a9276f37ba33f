// Digests and ciphers against the published test vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libvaelstor/crypto.h"

using namespace Vaelstor;

namespace {

// Reads two hex digits per byte; the loop needs a full pair, so a trailing odd digit is dropped
// and an empty string gives no bytes. For example, "0a1" gives the single byte 0x0a.
std::string fromHex(const std::string &hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Emits lowercase hex, two characters per byte. Taking each byte as unsigned char keeps bytes
// above 0x7F from indexing with a negative value. For example, 0xA5 gives digits[10] = 'a' and
// then digits[5] = '5'.
std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0x0F];
    }
    return hex;
}

// Narrows a size to the int length that the library calls take; the largest input here is one
// million bytes.
int len(const std::string &s)
{
    return static_cast<int>(s.size());
}

} // namespace

// The digests are expected as uppercase hex. The million-byte input runs the hash over many input
// blocks.
TEST(Digest, sha1MatchesFipsExamplesInUpperCase)
{
    const std::string million(1000000, 'a');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {million, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sha1Hex(c.first.data(), len(c.first)), c.second) << c.first.substr(0, 20);
    // The Base64 form of a 20-byte digest is 28 characters: ceil(20 / 3) = 7 groups of 4.
    EXPECT_EQ(sha1Base64("", 0), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
}

TEST(Digest, md5MatchesRfc1321SuiteInUpperCase)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(md5Hex(c.first.data(), len(c.first)), c.second) << c.first;
}

// Split updates, including an empty one, must give the one-shot digest. After finalHex, further
// updates change nothing and finalHex repeats its value. A hasher that was never fed gives the
// digest of no input.
TEST(Digest, hasherFedInPiecesEqualsOneShotAndEndsOnce)
{
    Sha1Hasher hasher;
    hasher.update("ab", 2);
    hasher.update("", 0);
    hasher.update("c", 1);
    const std::string first = hasher.finalHex();
    EXPECT_EQ(first, sha1Hex("abc", 3));
    hasher.update("more", 4); // after the end: ignored
    EXPECT_EQ(hasher.finalHex(), first);
    EXPECT_EQ(Sha1Hasher().finalHex(), sha1Hex("", 0));
}

// RFC 6229: keystream bytes at offsets 0, 16, 240 and 256 for two of its keys.
TEST(Rc4, keystreamMatchesRfc6229)
{
    // Each case holds a hex key and the keystream expected at four offsets.
    const struct
    {
        std::string key;
        std::string at0, at16, at240, at256;
    } cases[] = {
        {"0102030405", "b2396305f03dc027ccc3524a0a1118a8", "6982944f18fc82d589c403a47a0d0919",
         "28cb1132c96ce286421dcaadb8b69eae", "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97", "5248c4959014126a6e8a84f11d1a9e1c",
         "065902e4b620f6cc36c8589f66432f2b", "d39d566bc6bce3010768151549f3873f"},
    };
    for (const auto &c : cases) {
        const std::string key = fromHex(c.key);
        Rc4Cipher rc4;
        // A key that setKey accepts returns 1.
        ASSERT_EQ(rc4.setKey(key.data(), len(key)), 1);
        // Encoding zero bytes leaves the keystream itself, which is what gets compared. 272 = 256
        // + 16 covers the last window, at offset 256.
        std::string stream(272, '\0');
        rc4.encode(&stream[0], len(stream));
        EXPECT_EQ(toHex(stream.substr(0, 16)), c.at0) << c.key;
        EXPECT_EQ(toHex(stream.substr(16, 16)), c.at16) << c.key;
        EXPECT_EQ(toHex(stream.substr(240, 16)), c.at240) << c.key;
        EXPECT_EQ(toHex(stream.substr(256, 16)), c.at256) << c.key;
    }
}

TEST(Rc4, streamContinuesAcrossCallsAndDecodesWithSecondObject)
{
    const std::string key = "block key";
    std::string data(1000, '\0');
    // The cast keeps i * 7 modulo 256, so the bytes vary over the whole range.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);

    Rc4Cipher encoder;
    encoder.setKey(key.data(), len(key));
    std::string encoded = data;
    encoder.encode(&encoded[0], len(encoded));
    EXPECT_NE(encoded, data);

    // Decoded in two pieces by a second object, one of them out of place.
    Rc4Cipher decoder;
    decoder.setKey(key.data(), len(key));
    std::string decoded(encoded.size(), '\0');
    // process writes the first 300 bytes from the encoded text into another buffer. The rest is
    // then copied over and decoded in place; this matches only if the keystream state carries on
    // from byte 300.
    decoder.process(encoded.data(), &decoded[0], 300);
    std::copy(encoded.begin() + 300, encoded.end(), decoded.begin() + 300);
    decoder.decode(&decoded[300], len(decoded) - 300);
    EXPECT_EQ(decoded, data);

    // setKey starts the keystream afresh.
    decoder.setKey(key.data(), len(key));
    std::string again = encoded;
    decoder.decode(&again[0], len(again));
    EXPECT_EQ(again, data);
}

// A cipher that never received a key leaves data as it was.
TEST(Rc4, withoutKeyOrWithEmptyKeyDataStaysAsItWas)
{
    Rc4Cipher fresh;
    std::string data = "unchanged";
    fresh.encode(&data[0], len(data));
    EXPECT_EQ(data, "unchanged");

    // An empty key is refused and leaves a keyed state as it was.
    Rc4Cipher keyed, reference;
    keyed.setKey("k", 1);
    reference.setKey("k", 1);
    // An empty key, a null key with a length, and a negative length each return 0.
    EXPECT_EQ(keyed.setKey("", 0), 0);
    EXPECT_EQ(keyed.setKey(nullptr, 5), 0);
    EXPECT_EQ(keyed.setKey("k", -1), 0);
    std::string a(64, 'x'), b(64, 'x');
    keyed.encode(&a[0], len(a));
    reference.encode(&b[0], len(b));
    // The reference never saw the refused keys, so equal output shows that those calls left the
    // keyed state untouched.
    EXPECT_EQ(a, b);
}

// The test holds that key bytes are taken cyclically. One byte and 256 copies of it must then
// schedule the same state and give the same 32 bytes.
TEST(Rc4, oneByteKeyIsRepeatedThroughout)
{
    // A key repeated to 256 bytes schedules like the one-byte key itself.
    Rc4Cipher shortKey, longKey;
    shortKey.setKey("\x5a", 1);
    const std::string repeated(256, '\x5a');
    longKey.setKey(repeated.data(), len(repeated));
    std::string a(32, '\0'), b(32, '\0');
    shortKey.encode(&a[0], len(a));
    longKey.encode(&b[0], len(b));
    EXPECT_EQ(a, b);
}

// Each block as a fresh cipher keyed anew would give it: blocks shorter and
// longer than the kept stream, a changed key, and an empty key.
TEST(Rc4, keystreamGivesEveryBlockTheStreamFromItsStart)
{
    // The reference is a new cipher per call. data is taken by value, so the caller's buffer is
    // untouched and the encoded copy is returned.
    auto fresh = [](const std::string &key, std::string data) {
        Rc4Cipher cipher;
        cipher.setKey(key.data(), len(key));
        cipher.encode(&data[0], len(data));
        return data;
    };
    // Block sizes 99, 100 and 101 sit on both sides of the 100 given here. Sizes 250 and 300 go
    // past it, and the key changes and then returns.
    Rc4Keystream keystream(100);
    const struct
    {
        std::string key;
        std::size_t size;
    } blocks[] = {{"first key", 10}, {"first key", 250}, {"first key", 99}, {"first key", 100}, {"first key", 101},
                  {"other key", 7}, {"other key", 300}, {"first key", 60}};
    for (const auto &b : blocks) {
        std::string data(b.size, '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 13 + b.size);
        std::string applied = data;
        keystream.apply(b.key, &applied[0], applied.size());
        EXPECT_EQ(applied, fresh(b.key, data)) << b.key << " " << b.size;
    }
    // After preparing 1000 bytes for a new key, a 40-byte block must still get the stream from its
    // start.
    keystream.prepare("third key", 1000);
    std::string data(40, 'q'), applied = data;
    keystream.apply("third key", &applied[0], applied.size());
    EXPECT_EQ(applied, fresh("third key", data));
    applied = data;
    // An empty key leaves the data as it was, as a refused key does for Rc4Cipher.
    keystream.apply("", &applied[0], applied.size());
    EXPECT_EQ(applied, data);
}

// NIST SP 800-38A F.2.1, followed by the padding block our cipher adds.
TEST(BlockCipher, matchesNistCbcExampleAndRoundTrips)
{
    const std::string key = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const std::string iv = fromHex("000102030405060708090a0b0c0d0e0f");
    // Four 16-byte blocks of plain text.
    const std::string plain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string expected = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                                 "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
    const std::string cipher = cipherEncrypt(plain, key, iv);
    // 64 is a whole number of blocks, so a full 16-byte padding block follows: 64 + 16 = 80.
    ASSERT_EQ(cipher.size(), 80u);
    // Only the first 64 bytes are compared; the padding block has no published counterpart.
    EXPECT_EQ(toHex(cipher.substr(0, 64)), expected);
    EXPECT_EQ(cipherDecrypt(cipher, key, iv), plain);

    // The vector's cipher text alone has no valid padding: refused, not cut short.
    EXPECT_THROW(cipherDecrypt(fromHex(expected), key, iv), CipherError);
}

TEST(BlockCipher, lengthsFollowThePadding)
{
    // The IV is 16 ASCII characters used as raw bytes.
    const std::string key(16, 'k'), iv = "0102030405060708";
    for (const std::size_t n : {0u, 1u, 15u, 16u, 17u, 32u}) {
        const std::string plain(n, 'p');
        const std::string cipher = cipherEncrypt(plain, key, iv);
        // Padding always adds at least one byte. So n = 0 or 15 gives 16 bytes, n = 16 or 17 gives
        // 32, and n = 32 gives 48.
        EXPECT_EQ(cipher.size(), (n / 16 + 1) * 16) << n;
        EXPECT_EQ(cipherDecrypt(cipher, key, iv), plain) << n;
    }
}

TEST(BlockCipher, failuresAreReportedNeverPartialText)
{
    const std::string key(16, 'k'), iv = "0102030405060708";
    // 40 bytes encrypt to 48. Cutting to 32 drops the padding block, and 33 is not a whole number
    // of blocks.
    const std::string cipher = cipherEncrypt(std::string(40, 'p'), key, iv);

    // Cut, not whole blocks, damaged in its last block, or empty.
    EXPECT_THROW(cipherDecrypt(cipher.substr(0, 32), key, iv), CipherError);
    EXPECT_THROW(cipherDecrypt(cipher.substr(0, 33), key, iv), CipherError);
    std::string damaged = cipher;
    // Both flipped bytes lie in the last block, where the padding is.
    damaged[damaged.size() - 1] ^= 0x01;
    damaged[damaged.size() - 2] ^= 0x40;
    EXPECT_THROW(cipherDecrypt(damaged, key, iv), CipherError);
    EXPECT_THROW(cipherDecrypt(std::string(), key, iv), CipherError);

    // A wrong key gives an error or, rarely, text of at most the data length.
    int refused = 0;
    // The keys run from 'a' to 't' and include 'k', the right key. That one decrypts to 40 bytes,
    // which is within the 48-byte bound.
    for (char k = 'a'; k < 'a' + 20; ++k) {
        try {
            EXPECT_LE(cipherDecrypt(cipher, std::string(16, k), iv).size(), cipher.size());
        } catch (const CipherError &) {
            ++refused;
        }
    }
    // At least one of the wrong keys must be refused.
    EXPECT_GT(refused, 0);
}

TEST(BlockCipher, shortKeyOrIvIsRefusedBeforeAnyRead)
{
    const std::string key(16, 'k'), iv = "0102030405060708";
    // A 15-byte key, an empty key, a 15-byte IV, an 8-byte key and an empty IV must each throw.
    EXPECT_THROW(cipherEncrypt("x", key.substr(0, 15), iv), CipherError);
    EXPECT_THROW(cipherEncrypt("x", "", iv), CipherError);
    EXPECT_THROW(cipherEncrypt("x", key, iv.substr(0, 15)), CipherError);
    EXPECT_THROW(cipherDecrypt(std::string(16, 'x'), key.substr(0, 8), iv), CipherError);
    EXPECT_THROW(cipherDecrypt(std::string(16, 'x'), key, ""), CipherError);
    // Longer strings are fine: only the first 16 bytes count.
    EXPECT_EQ(cipherEncrypt("x", key + "extra", iv + "extra"), cipherEncrypt("x", key, iv));
}
