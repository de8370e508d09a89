/*
 * Reads a patch's header and holds each step to the bounds of the installed file and the listed
 * size. Lengths come from the patch and may be any 64-bit value, so limits are compared by
 * subtracting from amounts already checked, never by adding lengths that could overflow. For each
 * step checkPatchStep must run before any byte moves, and seekInBase after the add has advanced
 * the position.
 */
#include "updater/bsdiff_steps_internal.h"
#include "updater/delta_patch.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvane {

PatchStreams readPatchStreams(int fd, const std::string& path, int64_t resultSize,
                              std::string_view mark, std::string_view method, unsigned char* header,
                              size_t headerBytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        failPatchWithErrno("cannot read " + path);
    const auto patchSize = static_cast<uint64_t>(info.st_size);
    if (patchSize < headerBytes ||
        ::pread(fd, header, headerBytes, 0) != static_cast<ssize_t>(headerBytes))
        throw PatchError("the patch is shorter than its header");
    if (std::memcmp(header, mark.data(), mark.size()) != 0)
        throw PatchError("the patch does not start with the " + std::string(method) +
                         " patch mark");
    const uint64_t gives = LittleEndian64(header + 8);
    if (gives != static_cast<uint64_t>(resultSize))
        throw PatchError("the patch gives " + std::to_string(gives) + " bytes; the list gives " +
                         std::to_string(resultSize));
    const uint64_t control = LittleEndian64(header + 16);
    const uint64_t difference = LittleEndian64(header + 24);
    const uint64_t streams = patchSize - headerBytes;
    // The right side runs only when control fits, so the subtraction cannot wrap. With 1000 stream
    // bytes and control 300, a difference of 600 leaves 100 for extra; 701 is refused.
    if (control > streams || difference > streams - control)
        throw PatchError("the patch's header gives streams longer than the patch");
    return PatchStreams{.controlBytes = static_cast<int64_t>(control),
                        .differenceBytes = static_cast<int64_t>(difference),
                        .extraBytes = static_cast<int64_t>(streams - control - difference)};
}

void checkPatchStep(int64_t add, int64_t copy, bool first, int64_t written, int64_t resultSize,
                    int64_t oldLeft) {
    const int64_t room = resultSize - written;
    if (add < 0 || copy < 0)
        throw PatchError("the patch has a step of negative length");
    // The first step may be empty, so that it can just seek. Each later one must give a byte,
    // which bounds the number of steps by the result's size.
    if (add == 0 && copy == 0 && !first)
        throw PatchError("the patch has a step that gives nothing");
    // With room 100 and add 60, a copy of 40 fits and 41 is refused.
    if (add > room || copy > room - add)
        throw PatchError("the patch gives more than the listed " + std::to_string(resultSize) +
                         " bytes");
    // Only add counts here, as copied bytes come from the extra stream.
    if (add > oldLeft)
        throw PatchError("the patch reads past the end of the installed file");
}

void copyExtraBytes(ZstdFrameReader& extra, RebuiltFile& out, int64_t count) {
    // A count of zero reads nothing; a large one is split by the room left in the output buffer.
    for (int64_t left = count; left > 0;) {
        const auto piece =
            static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(out.room())));
        extra.read(out.reserve(piece), piece);
        out.commit(piece);
        left -= static_cast<int64_t>(piece);
    }
}

int64_t seekInBase(int64_t oldPos, int64_t seek, int64_t oldSize) {
    // At position 30 of 100, seeks from -30 to 70 pass. Landing exactly on the end is allowed, but
    // the next step can then add nothing.
    if (seek < -oldPos || seek > oldSize - oldPos)
        throw PatchError("the patch moves outside the installed file");
    return oldPos + seek;
}

void expectWholeResult(const RebuiltFile& out, int64_t resultSize) {
    // checkPatchStep already refuses too many bytes, so after the loop this finds too few.
    if (out.written() != resultSize)
        throw PatchError("the patch ends early, after " + std::to_string(out.written()) + " of " +
                         std::to_string(resultSize) + " bytes");
}

} // namespace kelvane
