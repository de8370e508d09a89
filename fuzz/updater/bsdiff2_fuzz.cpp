// Arbitrary bytes as a bsdiff2 patch of a fixed installed file: the apply either gives the
// listed size with the hash of what it wrote, or refuses with a PatchError and leaves no
// result; the sanitizers watch every read and write. The listed size is the one the patch's
// header states (at most 1 MiB), so that inputs get past the first check.
#include "updater/delta_patch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The installed file: 8 KiB of code-like bytes, calls (e8) and address loads (48 8d 05)
// among other bytes, as the seeds' patches expect (fuzz/corpus/bsdiff2_fuzz).
std::string installedBytes() {
    std::string bytes;
    uint32_t state = 1;
    while (bytes.size() < 8192) {
        state = state * 1103515245u + 12345u;
        switch ((state >> 16) % 4) {
        case 0:
            bytes += '\xe8';
            break;
        case 1:
            bytes += "\x48\x8d\x05";
            break;
        default:
            break;
        }
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>(state >> (8 * i));
    }
    return bytes;
}

const fs::path& folder() {
    static const fs::path path = [] {
        std::string name = (fs::temp_directory_path() / "bsdiff2_fuzz.XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr)
            std::abort();
        std::ofstream(fs::path(name) / "installed", std::ios::binary) << installedBytes();
        return fs::path(name);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path patch = folder() / "patch";
    const fs::path result = folder() / "result";
    std::ofstream(patch, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    uint64_t listed = 0;
    for (size_t i = 16; i > 8 && size >= 16; --i)
        listed = (listed << 8) | data[i - 1];
    listed = std::min<uint64_t>(listed, uint64_t{1} << 20);
    try {
        const std::string sha256 =
            kelvane::ApplyPatch(kelvane::PatchMethod::Bsdiff2, folder() / "installed", patch,
                                result, static_cast<int64_t>(listed));
        std::error_code error;
        if (sha256.size() != 64 || fs::file_size(result, error) != listed)
            std::abort();
    } catch (const kelvane::PatchError&) {
        if (fs::exists(result))
            std::abort();
    }
    return 0;
}
