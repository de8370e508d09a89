/*
 * Turns a method name from the file list into a patch method and rebuilds a file by that method.
 * The two bsdiff kinds are handed on to their own functions, while the zstd kind is decoded here.
 * For that one the base is mapped, the patch is read in pieces, and the decoded bytes go through a
 * RebuiltFile whose finish() yields the digest returned to the caller. Size and framing are
 * checked here; comparing the digest with the expected one is left to the caller.
 */
#include "updater/delta_patch.h"

#include "platform/files/files.h"
#include "platform/files/unique_fd.h"
#include "updater/bsdiff2_patch.h"
#include "updater/bsdiff_patch.h"
#include "updater/patch_io_internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>
#include <zstd.h>

namespace kelvane {
namespace {

// The smallest window log that covers `bytes`, within what zstd accepts.
int windowLogFor(int64_t bytes) {
    // With a base of 3,000,000 bytes and a result of 1,500,000, 2^22 = 4,194,304 is too small, so
    // the answer is 23. A sum beyond the upper bound gets the upper bound.
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    int log = bounds.lowerBound;
    while (log < bounds.upperBound && (int64_t{1} << log) < bytes)
        ++log;
    return log;
}

// Reads what fits into buffer; 0 only at the end of the file.
size_t readSome(int fd, std::vector<char>& buffer, const std::string& path) {
    // A read interrupted by a signal is tried again. The buffer must not be empty: a read of zero
    // bytes would look like the end of the file.
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR)
            failPatchWithErrno("cannot read " + path);
    }
}

// zstd returns errors and ordinary results in the same size_t, so each code must pass through here
// before it is used as a number.
void check(size_t code, const char* what) {
    if (ZSTD_isError(code))
        throw PatchError(std::string(what) + ": " + ZSTD_getErrorName(code));
}

// The decoding itself; `out` is the open result file.
void decode(std::string_view baseBytes, int patchFd, const std::string& patchPath, RebuiltFile& out,
            int64_t resultSize) {
    std::unique_ptr<ZSTD_DCtx, ZstdDecoderFree> context(ZSTD_createDCtx());
    if (!context)
        throw PatchError("no memory for the patch's decoder");
    // The frame may reach back over the whole base and the result so far, no further.
    check(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax,
                                 windowLogFor(static_cast<int64_t>(baseBytes.size()) + resultSize)),
          "cannot bound the patch's window");
    // zstd keeps a reference to the prefix, not a copy, and uses it for the next frame only; the
    // base bytes must stay mapped until decoding ends.
    check(ZSTD_DCtx_refPrefix(context.get(), baseBytes.data(), baseBytes.size()),
          "cannot use the installed file as the patch's base");

    std::vector<char> input(ZSTD_DStreamInSize());
    ZSTD_inBuffer in{input.data(), 0, 0};
    int64_t written = 0;
    bool headerChecked = false;
    bool frameEnded = false;
    bool outputWasFull = false; // the decoder may still hold decoded bytes
    for (;;) {
        // Reading waits until the decoder has handed over what it holds; otherwise the end of the
        // patch could break the loop with decoded bytes still unwritten.
        if (in.pos == in.size && !outputWasFull) {
            in.size = readSome(patchFd, input, patchPath);
            in.pos = 0;
            if (in.size == 0)
                break;
            if (frameEnded)
                throw PatchError("the patch has data after its frame");
        }
        if (!headerChecked) {
            // The first read holds the whole frame header (at most 18 bytes) unless the patch
            // is shorter than that.
            const unsigned long long stated = ZSTD_getFrameContentSize(input.data(), in.size);
            if (stated == ZSTD_CONTENTSIZE_ERROR)
                throw PatchError("the patch does not start with a zstd frame header");
            if (stated == ZSTD_CONTENTSIZE_UNKNOWN)
                throw PatchError("the patch does not state the size it gives");
            if (stated != static_cast<unsigned long long>(resultSize))
                throw PatchError("the patch gives " + std::to_string(stated) +
                                 " bytes; the list gives " + std::to_string(resultSize));
            headerChecked = true;
        }
        const size_t room = out.room();
        ZSTD_outBuffer decoded{out.reserve(room), room, 0};
        const size_t left = ZSTD_decompressStream(context.get(), &decoded, &in);
        check(left, "the patch does not decode");
        written += static_cast<int64_t>(decoded.pos);
        // Tested before commit, so bytes beyond the expected size are never committed to the
        // result.
        if (written > resultSize)
            throw PatchError("the patch gives more than the listed " + std::to_string(resultSize) +
                             " bytes");
        out.commit(decoded.pos);
        outputWasFull = decoded.pos == decoded.size;
        // Zero means the frame is decoded and flushed. Clearing outputWasFull, even if the last
        // piece filled the buffer exactly, makes the next turn read again: end of file leaves the
        // loop, any further byte is refused.
        if (left == 0) {
            frameEnded = true; // and wholly flushed
            outputWasFull = false;
            if (in.pos < in.size)
                throw PatchError("the patch has data after its frame");
        }
    }
    // An empty patch also ends here, with 0 bytes written, since its first read leaves the loop.
    if (!frameEnded)
        throw PatchError("the patch ends early, after " + std::to_string(written) + " of " +
                         std::to_string(resultSize) + " bytes");
    if (written != resultSize)
        throw PatchError("the patch gave " + std::to_string(written) + " of " +
                         std::to_string(resultSize) + " bytes");
}

} // namespace

std::optional<PatchMethod> PatchMethodNamed(std::string_view name) {
    // The match is exact and case-sensitive: "BSDIFF" gives nothing.
    if (name.empty() || name == "zstd")
        return PatchMethod::ZstdPrefix;
    if (name == "bsdiff")
        return PatchMethod::Bsdiff;
    if (name == "bsdiff2")
        return PatchMethod::Bsdiff2;
    return std::nullopt;
}

std::string ApplyPatch(PatchMethod method, const std::filesystem::path& base,
                       const std::filesystem::path& patch, const std::filesystem::path& result,
                       int64_t resultSize) {
    switch (method) {
    case PatchMethod::ZstdPrefix:
        return ApplyZstdPatch(base, patch, result, resultSize);
    case PatchMethod::Bsdiff:
        return ApplyBsdiffPatch(base, patch, result, resultSize);
    case PatchMethod::Bsdiff2:
        return ApplyBsdiff2Patch(base, patch, result, resultSize);
    }
    // Reached only by a value outside the enumerators, since each case returns.
    throw PatchError("unknown patch method");
}

std::string ApplyZstdPatch(const std::filesystem::path& base, const std::filesystem::path& patch,
                           const std::filesystem::path& result, int64_t resultSize) {
    // Declared before `out` and used by reference in decode, the mapping outlives the decoding.
    // Base and patch are both opened before the result, so a failure to open either comes before
    // the result is touched.
    const MappedBase baseBytes(base);
    platform::UniqueFd patchFd(::open(patch.c_str(), O_RDONLY | O_CLOEXEC));
    if (!patchFd.valid())
        failPatchWithErrno("cannot open " + patch.string());
    RebuiltFile out(result);
    decode(baseBytes.bytes(), patchFd.get(), patch.string(), out, resultSize);
    return out.finish();
}

} // namespace kelvane
