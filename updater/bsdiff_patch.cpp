#include "updater/bsdiff_patch.h"

#include "platform/files/unique_fd.h"
#include "updater/delta_patch.h"
#include "updater/patch_io_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zstd.h>

namespace kelvane {
namespace {

// The patch's header, checked against the patch's size and the listed size.
struct BsdiffHeader {
    int64_t controlBytes = 0;
    int64_t differenceBytes = 0;
    int64_t extraBytes = 0;
};

BsdiffHeader readBsdiffHeader(int fd, const std::string& path, int64_t resultSize) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        failPatchWithErrno("cannot read " + path);
    const auto patchSize = static_cast<uint64_t>(info.st_size);
    unsigned char header[kBsdiffHeaderBytes];
    if (patchSize < kBsdiffHeaderBytes ||
        ::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        throw PatchError("the patch is shorter than its header");
    if (std::memcmp(header, kBsdiffMagic.data(), kBsdiffMagic.size()) != 0)
        throw PatchError("the patch does not start with the bsdiff patch mark");
    const uint64_t gives = LittleEndian64(header + 8);
    if (gives != static_cast<uint64_t>(resultSize))
        throw PatchError("the patch gives " + std::to_string(gives) + " bytes; the list gives " +
                         std::to_string(resultSize));
    const uint64_t control = LittleEndian64(header + 16);
    const uint64_t difference = LittleEndian64(header + 24);
    const uint64_t streams = patchSize - kBsdiffHeaderBytes;
    if (control > streams || difference > streams - control)
        throw PatchError("the patch's header gives streams longer than the patch");
    return BsdiffHeader{.controlBytes = static_cast<int64_t>(control),
                        .differenceBytes = static_cast<int64_t>(difference),
                        .extraBytes = static_cast<int64_t>(streams - control - difference)};
}

} // namespace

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
    const BsdiffHeader header = readBsdiffHeader(fd.get(), patch.string(), resultSize);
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
        const int64_t room = resultSize - out.written();
        if (add < 0 || copy < 0)
            throw PatchError("the patch has a step of negative length");
        if (add == 0 && copy == 0 && !first)
            throw PatchError("the patch has a step that gives nothing");
        if (add > room || copy > room - add)
            throw PatchError("the patch gives more than the listed " + std::to_string(resultSize) +
                             " bytes");
        if (add > oldSize - oldPos)
            throw PatchError("the patch reads past the end of the installed file");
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
        for (int64_t left = copy; left > 0;) {
            const auto piece =
                static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(out.room())));
            extra.read(out.reserve(piece), piece);
            out.commit(piece);
            left -= static_cast<int64_t>(piece);
        }
        if (seek < -oldPos || seek > oldSize - oldPos)
            throw PatchError("the patch moves outside the installed file");
        oldPos += seek;
    }
    if (out.written() != resultSize)
        throw PatchError("the patch ends early, after " + std::to_string(out.written()) + " of " +
                         std::to_string(resultSize) + " bytes");
    control.expectEnd();
    difference.expectEnd();
    extra.expectEnd();
    return out.finish();
}

} // namespace kelvane
