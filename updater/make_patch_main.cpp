// kelvane_make_patch [--method bsdiff|bsdiff2|smallest] OLD NEW PATCH: writes the patch that
// rebuilds NEW from OLD, in the bsdiff method (bsdiff_patch.h; the default, as before there
// was a choice), the bsdiff2 method (bsdiff2_patch.h), or the smaller of the two; it prints the
// method it wrote (the file list's patch_method) on its standard output.
// scripts/publish-release calls it with --method smallest for each changed file and keeps the
// patch when it is smaller than zstd's.
#include "platform/files/files.h"
#include "updater/bsdiff_maker.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string method = "bsdiff";
    if (argc == 6 && std::strcmp(argv[1], "--method") == 0) {
        method = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc != 4 || (method != "bsdiff" && method != "bsdiff2" && method != "smallest")) {
        std::fprintf(
            stderr, "usage: kelvane_make_patch [--method bsdiff|bsdiff2|smallest] OLD NEW PATCH\n");
        return 2;
    }
    std::string old;
    std::string updated;
    for (const auto& [path, bytes] : {std::pair{argv[1], &old}, std::pair{argv[2], &updated}}) {
        if (const auto failure = platform::readWholeFile(path, *bytes)) {
            std::fprintf(stderr, "kelvane_make_patch: cannot read %s\n", path);
            return 1;
        }
    }
    try {
        kelvane::MadePatch made;
        if (method == "smallest")
            made = kelvane::MakeSmallestBsdiffPatch(old, updated);
        else if (method == "bsdiff2")
            made = {.method = method, .bytes = kelvane::MakeBsdiff2Patch(old, updated)};
        else
            made = {.method = method, .bytes = kelvane::MakeBsdiffPatch(old, updated)};
        if (platform::FileStatus written = platform::writeFileAtomically(argv[3], made.bytes);
            !written) {
            std::fprintf(stderr, "kelvane_make_patch: %s\n", written.reason().c_str());
            return 1;
        }
        std::printf("%s\n", made.method.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane_make_patch: %s\n", error.what());
        return 1;
    }
    return 0;
}
