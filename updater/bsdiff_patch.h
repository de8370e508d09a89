// The bsdiff method of delta patches, its streams compressed by zstd. The new file is made
// of steps, each of which adds `add` bytes of the difference stream to as many bytes of the
// old file (from its current position), then copies `copy` bytes of the extra stream, then
// moves the old file's position by `seek`. Machine code whose addresses shifted becomes long
// runs of small differences, which compress far better than the changed bytes themselves.
//
// Layout (integers little-endian):
//   8 bytes   kBsdiffMagic
//   8 bytes   the new file's size
//   8 bytes   the control frame's size in the patch
//   8 bytes   the difference frame's size in the patch
//   the control frame: zstd, steps of three signed 64-bit integers (add, copy, seek)
//   the difference frame: zstd, bytes added (mod 256) to the old file's
//   the extra frame: zstd, the rest of the patch, bytes copied as they are
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane {

inline constexpr std::string_view kBsdiffMagic = "KVBSDZ01";
inline constexpr size_t kBsdiffHeaderBytes = 32;
inline constexpr size_t kBsdiffStepBytes = 24;
// The largest window a stream's frame may need: the decoders refuse more, which bounds their
// memory whatever the patch says.
inline constexpr int kBsdiffMaxWindowLog = 24;

// Applies a Bsdiff patch as ApplyPatch (delta_patch.h) describes. Every step is checked
// before it is used: it must stay inside the old file, the listed size and the streams, and
// the streams must end where the last step ends. Raises PatchError with the reason.
std::string ApplyBsdiffPatch(const std::filesystem::path& base, const std::filesystem::path& patch,
                             const std::filesystem::path& result, int64_t resultSize);

} // namespace kelvane
