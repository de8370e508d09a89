// Template bytes that carry their own check, for tests where several processes store and read
// templates at once: a first line names the writer and its round and gives the length and an
// FNV-1a hash of the body (random bytes, NUL included), so a reader tells a whole template from
// a torn or mixed one.
#pragma once

#include "tests/support/temp_folder.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

namespace reportsvc_test {

inline std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// Between 1 KiB and 64 KiB of body.
inline std::string checkedTemplate(const std::string& writer, int round, unsigned seed) {
    const std::string body = testsupport::randomBytes(1024 + seed % (63 * 1024), seed);
    return "checked " + writer + " " + std::to_string(round) + " " + std::to_string(body.size()) +
           " " + std::to_string(fnv1a(body)) + "\n" + body;
}

inline bool isIntactTemplate(std::string_view bytes) {
    const std::size_t lineEnd = bytes.find('\n');
    if (lineEnd == std::string_view::npos)
        return false;
    std::istringstream header{std::string(bytes.substr(0, lineEnd))};
    std::string tag, writer;
    int round = 0;
    std::size_t size = 0;
    std::uint64_t hash = 0;
    if (!(header >> tag >> writer >> round >> size >> hash) || tag != "checked")
        return false;
    const std::string_view body = bytes.substr(lineEnd + 1);
    return body.size() == size && fnv1a(body) == hash;
}

} // namespace reportsvc_test
