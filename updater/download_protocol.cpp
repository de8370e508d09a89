/*
 * Builds the request texts of a resumable HTTP download and reads the response lines that come
 * back, doing no I/O and keeping no state. RemotePath makes the server path and PatchRemotePath
 * derives its name from that result; HeadRequest and GetRequest then place a path in their request
 * line. Each reader takes one line or value and returns nothing when it has another form, so a
 * caller can try several on the same line. ContentLengthOf is stricter: once its prefix matches, a
 * bad value raises ProtocolError.
 */
#include "updater/download_protocol.h"

#include "platform/files/files.h"
#include "platform/text/ascii.h"

#include <charconv>

namespace kelvane {
namespace {

constexpr std::string_view kUserAgent =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.0.3705)\r\n";

// Strips bytes up to and including the space (spaces and control characters) at both ends.
std::string_view TrimSpacesAndControls(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the
    // comparison and be trimmed as if they were control characters.
    auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && isTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

// A decimal number of at most 18 digits that fills the whole text.
std::optional<int64_t> parseNumber(std::string_view text) {
    // Eighteen digits always fit in an int64_t, so the conversion below cannot overflow.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars accepts a minus sign, so "-5" is refused by the sign test, while "12a" stops
    // early and is refused by the end test.
    if (error != std::errc() || end != text.data() + text.size() || number < 0)
        return std::nullopt;
    return number;
}

} // namespace

std::string RemotePath(std::string_view updatePath, std::string_view listedName) {
    std::string path(updatePath);
    if (listedName.find(".exe") != std::string_view::npos) {
        path += listedName;
    } else {
        // The text before the first "."; a name without one asks for ".htm" itself.
        const size_t dot = listedName.find('.');
        // "report.v2.dll" gives "report.htm", so names that differ only after their first dot
        // share one path.
        path += listedName.substr(0, dot == std::string_view::npos ? 0 : dot);
        path += ".htm";
    }
    return platform::withSlashes(path);
}

std::string PatchRemotePath(std::string_view updatePath, std::string_view listedName) {
    std::string path = RemotePath(updatePath, listedName);
    // This must stay the same test as in RemotePath: the resize below relies on the path ending in
    // ".htm" and would otherwise cut four characters off the name.
    if (listedName.find(".exe") != std::string_view::npos)
        return path + ".patch";
    path.resize(path.size() - std::string_view(".htm").size());
    return path + "-patch.htm";
}

std::string HeadRequest(std::string_view remotePath, std::string_view host) {
    std::string request = "HEAD /";
    request += remotePath;
    request += " HTTP/1.1\r\n"
               "Pragma: no-cache\r\n"
               "Cache-Control: no-cache\r\n";
    request += kUserAgent;
    request += "Host: ";
    request += host;
    // The first CR LF ends the Host line and the second is the empty line that closes the header,
    // so new fields belong before this.
    request += "\r\n\r\n";
    return request;
}

std::string GetRequest(std::string_view remotePath, int32_t resumeFrom, std::string_view host,
                       std::string_view ifRange) {
    std::string request = "GET /";
    request += remotePath;
    request += " HTTP/1.1\r\n"
               "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n";
    request += kUserAgent;
    // Offsets count from 0, so with 1000 bytes already held "bytes=1000-" asks for the next one
    // onwards. The line is also sent for 0, which asks for the whole file as a range.
    request += "RANGE: bytes=" + std::to_string(resumeFrom) + "-\r\n";
    if (!ifRange.empty()) {
        request += "If-Range: ";
        request += ifRange;
        request += "\r\n";
    }
    request += "Host: ";
    request += host;
    request += "\r\n\r\n";
    return request;
}

std::optional<int32_t> ContentLengthOf(std::string_view line) {
    constexpr std::string_view kPrefix = "Content-Length: ";
    if (!platform::startsWithIgnoringCase(line, kPrefix))
        return std::nullopt;
    std::string_view value = TrimSpacesAndControls(line.substr(kPrefix.size()));
    // from_chars does not accept a plus sign, so it is removed first and "+5" reads as 5.
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    int64_t number = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc() || end != value.data() + value.size())
        throw ProtocolError("Content-Length is not an integer: " + std::string(value));
    // Parsing into 64 bits lets 2147483648 reach this test and be reported as out of range; a
    // number too big even for 64 bits is reported above as not an integer.
    if (number < 0 || number > INT32_MAX)
        throw ProtocolError("Content-Length out of range: " + std::string(value));
    return static_cast<int32_t>(number);
}

std::optional<std::string> HeaderValue(std::string_view line, std::string_view name) {
    // The length test comes before the index, so a line that is just the name is not read past its
    // end. The colon test keeps "ETag" from matching "ETagged: x".
    if (!platform::startsWithIgnoringCase(line, name) || line.size() <= name.size() ||
        line[name.size()] != ':')
        return std::nullopt;
    return std::string(TrimSpacesAndControls(line.substr(name.size() + 1)));
}

std::optional<int> StatusCodeOf(std::string_view line) {
    // "HTTP/" version, one space, three digits, then a space or the line's end.
    if (!line.starts_with("HTTP/"))
        return std::nullopt;
    const size_t space = line.find(' ');
    // The shortest accepted form is like "HTTP/1.1 206": space at 8, length 12. The second substr
    // below then starts exactly at the end, which is allowed and gives an empty view.
    if (space == std::string_view::npos || line.size() < space + 4)
        return std::nullopt;
    const std::string_view code = line.substr(space + 1, 3);
    const std::string_view after = line.substr(space + 4);
    if (!after.empty() && after.front() != ' ' && after.front() != '\r')
        return std::nullopt;
    const auto number = parseNumber(code);
    if (!number || *number < 100)
        return std::nullopt;
    return static_cast<int>(*number);
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
    constexpr std::string_view kUnit = "bytes ";
    if (!platform::startsWithIgnoringCase(value, kUnit))
        return std::nullopt;
    value.remove_prefix(kUnit.size());
    const size_t slash = value.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    // A total of "*", meaning unknown length, is not a number and makes the whole value unusable.
    const auto total = parseNumber(value.substr(slash + 1));
    if (!total)
        return std::nullopt;
    ContentRange range;
    range.total = *total;
    const std::string_view span = value.substr(0, slash);
    if (span == "*")
        return range;
    const size_t dash = span.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    range.first = parseNumber(span.substr(0, dash));
    range.last = parseNumber(span.substr(dash + 1));
    // The last offset is inclusive, so "0-99/100" passes and "0-100/100" does not.
    if (!range.first || !range.last || *range.first > *range.last || *range.last >= *total)
        return std::nullopt;
    return range;
}

} // namespace kelvane
