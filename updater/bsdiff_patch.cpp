#include "updater/bsdiff_patch.h"

#include "platform/files/unique_fd.h"
#include "updater/bsdiff_steps_internal.h"
#include "updater/delta_patch.h"
#include "updater/patch_io_internal.h"

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace kelvane {

std::string ApplyBsdiffPatch(const std::filesystem::path& base, const std::filesystem::path& patch,
                             const std::filesystem::path& result, int64_t resultSize) {
    const BaseFile old(base);
    const int64_t oldSize = old.size();
    const auto oldBytes =
        std::make_unique_for_overwrite<unsigned char[]>(RebuiltFile::kBufferBytes);
    platform::UniqueFd fd(::open(patch.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        failPatchWithErrno("cannot open " + patch.string());
    RebuiltFile out(result); // first, so that no earlier result stays when the patch is refused
    unsigned char headerBytes[kBsdiffHeaderBytes];
    const PatchStreams header = readPatchStreams(fd.get(), patch.string(), resultSize, kBsdiffMagic,
                                                 "bsdiff", headerBytes, sizeof headerBytes);
    int64_t offset = kBsdiffHeaderBytes;
    ZstdFrameReader control(fd.get(), offset, header.controlBytes, "control", kBsdiffMaxWindowLog);
    offset += header.controlBytes;
    ZstdFrameReader difference(fd.get(), offset, header.differenceBytes, "difference",
                               kBsdiffMaxWindowLog);
    offset += header.differenceBytes;
    ZstdFrameReader extra(fd.get(), offset, header.extraBytes, "extra", kBsdiffMaxWindowLog);

    int64_t oldPos = 0;
    for (bool first = true;; first = false) {
        char step[kBsdiffStepBytes];
        const size_t got = control.readUpTo(step, sizeof step);
        if (got == 0)
            break;
        if (got != sizeof step)
            throw PatchError("the patch's control stream ends inside a step");
        const auto* bytes = reinterpret_cast<const unsigned char*>(step);
        const auto add = static_cast<int64_t>(LittleEndian64(bytes));
        const auto copy = static_cast<int64_t>(LittleEndian64(bytes + 8));
        const auto seek = static_cast<int64_t>(LittleEndian64(bytes + 16));
        checkPatchStep(add, copy, first, out.written(), resultSize, oldSize - oldPos);
        for (int64_t left = add; left > 0;) {
            const auto piece =
                static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(out.room())));
            char* target = out.reserve(piece);
            difference.read(target, piece);
            old.read(oldPos, oldBytes.get(), piece);
            for (size_t i = 0; i < piece; ++i)
                target[i] = static_cast<char>(static_cast<unsigned char>(target[i]) + oldBytes[i]);
            out.commit(piece);
            oldPos += static_cast<int64_t>(piece);
            left -= static_cast<int64_t>(piece);
        }
        copyExtraBytes(extra, out, copy);
        oldPos = seekInBase(oldPos, seek, oldSize);
    }
    expectWholeResult(out, resultSize);
    control.expectEnd();
    difference.expectEnd();
    extra.expectEnd();
    return out.finish();
}

} // namespace kelvane
