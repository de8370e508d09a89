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

uint64_t littleEndian64(const unsigned char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// One zstd frame at [offset, offset + length) of the patch, decoded as its bytes are asked for.
class FrameReader {
public:
    FrameReader(int fd, int64_t offset, int64_t length, std::string name)
        : fd_(fd), next_(offset), end_(offset + length), name_(std::move(name)),
          context_(ZSTD_createDCtx()), input_(ZSTD_DStreamInSize()) {
        if (!context_)
            throw PatchError("no memory for the patch's decoder");
        check(ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax, kBsdiffMaxWindowLog));
    }

    // Fills `out` with up to `size` bytes and returns how many: fewer only where the frame ends.
    size_t readUpTo(char* out, size_t size) {
        size_t got = 0;
        while (got < size && !frameEnded_) {
            if (in_.pos == in_.size)
                refill();
            ZSTD_outBuffer decoded{out + got, size - got, 0};
            const size_t before = in_.pos;
            const size_t left = ZSTD_decompressStream(context_.get(), &decoded, &in_);
            check(left);
            got += decoded.pos;
            if (left == 0)
                frameEnded_ = true;
            else if (decoded.pos == 0 && in_.pos == before && in_.size == 0)
                throw PatchError("the patch's " + name_ + " stream ends early");
        }
        return got;
    }

    void read(char* out, size_t size) {
        if (readUpTo(out, size) != size)
            throw PatchError("the patch's " + name_ + " stream is shorter than its steps");
    }

    // Raises unless the frame has ended with the last byte read and fills its part of the patch.
    void expectEnd() {
        char extra = 0;
        if (readUpTo(&extra, 1) != 0)
            throw PatchError("the patch's " + name_ + " stream is longer than its steps");
        if (in_.pos != in_.size || next_ != end_)
            throw PatchError("the patch has data after its " + name_ + " stream");
    }

private:
    void check(size_t code) const {
        if (ZSTD_isError(code))
            throw PatchError("the patch's " + name_ +
                             " stream does not decode: " + ZSTD_getErrorName(code));
    }

    // The next piece of the frame's part of the patch; an empty one at its end.
    void refill() {
        const size_t wanted = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(input_.size()), end_ - next_));
        ssize_t got = 0;
        do {
            got = ::pread(fd_, input_.data(), wanted, next_);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            failPatchWithErrno("cannot read the patch");
        if (static_cast<size_t>(got) != wanted)
            throw PatchError("the patch is shorter than its header says");
        next_ += got;
        in_ = ZSTD_inBuffer{input_.data(), static_cast<size_t>(got), 0};
    }

    int fd_;
    int64_t next_;
    int64_t end_;
    std::string name_;
    std::unique_ptr<ZSTD_DCtx, ZstdDecoderFree> context_;
    std::vector<char> input_;
    ZSTD_inBuffer in_{nullptr, 0, 0};
    bool frameEnded_ = false;
};

// The patch's header, checked against the patch's size and the listed size.
struct Header {
    int64_t controlBytes = 0;
    int64_t differenceBytes = 0;
    int64_t extraBytes = 0;
};

Header readHeader(int fd, const std::string& path, int64_t resultSize) {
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
    const uint64_t gives = littleEndian64(header + 8);
    if (gives != static_cast<uint64_t>(resultSize))
        throw PatchError("the patch gives " + std::to_string(gives) + " bytes; the list gives " +
                         std::to_string(resultSize));
    const uint64_t control = littleEndian64(header + 16);
    const uint64_t difference = littleEndian64(header + 24);
    const uint64_t streams = patchSize - kBsdiffHeaderBytes;
    if (control > streams || difference > streams - control)
        throw PatchError("the patch's header gives streams longer than the patch");
    return Header{.controlBytes = static_cast<int64_t>(control),
                  .differenceBytes = static_cast<int64_t>(difference),
                  .extraBytes = static_cast<int64_t>(streams - control - difference)};
}

} // namespace

std::string ApplyBsdiffPatch(const std::filesystem::path& base, const std::filesystem::path& patch,
                             const std::filesystem::path& result, int64_t resultSize) {
    const MappedBase baseFile(base);
    const std::string_view old = baseFile.bytes();
    const auto oldSize = static_cast<int64_t>(old.size());
    platform::UniqueFd fd(::open(patch.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        failPatchWithErrno("cannot open " + patch.string());
    RebuiltFile out(result); // first, so that no earlier result stays when the patch is refused
    const Header header = readHeader(fd.get(), patch.string(), resultSize);
    int64_t offset = kBsdiffHeaderBytes;
    FrameReader control(fd.get(), offset, header.controlBytes, "control");
    offset += header.controlBytes;
    FrameReader difference(fd.get(), offset, header.differenceBytes, "difference");
    offset += header.differenceBytes;
    FrameReader extra(fd.get(), offset, header.extraBytes, "extra");

    int64_t oldPos = 0;
    for (bool first = true;; first = false) {
        char step[kBsdiffStepBytes];
        const size_t got = control.readUpTo(step, sizeof step);
        if (got == 0)
            break;
        if (got != sizeof step)
            throw PatchError("the patch's control stream ends inside a step");
        const auto* bytes = reinterpret_cast<const unsigned char*>(step);
        const auto add = static_cast<int64_t>(littleEndian64(bytes));
        const auto copy = static_cast<int64_t>(littleEndian64(bytes + 8));
        const auto seek = static_cast<int64_t>(littleEndian64(bytes + 16));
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
                static_cast<size_t>(std::min<int64_t>(left, RebuiltFile::kBufferBytes));
            char* target = out.reserve(piece);
            difference.read(target, piece);
            const char* from = old.data() + oldPos;
            for (size_t i = 0; i < piece; ++i)
                target[i] = static_cast<char>(static_cast<unsigned char>(target[i]) +
                                              static_cast<unsigned char>(from[i]));
            out.commit(piece);
            oldPos += static_cast<int64_t>(piece);
            left -= static_cast<int64_t>(piece);
        }
        for (int64_t left = copy; left > 0;) {
            const auto piece =
                static_cast<size_t>(std::min<int64_t>(left, RebuiltFile::kBufferBytes));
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
