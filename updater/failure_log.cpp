/*
 * Adds one line per failure to a log of limited size and drops the line silently if the file
 * cannot be opened. Append builds the whole line first, then either writes it at the end or, when
 * it would pass the limit, replaces the file with the newest old lines plus the new one. The
 * object keeps just the path and the limit, so the file is opened afresh on each call.
 */
#include "updater/failure_log.h"

#include "platform/files/files.h"
#include "platform/files/unique_fd.h"
#include "platform/text/ascii.h"

#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace kelvane {
namespace {

std::string field(std::string_view text) {
    std::string clean(text.empty() ? std::string_view("-") : text);
    for (char& c : clean) {
        if (platform::isAsciiControl(c))
            c = ' ';
    }
    return clean;
}

std::string localTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(text, length);
}

} // namespace

FailureLog::FailureLog(const std::filesystem::path& appDir, size_t limitBytes)
    : path_(platform::resolveCaseInsensitive(appDir, kFileName)), limitBytes_(limitBytes) {}

void FailureLog::Append(std::string_view stage, std::string_view file,
                        std::string_view reason) const {
    const std::string line =
        localTime() + "\t" + field(stage) + "\t" + field(file) + "\t" + field(reason) + "\n";
    // O_NOFOLLOW makes the open fail when the log's name is a symbolic link, and the line is then
    // lost.
    platform::UniqueFd fd(
        ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid())
        return;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 &&
        static_cast<size_t>(info.st_size) + line.size() > limitBytes_) {
        // Keep the newest lines, up to three quarters of the limit with the new one.
        fd.close();
        const std::string old = platform::readWholeFile(path_).value_or(std::string());
        // With a limit of 262144 and a 100-byte line, 196608 - 100 = 196508 old bytes may stay.
        // The free quarter means that the next short lines are appended without another rewrite.
        const size_t keep =
            limitBytes_ / 4 * 3 > line.size() ? limitBytes_ / 4 * 3 - line.size() : 0;
        size_t from = old.size() > keep ? old.size() - keep : 0;
        if (from > 0) {
            // Searching from one byte before the cut keeps a line that starts exactly there; a cut
            // inside a line moves on to the next one.
            const size_t lineStart = old.find('\n', from - 1);
            from = lineStart == std::string::npos ? old.size() : lineStart + 1;
        }
        platform::ReplaceOptions options;
        options.temp = path_.string() + ".tmp";
        (void)platform::writeFileAtomically(path_, old.substr(from) + line, options);
        return;
    }
    (void)platform::writeAll(fd.get(), line);
}

} // namespace kelvane
