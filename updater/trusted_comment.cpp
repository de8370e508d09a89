/*
 * Turns the text of a trusted comment into typed fields and converts UTC times to and from their
 * fixed written form. The parser makes one pass over the tokens, checking shape, position and
 * repetition before it looks at the key, and the first problem raises TrustedCommentError, so no
 * half-read result gets out. Only the form is judged here: signatures are checked in
 * VerifyMinisignSignature, and an expiry time is not compared with the clock.
 */
#include "updater/trusted_comment.h"

#include <cstdio>
#include <set>

namespace kelvane {
namespace {

// The decimal value of a run of digits, or -1 when any character is not a digit.
int digitsValue(std::string_view text) {
    // There is no overflow check, as callers pass at most four characters. An empty text gives 0,
    // not -1, so a caller that may have one must test for it.
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<std::chrono::sys_seconds> ParseUtcTime(std::string_view text) {
    using namespace std::chrono;
    // YYYY-MM-DDTHH:MM:SSZ: the separators stand at fixed places.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const int yearValue = digitsValue(text.substr(0, 4));
    const int monthValue = digitsValue(text.substr(5, 2));
    const int dayValue = digitsValue(text.substr(8, 2));
    const int hourValue = digitsValue(text.substr(11, 2));
    const int minuteValue = digitsValue(text.substr(14, 2));
    const int secondValue = digitsValue(text.substr(17, 2));
    // Negative results must be refused before month and day are cast to unsigned. Upper limits for
    // those two are left to date.ok(), and second 60 is refused, so leap seconds cannot be
    // written.
    if (yearValue < 0 || monthValue < 0 || dayValue < 0 || hourValue < 0 || hourValue > 23 ||
        minuteValue < 0 || minuteValue > 59 || secondValue < 0 || secondValue > 59)
        return std::nullopt;
    const year_month_day date{year{yearValue}, month{static_cast<unsigned>(monthValue)},
                              day{static_cast<unsigned>(dayValue)}};
    if (!date.ok())
        return std::nullopt; // month 13, 31 April, 29 February outside a leap year
    return sys_days(date) + hours(hourValue) + minutes(minuteValue) + seconds(secondValue);
}

std::string FormatUtcTime(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    // floor rounds towards the past, keeping the time of day from going negative before 1970: one
    // second before the epoch gives 1969-12-31 and 23:59:59.
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[40];
    // Years 0 to 9999 give exactly the 20 characters ParseUtcTime requires.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()));
    return text;
}

TrustedComment ParseTrustedComment(std::string_view comment) {
    // The loop shortens comment as it goes, so the full text is kept for the error message.
    const std::string whole(comment);
    TrustedComment result;
    std::set<std::string, std::less<>> seen;
    bool first = true;
    while (true) {
        const size_t space = comment.find(' ');
        const std::string_view token = comment.substr(0, space);
        const size_t equals = token.find('=');
        // An empty token has no equals sign, so a leading, doubled or trailing space is refused,
        // as is an empty comment. Only the first equals sign splits; later ones stay in the value.
        if (equals == std::string_view::npos || equals == 0)
            throw TrustedCommentError("the trusted comment \"" + whole +
                                      "\" is not space-separated key=value tokens");
        const std::string_view key = token.substr(0, equals);
        const std::string_view value = token.substr(equals + 1);
        if (first && key != "version")
            throw TrustedCommentError("the trusted comment does not start with version=");
        // Keys are recorded before they are recognised, so repeating an unknown key is refused
        // too.
        if (!seen.insert(std::string(key)).second)
            throw TrustedCommentError("the trusted comment gives " + std::string(key) + " twice");
        if (key == "version") {
            result.version = value;
        } else if (key == "expires") {
            result.expires = ParseUtcTime(value);
            if (!result.expires)
                throw TrustedCommentError("the trusted comment's expires=" + std::string(value) +
                                          " is not a UTC time YYYY-MM-DDTHH:MM:SSZ");
            result.expiresText = value;
        } else if (key == "rollout") {
            // The length limit keeps digitsValue within small numbers, and the empty test is
            // needed because it reads "" as 0. "025" gives 25, while "0", "101" and "0100" are
            // refused.
            const int percent = value.size() <= 3 ? digitsValue(value) : -1;
            if (value.empty() || percent < 1 || percent > 100)
                throw TrustedCommentError("the trusted comment's rollout=" + std::string(value) +
                                          " is not a percentage from 1 to 100");
            result.rollout = percent;
        } else if (key == "nextkey") {
            try {
                result.nextKey = ParseMinisignPublicKey(value);
            } catch (const SignatureError& error) {
                throw TrustedCommentError("the trusted comment's nextkey is not a key: " +
                                          std::string(error.what()));
            }
        } else if (key == "revoke") {
            // Stored in the form keyIdText() gives, so "005f1a" and "5F1A" name the same key.
            result.revokedKeyId = CanonicalKeyIdText(value);
            if (!result.revokedKeyId)
                throw TrustedCommentError("the trusted comment's revoke=" + std::string(value) +
                                          " is not a key id of 1 to 16 hex digits");
        }
        // Any other key belongs to a later publisher and is skipped.
        first = false;
        if (space == std::string_view::npos)
            break;
        comment.remove_prefix(space + 1);
    }
    return result;
}

} // namespace kelvane
