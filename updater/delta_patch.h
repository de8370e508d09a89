// Delta updates: a listed file rebuilt from the installed one and a zstd patch (made as
// `zstd --patch-from` makes it: the installed file is the frame's prefix), instead of being
// downloaded whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kelvane {

// Why a patch could not be applied: the patch or the base file is unusable. The caller falls
// back to the whole file.
class PatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the file that `patch` rebuilds from `base` to `result` (a new file, replacing what
// stood there; a link at the name is replaced, never written through). The patch is outside
// input: it must be one zstd frame that states its content size, that size must be
// `resultSize`, nothing may follow the frame, and decoding stops as soon as it would give
// more than `resultSize` bytes. Memory: the whole base file, plus a window of at most
// `resultSize` bytes and fixed buffers; the patch and the result are streamed. Raises
// PatchError with the reason; `result` is then removed.
void ApplyZstdPatch(const std::filesystem::path& base, const std::filesystem::path& patch,
                    const std::filesystem::path& result, int64_t resultSize);

} // namespace kelvane
