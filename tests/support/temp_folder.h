// A temporary folder that is removed with everything in it when the object goes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class TempFolder {
public:
    // Creates a fresh folder under the system's temporary folder.
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the folder, as text.
    std::string file(std::string_view name) const { return (path_ / name).string(); }
    // The path as text with a trailing '/', as folder fields expect it.
    std::string slashed() const { return path_.string() + "/"; }

    // Writes a file below the folder (creating its folders) and returns its path.
    std::filesystem::path write(std::string_view relative, std::string_view content) const;
    // The bytes of a file below the folder; empty when it does not exist.
    std::string read(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

// The bytes of any file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// `size` bytes of file content that the same seed always repeats.
std::string randomBytes(std::size_t size, unsigned seed);

} // namespace testsupport
