// The trusted comment of a signed file list: what the vendor's signature says about the
// release besides the list's bytes.
//
// Form: space-separated "key=value" tokens, "version" first, for example
//   version=2.1 expires=2027-01-16T12:00:00Z rollout=25 nextkey=RW... revoke=5F1A0C2B9D3E4A17
// "expires" is a UTC time written YYYY-MM-DDTHH:MM:SSZ; "rollout" the percentage of desks
// (1 to 100) offered the release; "nextkey" a minisign public key line to trust from now on;
// "revoke" the id (hex) of a key to refuse from now on. A value of these keys that cannot be
// read refuses the comment. Keys this updater does not know are
// skipped, so that later publishers can add their own; a key given twice is refused, as it
// would leave two readings of one signed text.
#pragma once

#include "updater/release_signature.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvane {

// A trusted comment that is not of the form above; the text says why.
class TrustedCommentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TrustedComment {
    std::string version;
    // When the signed list stops counting; nothing when the publisher wrote no "expires".
    std::optional<std::chrono::sys_seconds> expires;
    std::string expiresText;                  // "expires" as written, for messages
    std::optional<int> rollout;               // 1..100 when the release is staged
    std::optional<MinisignPublicKey> nextKey; // a key to trust from now on
    std::optional<std::string> revokedKeyId;  // upper-case hex, as keyIdText() writes it
};

// Reads a trusted comment. Raises TrustedCommentError.
TrustedComment ParseTrustedComment(std::string_view comment);

// Reads a UTC time written exactly as YYYY-MM-DDTHH:MM:SSZ (a real date, hours 00-23,
// minutes and seconds 00-59); nothing for anything else.
std::optional<std::chrono::sys_seconds> ParseUtcTime(std::string_view text);

// Writes a time in the form ParseUtcTime reads.
std::string FormatUtcTime(std::chrono::sys_seconds time);

} // namespace kelvane
