#include "updater/bsdiff2_patch.h"

#include "platform/files/unique_fd.h"
#include "updater/bsdiff_patch.h"
#include "updater/bsdiff_steps_internal.h"
#include "updater/delta_patch.h"
#include "updater/patch_io_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>
#include <zstd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelvane {
namespace {

#if defined(__x86_64__)
// Whether the processor has SSSE3's byte shuffle (all but the first x86-64 processors).
bool processorShuffles() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}
#endif

// The patch's stream lengths and its difference encoding (the header's last byte).
struct Bsdiff2Header {
    PatchStreams streams;
    DifferenceEncoding encoding = DifferenceEncoding::Plain;
};

Bsdiff2Header readBsdiff2Header(int fd, const std::string& path, int64_t resultSize) {
    unsigned char header[kBsdiff2HeaderBytes];
    const PatchStreams streams =
        readPatchStreams(fd, path, resultSize, kBsdiff2Magic, "bsdiff2", header, sizeof header);
    if (header[32] > static_cast<unsigned char>(DifferenceEncoding::Lists))
        throw PatchError("the patch's difference encoding " + std::to_string(header[32]) +
                         " is not one this updater knows");
    return Bsdiff2Header{.streams = streams,
                         .encoding = static_cast<DifferenceEncoding>(header[32])};
}

// The control stream's steps, read through a small buffer.
class StepReader {
public:
    explicit StepReader(ZstdFrameReader& frame) : frame_(frame) {}

    // The next step, or false where the stream ends between steps.
    bool next(int64_t& add, int64_t& copy, int64_t& seek) {
        if (pos_ == size_ && !refill())
            return false;
        const uint64_t rawAdd = number();
        const uint64_t rawCopy = number();
        const uint64_t zigzag = number();
        // Lengths beyond any file are refused by the step's checks as negative ones.
        add = rawAdd > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(rawAdd);
        copy = rawCopy > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(rawCopy);
        seek = static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1);
        return true;
    }

    void expectEnd() { frame_.expectEnd(); }

private:
    bool refill() {
        size_ = frame_.readUpTo(buffer_, sizeof buffer_);
        pos_ = 0;
        return size_ > 0;
    }

    // One varint: at most ten bytes, the tenth 0 or 1.
    uint64_t number() {
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            if (pos_ == size_ && !refill())
                throw PatchError("the patch's control stream ends inside a step");
            const auto byte = static_cast<unsigned char>(buffer_[pos_++]);
            if (shift == 63 && byte > 1)
                throw PatchError("the patch's control stream has a number out of range");
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
    }

    ZstdFrameReader& frame_;
    char buffer_[4096];
    size_t pos_ = 0;
    size_t size_ = 0;
};

// The difference lists (bsdiff2_patch.h), decoded whole and checked, then added to the old
// bytes in order as the steps go.
class DifferenceLists {
public:
    DifferenceLists(int fd, int64_t offset, int64_t length, int64_t resultSize) {
        if (resultSize > INT32_MAX)
            throw PatchError("a patch with difference lists cannot give 2 GiB or more");
        decode(fd, offset, length, resultSize);
        parse(resultSize);
    }

    // Adds the listed differences of the next `size` difference bytes to `target`, which holds
    // the old bytes they go to, old[0 .. size). old[-2] and old[-1] must be the two bytes before
    // them in the old file, or 0 where they would be before its start.
    void addTo(const unsigned char* old, unsigned char* target, size_t size) {
        addUnkeyed(old, target, size);
        if (activeKeys_ > 0)
            addKeyed(old, target, size);
        index_ += size;
    }

    void expectEnd() const {
        if (activeKeys_ != 0 || unkeyed_.left != 0)
            throw PatchError("the patch's difference lists reach past the difference bytes of "
                             "its steps");
    }

private:
    static constexpr uint8_t kNotTrigger = 0xff;

    // Where a key's (or the unkeyed group's) next entry is.
    struct Cursor {
        uint32_t gapAt = 0; // the gap after the entry `countdown` or `next` leads to
        uint32_t valueAt = 0;
        uint32_t left = 0;
    };

    // The key of a position whose byte before is `trigger` and the byte before that `earlier`.
    uint32_t keyOf(unsigned char trigger, unsigned char earlier) const {
        return (uint32_t{triggerIndex_[trigger]} << 8) | earlier;
    }

    // One keyed difference byte; false once no key has entries left.
    bool visit(uint32_t key, unsigned char& target) {
        if (--countdown_[key] != 0)
            return true;
        Cursor& c = cursors_[key];
        target = static_cast<unsigned char>(target + bytes_[c.valueAt++]);
        if (--c.left > 0) {
            countdown_[key] = static_cast<uint32_t>(checkedNumber(c.gapAt)) + 1;
            return true;
        }
        countdown_[key] = UINT32_MAX; // never reached again: ranks stay below 2^31
        return --activeKeys_ > 0;
    }

    void addKeyed(const unsigned char* old, unsigned char* target, size_t size) {
        // previous[i] is the old byte before old[i], earlier[i] the one before that.
        const unsigned char* previous = old - 1;
        const unsigned char* earlier = old - 2;
        size_t i = 0;
#if defined(__x86_64__)
        if (shuffles_) {
            i = addKeyedSixteenAtATime(previous, earlier, target, size);
            if (activeKeys_ == 0)
                return;
        }
#endif
        for (; i < size; ++i) {
            if (triggerIndex_[previous[i]] != kNotTrigger &&
                !visit(keyOf(previous[i], earlier[i]), target[i]))
                return;
        }
    }

#if defined(__x86_64__)
    // addKeyed's positions in blocks of 16, whose bytes before are tested against the trigger
    // bytes with SSSE3's byte shuffle as a table lookup: the set is a 16 x 16 bit table, a row
    // for each low half-byte. Returns where the blocks end (or `size` once no key has entries
    // left).
    __attribute__((target("ssse3"))) size_t addKeyedSixteenAtATime(const unsigned char* previous,
                                                                   const unsigned char* earlier,
                                                                   unsigned char* target,
                                                                   size_t size) {
        const __m128i rowsOfLowHalf =
            _mm_load_si128(reinterpret_cast<const __m128i*>(triggerRows_[0]));
        const __m128i rowsOfHighHalf =
            _mm_load_si128(reinterpret_cast<const __m128i*>(triggerRows_[1]));
        const __m128i bitOfColumn =
            _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
        const __m128i lowHalfAndTop = _mm_set1_epi8(static_cast<char>(0x8f));
        const __m128i top = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i lowHalf = _mm_set1_epi8(0x0f);
        size_t i = 0;
        for (; i + 16 <= size; i += 16) {
            const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i));
            // A byte's row: from the first table for columns 0-7, the second for 8-15 (the
            // shuffle gives 0 where its index has the top bit set).
            const __m128i index = _mm_and_si128(window, lowHalfAndTop);
            const __m128i row =
                _mm_or_si128(_mm_shuffle_epi8(rowsOfLowHalf, index),
                             _mm_shuffle_epi8(rowsOfHighHalf, _mm_xor_si128(index, top)));
            const __m128i column = _mm_and_si128(_mm_srli_epi16(window, 4), lowHalf);
            const __m128i bit = _mm_shuffle_epi8(bitOfColumn, column);
            const __m128i missing = _mm_cmpeq_epi8(_mm_and_si128(row, bit), _mm_setzero_si128());
            for (auto mask = static_cast<unsigned>(~_mm_movemask_epi8(missing)) & 0xffffu;
                 mask != 0; mask &= mask - 1) {
                const size_t j = i + static_cast<size_t>(__builtin_ctz(mask));
                if (!visit(keyOf(previous[j], earlier[j]), target[j]))
                    return size;
            }
        }
        return i;
    }
#endif

    // The unkeyed differences that fall in the next `size` difference bytes.
    void addUnkeyed(const unsigned char* old, unsigned char* target, size_t size) {
        const unsigned char* previous = old - 1;
        const uint64_t end = index_ + size;
        while (unkeyed_.left > 0 && nextUnkeyed_ < end) {
            const auto j = static_cast<size_t>(nextUnkeyed_ - index_);
            if (triggerIndex_[previous[j]] != kNotTrigger)
                throw PatchError("the patch's difference lists list a keyed difference among the "
                                 "unkeyed ones");
            target[j] = static_cast<unsigned char>(target[j] + bytes_[unkeyed_.valueAt++]);
            if (--unkeyed_.left > 0)
                nextUnkeyed_ += 1 + checkedNumber(unkeyed_.gapAt);
        }
    }

    // A varint that parse() has checked: in the lists, and small enough.
    uint64_t checkedNumber(uint32_t& at) const {
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const unsigned char byte = bytes_[at++];
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
    }

    void decode(int fd, int64_t offset, int64_t length, int64_t resultSize) {
        constexpr int64_t kFrameHeaderMaxBytes = 18; // a zstd frame header's most
        unsigned char start[kFrameHeaderMaxBytes];
        const auto wanted = static_cast<size_t>(std::min(length, kFrameHeaderMaxBytes));
        const ssize_t got = ::pread(fd, start, wanted, offset);
        if (got < 0)
            failPatchWithErrno("cannot read the patch");
        if (static_cast<size_t>(got) != wanted)
            throw PatchError("the patch is shorter than its header says");
        const unsigned long long stated = ZSTD_getFrameContentSize(start, wanted);
        if (stated == ZSTD_CONTENTSIZE_ERROR)
            throw PatchError("the patch's difference stream is not a zstd frame");
        if (stated == ZSTD_CONTENTSIZE_UNKNOWN)
            throw PatchError("the patch's difference lists do not state their size");
        if (stated > static_cast<unsigned long long>(resultSize + kBsdiff2ListsSlack))
            throw PatchError("the patch's difference lists are larger than the listed size "
                             "allows");
        size_ = static_cast<size_t>(stated);
        // Decoded in one go into their buffer, which is then the decoder's whole window.
        if (static_cast<uint64_t>(length) > ZSTD_compressBound(size_))
            throw PatchError("the patch's difference stream is longer than its lists can be");
        const auto frame = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(length));
        const ssize_t read = ::pread(fd, frame.get(), static_cast<size_t>(length), offset);
        if (read < 0)
            failPatchWithErrno("cannot read the patch");
        if (read != length)
            throw PatchError("the patch is shorter than its header says");
        const size_t frameBytes = ZSTD_findFrameCompressedSize(frame.get(), read);
        if (ZSTD_isError(frameBytes))
            throw PatchError(std::string("the patch's difference stream does not decode: ") +
                             ZSTD_getErrorName(frameBytes));
        if (frameBytes != static_cast<size_t>(length))
            throw PatchError("the patch has data after its difference stream");
        bytes_ = std::make_unique_for_overwrite<unsigned char[]>(std::max<size_t>(size_, 1));
        const std::unique_ptr<ZSTD_DCtx, ZstdDecoderFree> context(ZSTD_createDCtx());
        if (!context)
            throw PatchError("no memory for the patch's decoder");
        const size_t decoded =
            ZSTD_decompressDCtx(context.get(), bytes_.get(), size_, frame.get(), frameBytes);
        if (ZSTD_isError(decoded))
            throw PatchError(std::string("the patch's difference stream does not decode: ") +
                             ZSTD_getErrorName(decoded));
        if (decoded != size_)
            throw PatchError("the patch's difference lists are not the size they state");
    }

    // Reads one varint of the lists at `at`; raises where it is cut short or too long.
    uint64_t number(size_t& at) const {
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            if (at == size_)
                throw PatchError("the patch's difference lists end early");
            const unsigned char byte = bytes_[at++];
            if (shift == 63 && byte > 1)
                throw PatchError("the patch's difference lists have a number out of range");
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
    }

    // Reads `count` gaps from `at` (each entry = previous + 1 + gap, the first = its gap),
    // checking that every entry stays below `limit`. Returns the first entry; `cursor.gapAt`
    // becomes where the gap after it is.
    uint64_t entries(size_t& at, uint64_t count, uint64_t limit, const char* what,
                     Cursor& cursor) const {
        uint64_t first = 0;
        uint64_t entry = 0;
        for (uint64_t j = 0; j < count; ++j) {
            const uint64_t gap = number(at);
            if (gap >= limit || (j > 0 && entry + 1 + gap >= limit))
                throw PatchError(std::string("the patch's difference lists have ") + what +
                                 " out of range");
            entry = j == 0 ? gap : entry + 1 + gap;
            if (j == 0) {
                first = entry;
                cursor.gapAt = static_cast<uint32_t>(at);
            }
        }
        return first;
    }

    // Reads `count` values from `at`: none may be 0.
    void values(size_t& at, uint64_t count) const {
        if (size_ - at < count)
            throw PatchError("the patch's difference lists end early");
        for (uint64_t j = 0; j < count; ++j)
            if (bytes_[at++] == 0)
                throw PatchError("the patch's difference lists list a difference of 0");
    }

    // Checks the whole lists and sets every key's countdown and cursor.
    void parse(int64_t resultSize) {
        const auto limit = static_cast<uint64_t>(resultSize);
        size_t at = 0;
        std::fill(std::begin(triggerIndex_), std::end(triggerIndex_), kNotTrigger);
        const uint64_t triggers = number(at);
        if (triggers > kBsdiff2MaxTriggers)
            throw PatchError("the patch's difference lists have too many trigger bytes");
        if (size_ - at < triggers)
            throw PatchError("the patch's difference lists end early");
        triggerCount_ = static_cast<size_t>(triggers);
        for (size_t t = 0; t < triggerCount_; ++t) {
            const unsigned char trigger = bytes_[at++];
            if (t > 0 && trigger <= bytes_[at - 2])
                throw PatchError("the patch's trigger bytes are not in increasing order");
            triggerIndex_[trigger] = static_cast<uint8_t>(t);
            triggerRows_[trigger >> 7][trigger & 0x0f] |=
                static_cast<unsigned char>(1u << ((trigger >> 4) & 7));
        }
        const uint32_t keySpace = static_cast<uint32_t>(triggerCount_) << 8;
        countdown_.assign(keySpace, UINT32_MAX);
        cursors_ = std::make_unique_for_overwrite<Cursor[]>(std::max<uint32_t>(keySpace, 1));
        const uint64_t keys = number(at);
        if (keys > keySpace)
            throw PatchError("the patch's difference lists name more keys than there are");
        std::vector<uint32_t> keyed(static_cast<size_t>(keys));
        uint64_t listed = 0;
        for (size_t i = 0; i < keyed.size(); ++i) {
            const uint64_t gap = number(at);
            const uint64_t key = i == 0 ? gap : uint64_t{keyed[i - 1]} + 1 + gap;
            if (gap >= keySpace || key >= keySpace)
                throw PatchError("the patch's difference lists have a key out of range");
            const uint64_t count = number(at) + 1;
            if (count > limit || listed + count > limit)
                throw PatchError("the patch's difference lists have more entries than the "
                                 "listed size");
            listed += count;
            keyed[i] = static_cast<uint32_t>(key);
            cursors_[key] = Cursor{.gapAt = 0, .valueAt = 0, .left = static_cast<uint32_t>(count)};
        }
        const uint64_t unkeyed = number(at);
        if (unkeyed > limit || listed + unkeyed > limit)
            throw PatchError("the patch's difference lists have more entries than the listed "
                             "size");
        for (const uint32_t key : keyed) {
            Cursor& c = cursors_[key];
            countdown_[key] = static_cast<uint32_t>(entries(at, c.left, limit, "a rank", c)) + 1;
        }
        unkeyed_.left = static_cast<uint32_t>(unkeyed);
        nextUnkeyed_ = entries(at, unkeyed, limit, "an index", unkeyed_);
        for (const uint32_t key : keyed) {
            cursors_[key].valueAt = static_cast<uint32_t>(at);
            values(at, cursors_[key].left);
        }
        unkeyed_.valueAt = static_cast<uint32_t>(at);
        values(at, unkeyed);
        if (at != size_)
            throw PatchError("the patch's difference lists have data after their values");
        activeKeys_ = keyed.size();
    }

    std::unique_ptr<unsigned char[]> bytes_; // the decoded lists
    size_t size_ = 0;
    uint8_t triggerIndex_[256]; // a trigger byte's index, or kNotTrigger
    size_t triggerCount_ = 0;
    // The trigger bytes as two tables of 16 rows (the low half-byte) of 8 columns (the high
    // half-byte, 0-7 and 8-15), for addKeyedSixteenAtATime.
    alignas(16) unsigned char triggerRows_[2][16] = {};
    std::vector<uint32_t> countdown_;   // by key: keyed difference bytes until the next listed
    std::unique_ptr<Cursor[]> cursors_; // by key, set for listed keys only
    size_t activeKeys_ = 0;             // listed keys with entries left
#if defined(__x86_64__)
    bool shuffles_ = processorShuffles();
#endif
    Cursor unkeyed_;
    uint64_t nextUnkeyed_ = 0; // the difference index of the next unkeyed entry
    uint64_t index_ = 0;       // difference bytes so far
};

} // namespace

std::string ApplyBsdiff2Patch(const std::filesystem::path& base, const std::filesystem::path& patch,
                              const std::filesystem::path& result, int64_t resultSize) {
    const BaseFile old(base);
    const int64_t oldSize = old.size();
    // The old bytes of the current piece, after the two before it (the lists' keys need them;
    // 0 before the file's start).
    const auto pieceBytes =
        std::make_unique_for_overwrite<unsigned char[]>(RebuiltFile::kBufferBytes + 2);
    unsigned char* const from = pieceBytes.get() + 2;
    platform::UniqueFd fd(::open(patch.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        failPatchWithErrno("cannot open " + patch.string());
    RebuiltFile out(result); // first, so that no earlier result stays when the patch is refused
    const Bsdiff2Header header = readBsdiff2Header(fd.get(), patch.string(), resultSize);
    int64_t offset = kBsdiff2HeaderBytes;
    ZstdFrameReader controlFrame(fd.get(), offset, header.streams.controlBytes, "control",
                                 kBsdiffMaxWindowLog);
    StepReader control(controlFrame);
    offset += header.streams.controlBytes;
    std::unique_ptr<ZstdFrameReader> plain;
    std::unique_ptr<DifferenceLists> lists;
    if (header.encoding == DifferenceEncoding::Plain)
        plain = std::make_unique<ZstdFrameReader>(fd.get(), offset, header.streams.differenceBytes,
                                                  "difference", kBsdiffMaxWindowLog);
    else
        lists = std::make_unique<DifferenceLists>(fd.get(), offset, header.streams.differenceBytes,
                                                  resultSize);
    offset += header.streams.differenceBytes;
    ZstdFrameReader extra(fd.get(), offset, header.streams.extraBytes, "extra",
                          kBsdiffMaxWindowLog);

    const auto nextStep = [&control](int64_t& add, int64_t& copy, int64_t& seek) {
        return control.next(add, copy, seek);
    };
    const auto addPiece = [&](int64_t oldPos, char* target, size_t size) {
        const int64_t before = std::min<int64_t>(oldPos, 2);
        std::memset(pieceBytes.get(), 0, 2);
        old.read(oldPos - before, from - before, size + static_cast<size_t>(before));
        if (plain) {
            plain->read(target, size);
            addOldBytes(target, from, size);
        } else {
            std::memcpy(target, from, size);
            lists->addTo(from, reinterpret_cast<unsigned char*>(target), size);
        }
    };
    runPatchSteps(nextStep, addPiece, extra, out, oldSize, resultSize);
    control.expectEnd();
    if (plain)
        plain->expectEnd();
    else
        lists->expectEnd();
    extra.expectEnd();
    return out.finish();
}

} // namespace kelvane
