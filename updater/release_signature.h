// Signatures of a release's file list in the formats of the minisign tool, verified with
// libsodium (Ed25519).
//
// Public key: an optional "untrusted comment: " line, then one base64 line of "Ed", the
// 8-byte key id and the 32-byte public key. Signature file (.minisig): an "untrusted
// comment: " line; one base64 line of the algorithm ("Ed": the file's bytes are signed; "ED":
// their BLAKE2b-512 hash is), the key id and the 64-byte signature; a "trusted comment: "
// line; and one base64 line of the global signature, which signs the signature followed by
// the trusted comment's text.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// A key or signature that cannot be read or does not verify; the text says why.
class SignatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MinisignPublicKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> key{};

    // The key id as minisign shows it: upper-case hex, no leading zeros.
    std::string keyIdText() const;
    // The key line of its .pub file ("RW..."), which ParseMinisignPublicKey reads back.
    std::string keyLine() const;
};

// Reads the key line, or the whole text of a public key file. Raises SignatureError.
MinisignPublicKey ParseMinisignPublicKey(std::string_view text);

// Reads one or more keys separated by commas (a comma never occurs in a key line, which is
// base64), each a key line or the text of a .pub file. Raises SignatureError, naming the key
// that cannot be read by its number when there are several.
std::vector<MinisignPublicKey> ParseMinisignPublicKeys(std::string_view text);

// A key id written as 1 to 16 hex digits, in the form keyIdText() gives (upper case, no
// leading zeros); nothing for any other text.
std::optional<std::string> CanonicalKeyIdText(std::string_view text);

// The id of the key that made a signature file, as keyIdText() shows it. Raises
// SignatureError when the file cannot be read.
std::string SignatureKeyIdText(std::string_view signatureFile);

// Checks that signatureFile is a signature of data made with key, and returns its trusted
// comment. Raises SignatureError saying what is wrong: an unreadable signature file, another
// key's id, a signature or a trusted comment that does not verify.
std::string VerifyMinisignSignature(const MinisignPublicKey& key, std::string_view data,
                                    std::string_view signatureFile);

} // namespace kelvane
