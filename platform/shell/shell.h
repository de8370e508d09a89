// "Open" as the desktop shell does it, for a web address or a file. Failures are reported
// in the result, never thrown.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

struct [[nodiscard]] OpenResult {
    bool ok = false;
    std::string error; // why it failed, empty on success
    explicit operator bool() const { return ok; }
};

// Opens a web address with the desktop's URL opener. An address without a scheme is taken
// as http ("www.example.com" -> "http://www.example.com"); only http and https addresses
// with a host are opened, so the opener is never handed a local file or another scheme.
[[nodiscard]] OpenResult openWebAddress(std::string_view address);

struct FileOpenOptions {
    // Arguments for an executable file; each reaches the program as it is, without a
    // shell in between.
    std::vector<std::string> arguments;
    // The program's working folder; empty for the current one.
    std::filesystem::path workingDirectory;
};

// Opens a file: an executable regular file is started detached (the call does not wait
// for it); any other file, or a folder, is handed to the desktop's opener.
[[nodiscard]] OpenResult openFile(const std::filesystem::path& path,
                                  const FileOpenOptions& options = {});

} // namespace platform::shell
