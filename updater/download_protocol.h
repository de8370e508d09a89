// The wire rules of the resumable download: server-side names, the two request texts and the
// reading of response header lines.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvane {

// Longest response header line the download accepts, without its CR LF.
inline constexpr size_t kMaxHeaderLine = 16384;

// A response that the download cannot accept (an unusable Content-Length).
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Path of a listed file on the server: a name containing ".exe" (letter case as written) is
// requested under its own name, any other under the text before its first "." plus ".htm".
// A `\` in the name becomes `/`, as the server's folders are separated by slashes.
std::string RemotePath(std::string_view updatePath, std::string_view listedName);

// Path of a listed file's patch on the server, a name that the rule above leaves as it is
// and that no listed file can be served under (publish-release refuses one that would be):
// the file's served name plus ".patch" when it contains ".exe" ("a.exe" -> "a.exe.patch"),
// else the served name's text before ".htm" plus "-patch.htm" ("report.dll" ->
// "report-patch.htm").
std::string PatchRemotePath(std::string_view updatePath, std::string_view listedName);

// The request texts, sent whole. Their request targets start with two slashes ("/" followed
// by the remote path), as the server has always received them.
std::string HeadRequest(std::string_view remotePath, std::string_view host);
// The GET request carries "If-Range: " + ifRange after its range line when ifRange is not
// empty, so that a server whose file has changed sends the whole new file instead of a range.
std::string GetRequest(std::string_view remotePath, int32_t resumeFrom, std::string_view host,
                       std::string_view ifRange = {});

// The value of a "Content-Length: " line (matched with exactly one space after the colon),
// or nothing for any other line. Raises ProtocolError when the value is not a decimal
// integer from 0 to 2147483647.
std::optional<int32_t> ContentLengthOf(std::string_view line);

// The trimmed value after "Name:" when line is such a header line, else nothing.
std::optional<std::string> HeaderValue(std::string_view line, std::string_view name);

// The status code of a status line such as "HTTP/1.1 206 Partial Content", or nothing when
// the line is not one.
std::optional<int> StatusCodeOf(std::string_view line);

// The value of a Content-Range header: "bytes <first>-<last>/<total>", or "bytes */<total>"
// (no first and last) in a 416 answer.
struct ContentRange {
    std::optional<int64_t> first;
    std::optional<int64_t> last;
    int64_t total = 0;
};

// Reads a Content-Range value; nothing when it is not one of the two forms above with
// first <= last < total.
std::optional<ContentRange> ParseContentRange(std::string_view value);

} // namespace kelvane
