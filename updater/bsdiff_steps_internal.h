// What the two bsdiff methods' applies share: the header's stream lengths, and the checks and
// moves of a step (add old plus difference bytes, copy extra bytes, seek in the installed
// file) that keep a patch, which is outside input, inside the installed file and the listed
// size.
#pragma once

#include "updater/patch_io_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane {

// The lengths of a patch's three zstd streams, in the order they follow the header.
struct PatchStreams {
    int64_t controlBytes = 0;
    int64_t differenceBytes = 0;
    int64_t extraBytes = 0;
};

// Reads the first `headerBytes` bytes of the open patch `fd` into `header`: the 8-byte `mark`,
// then the result's size and the control and difference streams' lengths (little-endian; the
// extra stream is the rest of the patch), then any fields of the method's own. Checks them
// against the patch's size and the listed `resultSize`; `method` names the method in reasons.
// Raises PatchError.
PatchStreams readPatchStreams(int fd, const std::string& path, int64_t resultSize,
                              std::string_view mark, std::string_view method, unsigned char* header,
                              size_t headerBytes);

// Raises unless a step that adds `add` bytes and copies `copy` fits: lengths not negative, not
// empty unless it is the `first`, no more than the listed `resultSize` with `written` bytes
// already out, and no add past the installed file's `oldLeft` bytes after the position.
void checkPatchStep(int64_t add, int64_t copy, bool first, int64_t written, int64_t resultSize,
                    int64_t oldLeft);

// Copies `count` bytes of the extra stream to the rebuilt file.
void copyExtraBytes(ZstdFrameReader& extra, RebuiltFile& out, int64_t count);

// The position in the installed file of `oldSize` bytes after a step's seek; raises when it
// would leave the file.
int64_t seekInBase(int64_t oldPos, int64_t seek, int64_t oldSize);

// Raises unless the steps gave the listed `resultSize` bytes.
void expectWholeResult(const RebuiltFile& out, int64_t resultSize);

// Adds the old bytes to the difference bytes in `target`, byte by byte (mod 256).
inline void addOldBytes(char* target, const unsigned char* old, size_t size) {
    for (size_t i = 0; i < size; ++i)
        target[i] = static_cast<char>(static_cast<unsigned char>(target[i]) + old[i]);
}

// Runs a patch's steps into `out` until the control stream ends, then checks that they gave
// `resultSize` bytes. `nextStep(add, copy, seek)` reads the next step and is false at the end;
// `addPiece(oldPos, target, size)` makes `size` added bytes at `target` from the installed
// file's bytes at `oldPos` (at most RebuiltFile::kBufferBytes at a time). A template, so that
// each method's piece work is inlined into the loop.
template <class NextStep, class AddPiece>
void runPatchSteps(NextStep nextStep, AddPiece addPiece, ZstdFrameReader& extra, RebuiltFile& out,
                   int64_t oldSize, int64_t resultSize) {
    int64_t oldPos = 0;
    int64_t add = 0;
    int64_t copy = 0;
    int64_t seek = 0;
    for (bool first = true; nextStep(add, copy, seek); first = false) {
        checkPatchStep(add, copy, first, out.written(), resultSize, oldSize - oldPos);
        for (int64_t left = add; left > 0;) {
            const auto piece =
                static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(out.room())));
            addPiece(oldPos, out.reserve(piece), piece);
            out.commit(piece);
            oldPos += static_cast<int64_t>(piece);
            left -= static_cast<int64_t>(piece);
        }
        copyExtraBytes(extra, out, copy);
        oldPos = seekInBase(oldPos, seek, oldSize);
    }
    expectWholeResult(out, resultSize);
}

} // namespace kelvane
