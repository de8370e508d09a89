// kelvane_make_patch OLD NEW PATCH: writes the bsdiff patch (bsdiff_patch.h) that rebuilds NEW
// from OLD. scripts/publish-release calls it for each changed file and keeps it when it is
// smaller than zstd's patch.
#include "platform/files/files.h"
#include "updater/bsdiff_maker.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kelvane_make_patch OLD NEW PATCH\n");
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
        const std::string patch = kelvane::MakeBsdiffPatch(old, updated);
        if (platform::FileStatus written = platform::writeFileAtomically(argv[3], patch);
            !written) {
            std::fprintf(stderr, "kelvane_make_patch: %s\n", written.reason().c_str());
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kelvane_make_patch: %s\n", error.what());
        return 1;
    }
    return 0;
}
