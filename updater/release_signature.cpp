/*
 * Reads minisign keys and signature files and checks Ed25519 signatures with libsodium. Text is
 * cut into lines, each base64 line is decoded and its exact size checked, and only then are fixed
 * offsets used to pick out algorithm, key id and key or signature bytes. Verification uses the
 * same reader, compares key ids, checks the signature over the data or its hash, then the global
 * signature, and returns the trusted comment only when both hold. Unreadable keys and signature
 * files raise SignatureError, while a malformed key id text yields nothing.
 */
#include "updater/release_signature.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <sodium.h>
#include <vector>

namespace kelvane {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr size_t kKeyIdBytes = 8;
// Two algorithm letters, the id and the key make 2 + 8 + 32 = 42 bytes, or 56 base64 characters. A
// signature line holds 2 + 8 + 64 = 74 bytes.
constexpr size_t kKeyLineBytes = 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr size_t kSignatureLineBytes = 2 + kKeyIdBytes + crypto_sign_BYTES;

void initialiseSodiumOnce() {
    static std::once_flag once;
    // sodium_init gives 1 when the library is already set up, so only a negative result is a
    // failure. If the lambda throws, the flag stays unset and the next caller tries again.
    std::call_once(once, [] {
        if (sodium_init() < 0)
            throw SignatureError("libsodium cannot be initialised");
    });
}

// The bytes of one line of standard base64, or nothing when it is not exactly that.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
    // Decoded bytes are never more than the characters that encode them, so this size suffices
    // until resize cuts it down.
    std::vector<unsigned char> bytes(text.size());
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium can succeed after stopping at a foreign character. Comparing
    // end with the end of the text refuses such a partly decoded line.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The lines of a text, without their CR LF or LF; trailing empty lines are dropped.
std::vector<std::string_view> linesOf(std::string_view text) {
    // The views point into the caller's text, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        // On a last line without a line feed lf is npos, and substr takes all that remains.
        std::string_view line = text.substr(0, lf);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::string keyIdHex(const unsigned char* id) {
    // minisign reads the id as a little-endian number: the last byte is shown first.
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // The test runs before the decrement, so the body sees 7 down to 0. Bytes 17 4A 3E 9D 2B 0C 1A
    // 5F become "5F1A0C2B9D3E4A17".
    for (size_t i = kKeyIdBytes; i-- > 0;) {
        text += digits[id[i] >> 4];
        text += digits[id[i] & 15];
    }
    // minisign prints the number without leading zeros.
    const size_t firstDigit = text.find_first_not_of('0');
    // An id of eight zero bytes has no first digit and is written "0", as in CanonicalKeyIdText,
    // so the two forms can be compared as text.
    return firstDigit == std::string::npos ? "0" : text.substr(firstDigit);
}

} // namespace

std::string MinisignPublicKey::keyIdText() const {
    return keyIdHex(keyId.data());
}

std::string MinisignPublicKey::keyLine() const {
    initialiseSodiumOnce();
    std::vector<unsigned char> bytes = {'E', 'd'};
    bytes.insert(bytes.end(), keyId.begin(), keyId.end());
    bytes.insert(bytes.end(), key.begin(), key.end());
    // The encoded length includes a terminating zero: 57 for 42 bytes. The resize below removes
    // it, leaving 56 characters.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

std::vector<MinisignPublicKey> ParseMinisignPublicKeys(std::string_view text) {
    // A lone key is read directly, so its error carries no key number.
    if (text.find(',') == std::string_view::npos)
        return {ParseMinisignPublicKey(text)};
    std::vector<MinisignPublicKey> keys;
    size_t number = 0;
    while (true) {
        const size_t comma = text.find(',');
        ++number;
        try {
            // Without a further comma the whole rest is the last key. A trailing comma leaves an
            // empty piece, which is refused under its own number.
            keys.push_back(ParseMinisignPublicKey(text.substr(0, comma)));
        } catch (const SignatureError& error) {
            throw SignatureError("key " + std::to_string(number) + ": " + error.what());
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return keys;
}

MinisignPublicKey ParseMinisignPublicKey(std::string_view text) {
    initialiseSodiumOnce();
    std::vector<std::string_view> lines = linesOf(text);
    // Only a recognised comment line is dropped. Any other two-line text keeps both lines and
    // fails the next check.
    if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix))
        lines.erase(lines.begin());
    if (lines.size() != 1)
        throw SignatureError("not a minisign public key: expected one key line");
    std::string_view line = lines[0];
    // decodeBase64 accepts no blanks, so they are trimmed here. This lets a list be written with a
    // space after each comma.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    const auto bytes = decodeBase64(line);
    if (!bytes || bytes->size() != kKeyLineBytes)
        throw SignatureError("not a minisign public key: the key line is not base64 of " +
                             std::to_string(kKeyLineBytes) + " bytes");
    // The size check above makes these reads and the copies below stay in range: id at bytes 2 to
    // 9, key at 10 to 41.
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        throw SignatureError("not a minisign public key: unknown algorithm");
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, kKeyIdBytes, key.keyId.begin());
    std::copy_n(bytes->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
    return key;
}

namespace {

// The parts of a signature file, decoded.
struct SignatureFile {
    std::vector<unsigned char> signature; // algorithm, key id, signature
    std::vector<unsigned char> global;
    // A view into the text given to readSignatureFile, valid only as long as that text; the two
    // vectors own their bytes.
    std::string_view comment;
};

SignatureFile readSignatureFile(std::string_view signatureFile) {
    initialiseSodiumOnce();
    const std::vector<std::string_view> lines = linesOf(signatureFile);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix))
        throw SignatureError("not a minisign signature file");
    const auto signature = decodeBase64(lines[1]);
    const auto global = decodeBase64(lines[3]);
    // Callers take the key id at offset 2 and the signature at offset 10 without checking again,
    // so they depend on these sizes.
    if (!signature || signature->size() != kSignatureLineBytes || !global ||
        global->size() != crypto_sign_BYTES)
        throw SignatureError("not a minisign signature file: bad signature line");
    return {*signature, *global, lines[2].substr(kTrustedPrefix.size())};
}

} // namespace

std::optional<std::string> CanonicalKeyIdText(std::string_view text) {
    // Sixteen hex digits are the eight bytes of an id. Shorter texts stand for ids with leading
    // zeros: "00ab" becomes "AB".
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    std::string upper;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const size_t firstDigit = upper.find_first_not_of('0');
    return firstDigit == std::string::npos ? "0" : upper.substr(firstDigit);
}

std::string SignatureKeyIdText(std::string_view signatureFile) {
    // The temporary lives until keyIdHex returns, so the pointer stays valid. No signature is
    // checked here; the id is only what the file states.
    return keyIdHex(readSignatureFile(signatureFile).signature.data() + 2);
}

std::string VerifyMinisignSignature(const MinisignPublicKey& key, std::string_view data,
                                    std::string_view signatureFile) {
    const SignatureFile parts = readSignatureFile(signatureFile);
    const std::vector<unsigned char>* signature = &parts.signature;
    const std::vector<unsigned char>* global = &parts.global;

    const unsigned char* keyId = signature->data() + 2;
    const unsigned char* bytes = signature->data() + 2 + kKeyIdBytes;
    // Comparing ids first lets the error name both keys instead of reporting a plain mismatch.
    if (!std::equal(key.keyId.begin(), key.keyId.end(), keyId))
        throw SignatureError("signed with key " + keyIdHex(keyId) + ", not with key " +
                             key.keyIdText());

    // "Ed" signs the data itself, "ED" its BLAKE2b-512 hash.
    const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
    std::vector<unsigned char> message;
    if (algorithm == "ED") {
        // The maximum hash size is 64 bytes, and the null key of length 0 selects the unkeyed
        // hash. Another length would give a different hash and no signature would match.
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(message.data(), message.size(),
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
    } else if (algorithm == "Ed") {
        message.assign(data.begin(), data.end());
    } else {
        throw SignatureError("unknown signature algorithm");
    }
    if (crypto_sign_verify_detached(bytes, message.data(), message.size(), key.key.data()) != 0)
        throw SignatureError("the signature does not match the file list");

    const std::string_view comment = parts.comment;
    // The signed bytes are the 64-byte signature without algorithm and key id, then the comment
    // without its prefix. This ties the comment to this signature, so one taken from another
    // release fails.
    std::vector<unsigned char> signedComment(bytes, bytes + crypto_sign_BYTES);
    signedComment.insert(signedComment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signedComment.data(), signedComment.size(),
                                    key.key.data()) != 0)
        throw SignatureError("the trusted comment does not match its signature");
    return std::string(comment);
}

} // namespace kelvane
