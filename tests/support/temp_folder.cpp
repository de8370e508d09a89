/*
 * Gives tests a folder of their own on disk, with helpers to fill it, read it back and make
 * repeatable content.
 */
#include "tests/support/temp_folder.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

namespace testsupport {

TempFolder::TempFolder() {
    // mkdtemp replaces the six X's in place, so after the call pattern holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavora-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::filesystem::path TempFolder::write(std::string_view relative, std::string_view content) const {
    std::filesystem::path file = path_ / std::filesystem::path(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::string TempFolder::read(std::string_view relative) const {
    return readFile(path_ / std::filesystem::path(relative));
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string randomBytes(std::size_t size, unsigned seed) {
    // The standard fixes the output of mt19937, so a seed gives the same bytes with any standard
    // library; the cast keeps the low byte.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

} // namespace testsupport
