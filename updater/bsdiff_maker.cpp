#include "updater/bsdiff_maker.h"

#include "updater/bsdiff2_patch.h"
#include "updater/bsdiff_patch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <divsufsort.h>
#include <limits>
#include <memory>
#include <optional>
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

// One step of the patch: add `add` difference bytes to the old file's, copy `copy` extra
// bytes, move the old position by `seek`.
struct Step {
    int64_t add = 0;
    int64_t copy = 0;
    int64_t seek = 0;
};

// The three streams before compression, and the steps of the control stream.
struct Streams {
    std::string control; // the bsdiff method's: three 64-bit integers a step
    std::string difference;
    std::string extra;
    std::vector<Step> steps;

    // A step that gives nothing only moves the old position: it joins the previous step's
    // move (the appliers refuse empty steps after the first).
    void addStep(int64_t add, int64_t copy, int64_t seek) {
        if (add == 0 && copy == 0 && !steps.empty()) {
            steps.back().seek += seek;
            control.resize(control.size() - 8);
            appendLittleEndian64(control, static_cast<uint64_t>(steps.back().seek));
            return;
        }
        appendLittleEndian64(control, static_cast<uint64_t>(add));
        appendLittleEndian64(control, static_cast<uint64_t>(copy));
        appendLittleEndian64(control, static_cast<uint64_t>(seek));
        steps.push_back(Step{add, copy, seek});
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

void appendVarint(std::string& out, uint64_t value) {
    for (; value >= 0x80; value >>= 7)
        out += static_cast<char>((value & 0x7f) | 0x80);
    out += static_cast<char>(value);
}

// The bsdiff2 control stream: three varints a step, the seek zigzag-coded.
std::string varintControl(const std::vector<Step>& steps) {
    std::string out;
    for (const Step& step : steps) {
        appendVarint(out, static_cast<uint64_t>(step.add));
        appendVarint(out, static_cast<uint64_t>(step.copy));
        appendVarint(out, (static_cast<uint64_t>(step.seek) << 1) ^
                              static_cast<uint64_t>(step.seek >> 63));
    }
    return out;
}

// Calls visit(i, position) for every difference byte i, in order, with its old position.
template <typename Visit> void forEachDifference(const Streams& streams, Visit&& visit) {
    size_t index = 0;
    int64_t position = 0;
    for (const Step& step : streams.steps) {
        for (int64_t i = 0; i < step.add; ++i)
            visit(index++, position + i);
        position += step.add + step.seek;
    }
}

// The old byte before `at`; 0 before the file's start.
unsigned char byteBefore(std::string_view old, int64_t at) {
    return at >= 1 ? static_cast<unsigned char>(old[static_cast<size_t>(at - 1)]) : 0;
}

// The trigger bytes worth keying, best first: those before at least one non-zero difference
// in 32 difference bytes, by how many non-zero differences follow them; at most
// kBsdiff2MaxTriggers.
std::vector<unsigned char> triggerCandidates(std::string_view old, const Streams& streams) {
    std::vector<uint64_t> all(256, 0);
    std::vector<uint64_t> nonZero(256, 0);
    forEachDifference(streams, [&](size_t i, int64_t position) {
        const unsigned char trigger = byteBefore(old, position);
        ++all[trigger];
        if (streams.difference[i] != 0)
            ++nonZero[trigger];
    });
    std::vector<unsigned char> candidates;
    for (int byte = 0; byte < 256; ++byte)
        if (nonZero[byte] > 0 && nonZero[byte] * 32 >= all[byte])
            candidates.push_back(static_cast<unsigned char>(byte));
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](unsigned char a, unsigned char b) { return nonZero[a] > nonZero[b]; });
    if (candidates.size() > kBsdiff2MaxTriggers)
        candidates.resize(kBsdiff2MaxTriggers);
    return candidates;
}

// The difference stream as lists (bsdiff2_patch.h) with these trigger bytes, or nothing when
// they would be larger than the applier takes.
std::optional<std::string> differenceLists(std::string_view old, const Streams& streams,
                                           std::vector<unsigned char> triggers, int64_t newSize) {
    std::sort(triggers.begin(), triggers.end());
    std::vector<int> triggerIndex(256, -1);
    for (size_t t = 0; t < triggers.size(); ++t)
        triggerIndex[triggers[t]] = static_cast<int>(t);
    struct Entry {
        uint64_t at; // rank or index
        unsigned char value;
    };
    const size_t keySpace = triggers.size() << 8;
    std::vector<uint64_t> seen(keySpace, 0);
    std::vector<std::vector<Entry>> keyed(keySpace);
    std::vector<Entry> unkeyed;
    forEachDifference(streams, [&](size_t i, int64_t position) {
        const auto value = static_cast<unsigned char>(streams.difference[i]);
        const int index = triggerIndex[byteBefore(old, position)];
        if (index >= 0) {
            const size_t key = (static_cast<size_t>(index) << 8) | byteBefore(old, position - 1);
            const uint64_t rank = seen[key]++;
            if (value != 0)
                keyed[key].push_back(Entry{rank, value});
        } else if (value != 0) {
            unkeyed.push_back(Entry{i, value});
        }
    });
    const auto appendGaps = [](std::string& out, const std::vector<Entry>& entries) {
        for (size_t j = 0; j < entries.size(); ++j)
            appendVarint(out, j == 0 ? entries[j].at : entries[j].at - entries[j - 1].at - 1);
    };
    std::string out;
    appendVarint(out, triggers.size());
    out.append(triggers.begin(), triggers.end());
    std::vector<size_t> keys;
    for (size_t key = 0; key < keySpace; ++key)
        if (!keyed[key].empty())
            keys.push_back(key);
    appendVarint(out, keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        appendVarint(out, i == 0 ? keys[i] : keys[i] - keys[i - 1] - 1);
        appendVarint(out, keyed[keys[i]].size() - 1);
    }
    appendVarint(out, unkeyed.size());
    for (const size_t key : keys)
        appendGaps(out, keyed[key]);
    appendGaps(out, unkeyed);
    for (const size_t key : keys)
        for (const Entry& entry : keyed[key])
            out += static_cast<char>(entry.value);
    for (const Entry& entry : unkeyed)
        out += static_cast<char>(entry.value);
    if (static_cast<int64_t>(out.size()) > newSize + kBsdiff2ListsSlack)
        return std::nullopt;
    return out;
}

std::string bsdiffPatch(const Streams& streams, int64_t newSize,
                        const std::string& compressedDifference,
                        const std::string& compressedExtra) {
    const std::string control = compressed(streams.control);
    std::string patch(kBsdiffMagic);
    appendLittleEndian64(patch, static_cast<uint64_t>(newSize));
    appendLittleEndian64(patch, control.size());
    appendLittleEndian64(patch, compressedDifference.size());
    return patch + control + compressedDifference + compressedExtra;
}

std::string bsdiff2Patch(std::string_view old, const Streams& streams, int64_t newSize,
                         const std::string& compressedPlainDifference,
                         const std::string& compressedExtra,
                         std::optional<DifferenceEncoding> encoding) {
    // The encoding asked for, else the smallest. Lists are tried only where few differences
    // are not zero (denser ones gain nothing by them), with the best 0, 4, 8 and 16 triggers.
    const auto nonZero = static_cast<size_t>(std::count_if(
        streams.difference.begin(), streams.difference.end(), [](char c) { return c != 0; }));
    DifferenceEncoding chosen = DifferenceEncoding::Plain;
    std::string difference = compressedPlainDifference;
    const bool tryLists = encoding ? *encoding == DifferenceEncoding::Lists
                                   : nonZero <= streams.difference.size() / 4;
    if (tryLists) {
        const std::vector<unsigned char> candidates = triggerCandidates(old, streams);
        for (size_t count = 0;;
             count = std::min(candidates.size(), std::max<size_t>(4, 2 * count))) {
            const std::optional<std::string> lists = differenceLists(
                old, streams,
                std::vector<unsigned char>(candidates.begin(),
                                           candidates.begin() + static_cast<ptrdiff_t>(count)),
                newSize);
            if (lists) {
                std::string packed = compressed(*lists);
                // Lists asked for: the first that fits, then the smallest.
                const bool firstAskedFor = encoding && chosen == DifferenceEncoding::Plain;
                if (firstAskedFor || packed.size() < difference.size()) {
                    difference = std::move(packed);
                    chosen = DifferenceEncoding::Lists;
                }
            }
            if (count == candidates.size())
                break;
        }
    }
    if (encoding && chosen != *encoding)
        throw PatchMakerError("the difference lists would be larger than the applier takes");
    const std::string control = compressed(varintControl(streams.steps));
    std::string patch(kBsdiff2Magic);
    appendLittleEndian64(patch, static_cast<uint64_t>(newSize));
    appendLittleEndian64(patch, control.size());
    appendLittleEndian64(patch, difference.size());
    patch += static_cast<char>(chosen);
    return patch + control + difference + compressedExtra;
}

Streams checkedDiff(std::string_view old, std::string_view updated) {
    constexpr auto kLimit = static_cast<size_t>(std::numeric_limits<saidx_t>::max());
    if (old.size() >= kLimit || updated.size() >= kLimit)
        throw PatchMakerError("files of 2 GiB or more are not patched");
    return diff(old, updated);
}

} // namespace

std::string MakeBsdiffPatch(std::string_view old, std::string_view updated) {
    const Streams streams = checkedDiff(old, updated);
    return bsdiffPatch(streams, static_cast<int64_t>(updated.size()),
                       compressed(streams.difference), compressed(streams.extra));
}

std::string MakeBsdiff2Patch(std::string_view old, std::string_view updated,
                             std::optional<DifferenceEncoding> encoding) {
    const Streams streams = checkedDiff(old, updated);
    return bsdiff2Patch(old, streams, static_cast<int64_t>(updated.size()),
                        compressed(streams.difference), compressed(streams.extra), encoding);
}

MadePatch MakeSmallestBsdiffPatch(std::string_view old, std::string_view updated) {
    const Streams streams = checkedDiff(old, updated);
    const auto size = static_cast<int64_t>(updated.size());
    const std::string difference = compressed(streams.difference);
    const std::string extra = compressed(streams.extra);
    MadePatch first{.method = "bsdiff", .bytes = bsdiffPatch(streams, size, difference, extra)};
    MadePatch second{.method = "bsdiff2",
                     .bytes = bsdiff2Patch(old, streams, size, difference, extra, std::nullopt)};
    return second.bytes.size() <= first.bytes.size() ? second : first;
}

} // namespace kelvane
