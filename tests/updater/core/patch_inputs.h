// Inputs for the tests of delta patches: code-like files whose addresses shift between
// releases, and bsdiff and bsdiff2 patches written by hand with any steps and lists.
#pragma once

#include "updater/bsdiff2_patch.h"
#include "updater/bsdiff_patch.h"

#include <cstdint>
#include <string>
#include <vector>
#include <zstd.h>

namespace kelvanetest {

// Code-like bytes: runs of instruction bytes, each followed by a 32-bit address; all the
// addresses grow by `shift` when code is inserted before them, as a rebuild with a small
// change gives.
inline std::string codeLike(size_t instructions, uint32_t shift, unsigned seed) {
    std::string code;
    uint32_t state = seed;
    const auto next = [&state] { return state = state * 1103515245u + 12345u; };
    for (size_t i = 0; i < instructions; ++i) {
        for (uint32_t n = 3 + (next() >> 16) % 12; n > 0; --n)
            code += static_cast<char>(next() >> 24);
        const uint32_t address = 0x401000u + (next() >> 12) % 0x10000u + shift;
        for (int b = 0; b < 4; ++b)
            code += static_cast<char>((address >> (8 * b)) & 0xff);
    }
    return code;
}

// A patch rewritten by hand: the header, then three frames holding the given streams.
inline std::string handMadeBsdiffPatch(uint64_t size, const std::string& control,
                                       const std::string& difference, const std::string& extra) {
    const auto frame = [](const std::string& bytes) {
        std::string out(ZSTD_compressBound(bytes.size()), '\0');
        out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3));
        return out;
    };
    const auto le64 = [](uint64_t value) {
        std::string out;
        for (int i = 0; i < 8; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xff);
        return out;
    };
    const std::string c = frame(control);
    const std::string d = frame(difference);
    return std::string(kelvane::kBsdiffMagic) + le64(size) + le64(c.size()) + le64(d.size()) + c +
           d + frame(extra);
}

inline std::string bsdiffStep(int64_t add, int64_t copy, int64_t seek) {
    std::string out;
    for (const int64_t value : {add, copy, seek})
        for (int i = 0; i < 8; ++i)
            out += static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff);
    return out;
}

// One zstd frame of `bytes`; without the content size in its header when `statesSize` is false.
// With `windowLog`, the frame is made as a stream of unknown size, so that its header asks for
// a window of 2^windowLog bytes whatever its size.
inline std::string zstdFrame(const std::string& bytes, bool statesSize = true, int windowLog = 0) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, statesSize ? 1 : 0);
    std::string out(ZSTD_compressBound(bytes.size()) + 64, '\0');
    if (windowLog == 0) {
        out.resize(ZSTD_compress2(context, out.data(), out.size(), bytes.data(), bytes.size()));
    } else {
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
        ZSTD_outBuffer to{out.data(), out.size(), 0};
        ZSTD_inBuffer from{bytes.data(), bytes.size(), 0};
        ZSTD_compressStream2(context, &to, &from, ZSTD_e_continue);
        while (ZSTD_compressStream2(context, &to, &from, ZSTD_e_end) != 0) {
        }
        out.resize(to.pos);
    }
    ZSTD_freeCCtx(context);
    return out;
}

// An unsigned LEB128 number, as the bsdiff2 streams write them.
inline std::string varint(uint64_t value) {
    std::string out;
    for (; value >= 0x80; value >>= 7)
        out += static_cast<char>((value & 0x7f) | 0x80);
    return out + static_cast<char>(value);
}

// One step of the bsdiff2 control stream.
inline std::string bsdiff2Step(uint64_t add, uint64_t copy, int64_t seek) {
    return varint(add) + varint(copy) +
           varint((static_cast<uint64_t>(seek) << 1) ^ static_cast<uint64_t>(seek >> 63));
}

// A bsdiff2 patch written by hand from its three frames (or any bytes in their place).
inline std::string bsdiff2PatchOfFrames(uint64_t size, const std::string& controlFrame,
                                        unsigned char encoding, const std::string& differenceFrame,
                                        const std::string& extraFrame) {
    const auto le64 = [](uint64_t value) {
        std::string out;
        for (int i = 0; i < 8; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xff);
        return out;
    };
    return std::string(kelvane::kBsdiff2Magic) + le64(size) + le64(controlFrame.size()) +
           le64(differenceFrame.size()) + static_cast<char>(encoding) + controlFrame +
           differenceFrame + extraFrame;
}

// A bsdiff2 patch written by hand: the header with `encoding`, then three frames holding the
// given streams (the difference stream as it is decoded: plain bytes or lists).
inline std::string handMadeBsdiff2Patch(uint64_t size, const std::string& control,
                                        unsigned char encoding, const std::string& difference,
                                        const std::string& extra) {
    return bsdiff2PatchOfFrames(size, zstdFrame(control), encoding, zstdFrame(difference),
                                zstdFrame(extra));
}

// The listed differences of one key of hand-made lists: its ranks (increasing) and values.
struct ListedKey {
    uint32_t key;
    std::vector<uint64_t> ranks;
    std::string values;
};

// Difference lists (bsdiff2_patch.h) written by hand: the trigger bytes, the keyed differences
// by key (increasing), the unkeyed ones by their index (increasing).
inline std::string handMadeLists(const std::string& triggers, const std::vector<ListedKey>& keys,
                                 const std::vector<uint64_t>& unkeyed,
                                 const std::string& unkeyedValues) {
    const auto gaps = [](const std::vector<uint64_t>& entries) {
        std::string out;
        for (size_t j = 0; j < entries.size(); ++j)
            out += varint(j == 0 ? entries[j] : entries[j] - entries[j - 1] - 1);
        return out;
    };
    std::string out = varint(triggers.size()) + triggers + varint(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        out += varint(i == 0 ? keys[i].key : keys[i].key - keys[i - 1].key - 1) +
               varint(keys[i].ranks.size() - 1);
    out += varint(unkeyed.size());
    for (const ListedKey& key : keys)
        out += gaps(key.ranks);
    out += gaps(unkeyed);
    for (const ListedKey& key : keys)
        out += key.values;
    return out + unkeyedValues;
}

} // namespace kelvanetest
