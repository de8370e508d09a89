// kelvane_apply_patch METHOD BASE PATCH RESULT SIZE: the updater's patch apply (ApplyPatch,
// METHOD zstd, bsdiff or bsdiff2) as a program of its own, so that its time and peak memory compare
// with bspatch's, process for process. Like the updater, it hashes what it writes; it links
// the delta library alone, as the updater's work is the apply, not the start of a program.
#include "updater/delta_patch.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: kelvane_apply_patch zstd|bsdiff|bsdiff2 BASE PATCH RESULT SIZE\n");
        return 2;
    }
    const std::optional<kelvane::PatchMethod> method = kelvane::PatchMethodNamed(argv[1]);
    if (!method) {
        std::fprintf(stderr, "kelvane_apply_patch: unknown method %s\n", argv[1]);
        return 2;
    }
    try {
        kelvane::ApplyPatch(*method, argv[2], argv[3], argv[4], std::stoll(argv[5]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane_apply_patch: %s\n", error.what());
        return 1;
    }
    return 0;
}
