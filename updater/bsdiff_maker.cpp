#include "updater/bsdiff_maker.h"

#include "updater/bsdiff_patch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <divsufsort.h>
#include <limits>
#include <memory>
#include <vector>
#include <zstd.h>

namespace kelvane {
namespace {

void appendLittleEndian64(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The length of the common start of a and b.
int64_t matchLength(std::string_view a, std::string_view b) {
    const size_t limit = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < limit && a[i] == b[i])
        ++i;
    return static_cast<int64_t>(i);
}

// The old file with its suffix array, for the longest match of any piece of the new file.
class SuffixIndex {
public:
    explicit SuffixIndex(std::string_view old) : old_(old), order_(old.size()) {
        if (old.empty())
            return;
        if (divsufsort(reinterpret_cast<const unsigned char*>(old.data()), order_.data(),
                       static_cast<saidx_t>(old.size())) != 0)
            throw PatchMakerError("cannot sort the old file's suffixes");
    }

    // The length of the longest match of a prefix of `wanted` in the old file; its position
    // goes to `position`.
    int64_t longestMatch(std::string_view wanted, int64_t& position) const {
        if (order_.empty()) {
            position = 0;
            return 0;
        }
        // Binary search for where `wanted` sorts; the best match is one of the two neighbours.
        size_t low = 0;
        size_t high = order_.size() - 1;
        while (high - low >= 2) {
            const size_t middle = low + (high - low) / 2;
            if (suffix(middle).compare(0, wanted.size(), wanted) < 0)
                low = middle;
            else
                high = middle;
        }
        const int64_t atLow = matchLength(suffix(low), wanted);
        const int64_t atHigh = matchLength(suffix(high), wanted);
        if (atLow > atHigh) {
            position = order_[low];
            return atLow;
        }
        position = order_[high];
        return atHigh;
    }

private:
    std::string_view suffix(size_t rank) const { return old_.substr(order_[rank]); }

    std::string_view old_;
    std::vector<saidx_t> order_;
};

// The three streams before compression.
struct Streams {
    std::string control;
    std::string difference;
    std::string extra;
    bool anyStep = false;

    // A step that gives nothing only moves the old position: it joins the previous step's
    // move (the applier refuses empty steps after the first).
    void addStep(int64_t add, int64_t copy, int64_t seek) {
        if (add == 0 && copy == 0 && anyStep) {
            const size_t at = control.size() - 8;
            uint64_t previous = 0;
            for (int i = 7; i >= 0; --i)
                previous = (previous << 8) | static_cast<unsigned char>(control[at + i]);
            control.resize(at);
            appendLittleEndian64(control, previous + static_cast<uint64_t>(seek));
            return;
        }
        appendLittleEndian64(control, static_cast<uint64_t>(add));
        appendLittleEndian64(control, static_cast<uint64_t>(copy));
        appendLittleEndian64(control, static_cast<uint64_t>(seek));
        anyStep = true;
    }
};

// bsdiff's scan: matches found through the index, stretched forwards and backwards over
// bytes that mostly agree, their overlap split where it scores best.
Streams diff(std::string_view old, std::string_view updated) {
    const SuffixIndex index(old);
    const auto oldSize = static_cast<int64_t>(old.size());
    const auto newSize = static_cast<int64_t>(updated.size());
    const auto oldAt = [&](int64_t i) { return old[static_cast<size_t>(i)]; };
    const auto newAt = [&](int64_t i) { return updated[static_cast<size_t>(i)]; };
    Streams streams;
    int64_t scan = 0;
    int64_t length = 0;
    int64_t position = 0;
    int64_t lastScan = 0;
    int64_t lastPosition = 0;
    int64_t lastOffset = 0;
    while (scan < newSize) {
        int64_t oldScore = 0;
        scan += length;
        for (int64_t scored = scan; scan < newSize; ++scan) {
            length = index.longestMatch(updated.substr(static_cast<size_t>(scan)), position);
            for (; scored < scan + length; ++scored)
                if (scored + lastOffset < oldSize && oldAt(scored + lastOffset) == newAt(scored))
                    ++oldScore;
            if ((length == oldScore && length != 0) || length > oldScore + 8)
                break;
            if (scan + lastOffset < oldSize && oldAt(scan + lastOffset) == newAt(scan))
                --oldScore;
        }
        if (length == oldScore && scan != newSize)
            continue;
        // Forwards from the last match: as far as more than half the bytes agree.
        int64_t forward = 0;
        for (int64_t i = 0, agree = 0, best = 0;
             lastScan + i < scan && lastPosition + i < oldSize;) {
            if (oldAt(lastPosition + i) == newAt(lastScan + i))
                ++agree;
            ++i;
            if (agree * 2 - i > best * 2 - forward) {
                best = agree;
                forward = i;
            }
        }
        // Backwards from the new match, likewise.
        int64_t backward = 0;
        if (scan < newSize) {
            for (int64_t i = 1, agree = 0, best = 0; scan >= lastScan + i && position >= i; ++i) {
                if (oldAt(position - i) == newAt(scan - i))
                    ++agree;
                if (agree * 2 - i > best * 2 - backward) {
                    best = agree;
                    backward = i;
                }
            }
        }
        // Where the two stretches overlap, the split that keeps the most agreeing bytes.
        if (lastScan + forward > scan - backward) {
            const int64_t overlap = (lastScan + forward) - (scan - backward);
            int64_t score = 0;
            int64_t bestScore = 0;
            int64_t split = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                if (newAt(lastScan + forward - overlap + i) ==
                    oldAt(lastPosition + forward - overlap + i))
                    ++score;
                if (newAt(scan - backward + i) == oldAt(position - backward + i))
                    --score;
                if (score > bestScore) {
                    bestScore = score;
                    split = i + 1;
                }
            }
            forward += split - overlap;
            backward -= split;
        }
        for (int64_t i = 0; i < forward; ++i)
            streams.difference +=
                static_cast<char>(static_cast<unsigned char>(newAt(lastScan + i)) -
                                  static_cast<unsigned char>(oldAt(lastPosition + i)));
        const int64_t copied = (scan - backward) - (lastScan + forward);
        streams.extra.append(
            updated.substr(static_cast<size_t>(lastScan + forward), static_cast<size_t>(copied)));
        streams.addStep(forward, copied, (position - backward) - (lastPosition + forward));
        lastScan = scan - backward;
        lastPosition = position - backward;
        lastOffset = position - scan;
    }
    return streams;
}

struct CCtxFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// One zstd frame of `bytes`: the strongest level, long-distance matching, and a window the
// applier accepts.
std::string compressed(std::string_view bytes) {
    std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
    if (!context)
        throw PatchMakerError("no memory for the compressor");
    int windowLog = 10; // zstd's smallest
    while (windowLog < kBsdiffMaxWindowLog && (size_t{1} << windowLog) < bytes.size())
        ++windowLog;
    for (const auto& [parameter, value] :
         {std::pair{ZSTD_c_compressionLevel, ZSTD_maxCLevel()},
          std::pair{ZSTD_c_windowLog, windowLog}, std::pair{ZSTD_c_enableLongDistanceMatching, 1},
          std::pair{ZSTD_c_checksumFlag, 0}, std::pair{ZSTD_c_contentSizeFlag, 1}}) {
        if (ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), parameter, value)))
            throw PatchMakerError("the compressor refuses its settings");
    }
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const size_t size =
        ZSTD_compress2(context.get(), out.data(), out.size(), bytes.data(), bytes.size());
    if (ZSTD_isError(size))
        throw PatchMakerError(std::string("cannot compress: ") + ZSTD_getErrorName(size));
    out.resize(size);
    return out;
}

} // namespace

std::string MakeBsdiffPatch(std::string_view old, std::string_view updated) {
    constexpr auto kLimit = static_cast<size_t>(std::numeric_limits<saidx_t>::max());
    if (old.size() >= kLimit || updated.size() >= kLimit)
        throw PatchMakerError("files of 2 GiB or more are not patched");
    const Streams streams = diff(old, updated);
    const std::string control = compressed(streams.control);
    const std::string difference = compressed(streams.difference);
    const std::string extra = compressed(streams.extra);
    std::string patch(kBsdiffMagic);
    appendLittleEndian64(patch, updated.size());
    appendLittleEndian64(patch, control.size());
    appendLittleEndian64(patch, difference.size());
    return patch + control + difference + extra;
}

} // namespace kelvane
