// kelvane.log in the application folder: one line for each failure, so that support can tell
// a 404 from a full disk. The messages the user sees stay the fixed ones.
//
// A line is "<local time>\t<stage>\t<file>\t<reason>\n" (tabs and line breaks inside a field
// become spaces; the file field is "-" when no file is concerned). Each line goes to the end
// of the file in one write, so a crash can cut at most the last line. When the file would
// grow beyond its limit, its oldest lines are dropped: the rest is written to "kelvane.log.tmp"
// and renamed over it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace kelvane {

class FailureLog {
public:
    static constexpr std::string_view kFileName = "kelvane.log";
    static constexpr size_t kDefaultLimit = 256 * 1024;

    // The log of the application folder appDir.
    explicit FailureLog(const std::filesystem::path& appDir, size_t limitBytes = kDefaultLimit);

    // Appends one line. Raises nothing: a log that cannot be written loses the line.
    void Append(std::string_view stage, std::string_view file, std::string_view reason) const;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    size_t limitBytes_;
};

} // namespace kelvane
