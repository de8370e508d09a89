/*
 * Rebuilds a file by reading its patch as three zstd streams and working through the steps in
 * pieces, so no file is held whole in memory. The three readers share one descriptor, each given
 * its own offset and length. The step loop in runPatchSteps pulls lengths and added bytes through
 * the two lambdas here, and takes copied bytes from the extra reader itself.
 */
#include "updater/bsdiff_patch.h"

#include "platform/files/unique_fd.h"
#include "updater/bsdiff_steps_internal.h"
#include "updater/delta_patch.h"
#include "updater/patch_io_internal.h"

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace kelvane {

std::string ApplyBsdiffPatch(const std::filesystem::path& base, const std::filesystem::path& patch,
                             const std::filesystem::path& result, int64_t resultSize) {
    const BaseFile old(base);
    const int64_t oldSize = old.size();
    // As large as the biggest piece runPatchSteps asks addPiece for, so one old piece fits without
    // a check.
    const auto oldBytes =
        std::make_unique_for_overwrite<unsigned char[]>(RebuiltFile::kBufferBytes);
    platform::UniqueFd fd(::open(patch.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        failPatchWithErrno("cannot open " + patch.string());
    RebuiltFile out(result); // first, so that no earlier result stays when the patch is refused
    unsigned char headerBytes[kBsdiffHeaderBytes];
    const PatchStreams header = readPatchStreams(fd.get(), patch.string(), resultSize, kBsdiffMagic,
                                                 "bsdiff", headerBytes, sizeof headerBytes);
    // The frames lie back to back: control of 100 bytes and difference of 500 put them at 32, 132
    // and 632.
    int64_t offset = kBsdiffHeaderBytes;
    ZstdFrameReader control(fd.get(), offset, header.controlBytes, "control", kBsdiffMaxWindowLog);
    offset += header.controlBytes;
    ZstdFrameReader difference(fd.get(), offset, header.differenceBytes, "difference",
                               kBsdiffMaxWindowLog);
    offset += header.differenceBytes;
    ZstdFrameReader extra(fd.get(), offset, header.extraBytes, "extra", kBsdiffMaxWindowLog);

    const auto nextStep = [&control](int64_t& add, int64_t& copy, int64_t& seek) {
        char step[kBsdiffStepBytes];
        const size_t got = control.readUpTo(step, sizeof step);
        // Zero bytes is an end between steps; 1 to 23 bytes is a step cut short.
        if (got == 0)
            return false;
        if (got != sizeof step)
            throw PatchError("the patch's control stream ends inside a step");
        const auto* bytes = reinterpret_cast<const unsigned char*>(step);
        add = static_cast<int64_t>(LittleEndian64(bytes));
        copy = static_cast<int64_t>(LittleEndian64(bytes + 8));
        seek = static_cast<int64_t>(LittleEndian64(bytes + 16));
        return true;
    };
    const auto addPiece = [&](int64_t oldPos, char* target, size_t size) {
        // The difference bytes must be in target first, because addOldBytes adds to them in place.
        difference.read(target, size);
        old.read(oldPos, oldBytes.get(), size);
        addOldBytes(target, oldBytes.get(), size);
    };
    runPatchSteps(nextStep, addPiece, extra, out, oldSize, resultSize);
    // The steps can fill the result and still leave stream bytes unused, so this comes before
    // finish().
    control.expectEnd();
    difference.expectEnd();
    extra.expectEnd();
    return out.finish();
}

} // namespace kelvane
