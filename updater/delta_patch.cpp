#include "updater/delta_patch.h"

#include "platform/files/files.h"
#include "platform/files/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>
#include <zstd.h>

namespace kelvane {
namespace {

[[noreturn]] void failWithErrno(const std::string& what) {
    throw PatchError(what + ": " + std::strerror(errno));
}

struct DCtxFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The smallest window log that covers `bytes`, within what zstd accepts.
int windowLogFor(int64_t bytes) {
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    int log = bounds.lowerBound;
    while (log < bounds.upperBound && (int64_t{1} << log) < bytes)
        ++log;
    return log;
}

// Reads what fits into buffer; 0 only at the end of the file.
size_t readSome(int fd, std::vector<char>& buffer, const std::string& path) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR)
            failWithErrno("cannot read " + path);
    }
}

void check(size_t code, const char* what) {
    if (ZSTD_isError(code))
        throw PatchError(std::string(what) + ": " + ZSTD_getErrorName(code));
}

// The decoding itself; `out` is the open result file.
void decode(const std::string& baseBytes, int patchFd, const std::string& patchPath, int out,
            const std::string& resultPath, int64_t resultSize) {
    std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
    if (!context)
        throw PatchError("no memory for the patch's decoder");
    // The frame may reach back over the whole base and the result so far, no further.
    check(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax,
                                 windowLogFor(static_cast<int64_t>(baseBytes.size()) + resultSize)),
          "cannot bound the patch's window");
    check(ZSTD_DCtx_refPrefix(context.get(), baseBytes.data(), baseBytes.size()),
          "cannot use the installed file as the patch's base");

    std::vector<char> input(ZSTD_DStreamInSize());
    std::vector<char> output(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{input.data(), 0, 0};
    int64_t written = 0;
    bool headerChecked = false;
    bool frameEnded = false;
    bool outputWasFull = false; // the decoder may still hold decoded bytes
    for (;;) {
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
        ZSTD_outBuffer decoded{output.data(), output.size(), 0};
        const size_t left = ZSTD_decompressStream(context.get(), &decoded, &in);
        check(left, "the patch does not decode");
        written += static_cast<int64_t>(decoded.pos);
        if (written > resultSize)
            throw PatchError("the patch gives more than the listed " + std::to_string(resultSize) +
                             " bytes");
        if (!platform::writeAll(out, std::string_view(output.data(), decoded.pos)))
            failWithErrno("cannot write " + resultPath);
        outputWasFull = decoded.pos == decoded.size;
        if (left == 0) {
            frameEnded = true; // and wholly flushed
            outputWasFull = false;
            if (in.pos < in.size)
                throw PatchError("the patch has data after its frame");
        }
    }
    if (!frameEnded)
        throw PatchError("the patch ends early, after " + std::to_string(written) + " of " +
                         std::to_string(resultSize) + " bytes");
    if (written != resultSize)
        throw PatchError("the patch gave " + std::to_string(written) + " of " +
                         std::to_string(resultSize) + " bytes");
}

} // namespace

void ApplyZstdPatch(const std::filesystem::path& base, const std::filesystem::path& patch,
                    const std::filesystem::path& result, int64_t resultSize) {
    std::string baseBytes;
    if (const auto failure = platform::readWholeFile(base, baseBytes))
        throw PatchError("cannot read the installed " + base.string());
    platform::UniqueFd patchFd(::open(patch.c_str(), O_RDONLY | O_CLOEXEC));
    if (!patchFd.valid())
        failWithErrno("cannot open " + patch.string());
    if (::unlink(result.c_str()) != 0 && errno != ENOENT)
        failWithErrno("cannot replace " + result.string());
    platform::UniqueFd out(
        ::open(result.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid())
        failWithErrno("cannot create " + result.string());
    try {
        decode(baseBytes, patchFd.get(), patch.string(), out.get(), result.string(), resultSize);
        if (!out.close())
            failWithErrno("cannot close " + result.string());
    } catch (...) {
        out = platform::UniqueFd();
        ::unlink(result.c_str());
        throw;
    }
}

} // namespace kelvane
