// kelvane_apply_patch BASE PATCH RESULT SIZE: the updater's patch apply (ApplyZstdPatch) as a
// program of its own, so that its time and peak memory compare with bspatch's, process for
// process.
#include "updater/delta_patch.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: kelvane_apply_patch BASE PATCH RESULT SIZE\n");
        return 2;
    }
    try {
        kelvane::ApplyZstdPatch(argv[1], argv[2], argv[3], std::stoll(argv[4]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane_apply_patch: %s\n", error.what());
        return 1;
    }
    return 0;
}
