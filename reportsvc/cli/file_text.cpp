/*
 * Reads a file in blocks of 4096 bytes and returns either everything from the offset on or
 * nothing.
 */
#include "reportsvc/cli/file_text.h"

#include <cstdio>

namespace dorvik::cli {

std::optional<std::string> readFileText(const std::string& path, std::uintmax_t offset) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    std::string content;
    bool ok = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0;
    char buffer[4096];
    while (ok) {
        std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        content.append(buffer, n);
        // A short block means the end or an error, and ferror tells which; exactly 4096 bytes take
        // a second, empty read.
        if (n < sizeof buffer) {
            ok = !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    if (!ok)
        return std::nullopt;
    return content;
}

} // namespace dorvik::cli
