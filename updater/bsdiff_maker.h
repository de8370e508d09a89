// The publisher's side of the bsdiff method (bsdiff_patch.h): the patch that rebuilds one
// file from another. Used by the program kelvane_make_patch, which scripts/publish-release
// calls for each changed file.
#pragma once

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

} // namespace kelvane
