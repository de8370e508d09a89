// Inputs for the tests of delta patches: code-like files whose addresses shift between
// releases, and bsdiff patches written by hand with any steps.
#pragma once

#include "updater/bsdiff_patch.h"

#include <cstdint>
#include <string>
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

} // namespace kelvanetest
