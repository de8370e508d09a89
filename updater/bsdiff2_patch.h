// The bsdiff2 method of delta patches: the steps of the bsdiff method (bsdiff_patch.h) in
// smaller streams, which apply faster. Machine code rebuilt after a small change differs from
// the old file in scattered bytes: the displacements of calls, jumps and address loads whose
// targets moved. Which of them differ, and by how much, follows the instruction bytes just
// before them (e8 for a call, a ModRM byte for an address load). So the difference stream
// lists only its non-zero bytes, those after the patch's "trigger" bytes grouped by the two
// old bytes before them, where they form short runs zstd packs tightly: about half of what
// bzip2 makes of the plain stream. The apply copies the old bytes and adds the listed
// differences: it looks only at the bytes after a trigger byte (16 at a time), never at the
// plain difference stream.
//
// Layout (integers little-endian; a varint is unsigned LEB128, a signed one zigzag LEB128):
//   8 bytes   kBsdiff2Magic
//   8 bytes   the new file's size
//   8 bytes   the control frame's size in the patch
//   8 bytes   the difference frame's size in the patch
//   1 byte    the difference encoding (DifferenceEncoding): 0 plain, 1 lists
//   the control frame: zstd, per step three varints: add, copy and (signed) seek
//   the difference frame: zstd, stating its size, by its encoding:
//     plain: the bytes added (mod 256) to the old file's, as bsdiff gives them
//     lists: the i-th difference byte is added to the old byte at position p(i). It is keyed
//       when the old byte before p(i) (0 before the file's start) is a trigger byte: its key is
//       that byte's index among the triggers times 256 plus the old byte before it (0 before
//       the start), and its rank the number of earlier keyed difference bytes with that key.
//       Only non-zero differences are listed, keyed ones by key and rank, unkeyed ones by i:
//         varint T, at most kBsdiff2MaxTriggers, then the T trigger bytes in increasing order
//         varint N, the keys listed, then N times: varint key gap, varint count - 1
//                  (key = previous key + 1 + gap, the first key its gap; keys below 256 T)
//         varint M, the unkeyed differences listed
//         for each key in turn, count varint rank gaps (rank = previous rank + 1 + gap; the
//                  first rank its gap)
//         M varint index gaps (i = previous i + 1 + gap; the first i its gap)
//         for each key in turn, count values; then the M unkeyed values (non-zero bytes)
//       and nothing after them; an unkeyed i must not be a keyed position. The decoded lists
//       are at most the new file's size plus kBsdiff2ListsSlack.
//   the extra frame: zstd, bytes copied as they are
// Every updater that knows bsdiff2 knows both encodings; a later encoding of the streams is a
// new method with its own patch_method, which earlier updaters ignore (whole file), never a
// new value of the encoding byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane {

inline constexpr std::string_view kBsdiff2Magic = "KVBSDZ02";
inline constexpr size_t kBsdiff2HeaderBytes = 33;
// How much larger than the new file the decoded context lists may be: they are held whole
// while the patch is applied.
inline constexpr int64_t kBsdiff2ListsSlack = int64_t{1} << 20;

inline constexpr size_t kBsdiff2MaxTriggers = 16;

enum class DifferenceEncoding : unsigned char { Plain = 0, Lists = 1 };

// Applies a bsdiff2 patch as ApplyPatch (delta_patch.h) describes. Every step is checked
// before it is used, as for the bsdiff method; the lists are checked whole before the first
// step (their triggers, keys, counts, ranks, indexes and values), and every listed difference
// must fall on a difference byte of the steps. Memory: the installed file (mapped), the
// decoded lists, at most three decoders' windows of 2^kBsdiffMaxWindowLog bytes, fixed
// buffers. Raises PatchError with the reason.
std::string ApplyBsdiff2Patch(const std::filesystem::path& base, const std::filesystem::path& patch,
                              const std::filesystem::path& result, int64_t resultSize);

} // namespace kelvane
