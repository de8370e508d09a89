// The publisher's side of the bsdiff methods (bsdiff_patch.h, bsdiff2_patch.h): the patch that
// rebuilds one file from another. Used by the program kelvane_make_patch, which
// scripts/publish-release calls for each changed file.
#pragma once

#include "updater/bsdiff2_patch.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvane {

class PatchMakerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The patch that ApplyBsdiffPatch turns from `old` into `updated`. A suffix array of `old`
// finds, for each position of the new file, the longest match in the old one; matches are
// then stretched over bytes that differ little (bsdiff's approximate matching). Memory: both
// files, four bytes an old byte for the suffix array and the streams. Raises
// PatchMakerError (files of 2 GiB or more, no memory for the compressor).
std::string MakeBsdiffPatch(std::string_view old, std::string_view updated);

// The bsdiff2 patch (ApplyBsdiff2Patch) of the same steps: its difference stream in
// `encoding`, or by default in the smallest of the encodings (context lists only where at most
// a quarter of the differences are not zero). Raises PatchMakerError as MakeBsdiffPatch does,
// and when the lists of the `encoding` asked for would be larger than the applier takes.
std::string MakeBsdiff2Patch(std::string_view old, std::string_view updated,
                             std::optional<DifferenceEncoding> encoding = std::nullopt);

// A patch and the file list's name of its method ("bsdiff", "bsdiff2").
struct MadePatch {
    std::string method;
    std::string bytes;
};

// The smaller of the bsdiff and the bsdiff2 patch, from one scan (bsdiff2 when they are the
// same size).
MadePatch MakeSmallestBsdiffPatch(std::string_view old, std::string_view updated);

} // namespace kelvane
