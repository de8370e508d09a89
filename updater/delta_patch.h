// Delta updates: a listed file rebuilt from the installed one and a patch instead of being
// downloaded whole. Three kinds of patch:
// - ZstdPrefix: one zstd frame made as `zstd --patch-from` makes it (the installed file is
//   the frame's prefix); best where the new file repeats long runs of the old one.
// - Bsdiff: the bsdiff method (bsdiff_patch.h) with its streams compressed by zstd; best for
//   machine code, whose shifted addresses it carries as small byte differences.
// - Bsdiff2: the same steps in smaller streams (bsdiff2_patch.h): the non-zero differences
//   as lists grouped by the old bytes before them; about half the size of Bsdiff on machine
//   code, and its apply never decodes the plain difference stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvane {

// Why a patch could not be applied: the patch or the base file is unusable. The caller falls
// back to the whole file.
class PatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class PatchMethod { ZstdPrefix, Bsdiff, Bsdiff2 };

// The method the file list names ("patch_method": zstd or none, bsdiff, bsdiff2), or nothing
// for a name this updater does not know.
std::optional<PatchMethod> PatchMethodNamed(std::string_view name);

// Writes the file that `patch` rebuilds from `base` to `result` (a new file, replacing what
// stood there; a link at the name is replaced, never written through) and returns the
// lower-case hex SHA-256 of what it wrote. The patch is outside input: it must give exactly
// `resultSize` bytes, and decoding stops as soon as it would give more. Memory: fixed buffers,
// and for ZstdPrefix the base file (mapped) and a decoder window of at most `resultSize`
// bytes; for Bsdiff and Bsdiff2 decoder windows of at most 2^kBsdiffMaxWindowLog bytes (the
// base file is read piece by piece), and for Bsdiff2 its decoded lists (at most `resultSize`
// plus kBsdiff2ListsSlack). The patch and the result are streamed. Raises PatchError with the
// reason; `result` is then removed.
std::string ApplyPatch(PatchMethod method, const std::filesystem::path& base,
                       const std::filesystem::path& patch, const std::filesystem::path& result,
                       int64_t resultSize);

// ZstdPrefix: the patch must be one zstd frame that states its content size, that size must
// be `resultSize`, and nothing may follow the frame.
std::string ApplyZstdPatch(const std::filesystem::path& base, const std::filesystem::path& patch,
                           const std::filesystem::path& result, int64_t resultSize);

} // namespace kelvane
