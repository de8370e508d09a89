// The bsdiff method on its own: patches made by MakeBsdiffPatch rebuild the new file exactly,
// for a table of old/new pairs, and the applier refuses patches whose steps leave the old
// file, the listed size or their streams, with a reason.
#include "tests/support/temp_folder.h"
#include "tests/updater/core/patch_inputs.h"
#include "updater/bsdiff_maker.h"
#include "updater/bsdiff_patch.h"
#include "updater/delta_patch.h"
#include "updater/file_digest.h"

#include <gtest/gtest.h>
#include <zstd.h>

namespace {

namespace fs = std::filesystem;
using kelvanetest::bsdiffStep;
using kelvanetest::codeLike;
using kelvanetest::handMadeBsdiffPatch;
using testsupport::randomBytes;
using testsupport::TempFolder;

// What zstd makes of the same change with the old file as its prefix.
size_t zstdPrefixPatchSize(const std::string& old, const std::string& updated) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
    ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_refPrefix(context, old.data(), old.size());
    std::string out(ZSTD_compressBound(updated.size()), '\0');
    const size_t size =
        ZSTD_compress2(context, out.data(), out.size(), updated.data(), updated.size());
    ZSTD_freeCCtx(context);
    return size;
}

std::string sha256Of(const std::string& bytes) {
    kelvane::Sha256Stream hash;
    hash.add(bytes);
    return hash.hexDigest();
}

class BsdiffPatch : public ::testing::Test {
protected:
    // Applies `patch` to `old` and returns what it gives, with the hash the apply reported
    // checked against the bytes.
    std::string apply(const std::string& old, const std::string& patch, int64_t size) {
        const fs::path base = folder_.write("old", old);
        const fs::path patchFile = folder_.write("patch", patch);
        const std::string sha256 = kelvane::ApplyPatch(kelvane::PatchMethod::Bsdiff, base,
                                                       patchFile, folder_.path() / "new", size);
        const std::string rebuilt = folder_.read("new");
        EXPECT_EQ(sha256, sha256Of(rebuilt));
        return rebuilt;
    }

    // The reason the apply gives for refusing `patch`; the result file is then gone.
    std::string refusal(const std::string& old, const std::string& patch, int64_t size) {
        try {
            apply(old, patch, size);
        } catch (const kelvane::PatchError& error) {
            EXPECT_FALSE(fs::exists(folder_.path() / "new"));
            return error.what();
        }
        return "(applied)";
    }

    TempFolder folder_;
};

TEST_F(BsdiffPatch, RebuildsTheNewFileExactly) {
    const std::string code = codeLike(5000, 0, 1);
    const std::string data = randomBytes(50000, 2);
    struct Case {
        const char* what;
        std::string old;
        std::string updated;
    } cases[] = {
        {"both empty", "", ""},
        {"empty old", "", data},
        {"empty new", data, ""},
        {"identical", data, data},
        {"one byte each", "a", "b"},
        {"insertion at the start", data, "inserted" + data},
        {"insertion at the end", data, data + "appended"},
        {"a block removed", data, data.substr(0, 10000) + data.substr(14096)},
        {"blocks moved", data, data.substr(25000) + data.substr(0, 25000)},
        {"shifted code", code, "\x90\x90\x90\x90" + codeLike(5000, 4, 1)},
        {"unrelated", data, randomBytes(30000, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string patch = kelvane::MakeBsdiffPatch(c.old, c.updated);
        EXPECT_EQ(apply(c.old, patch, static_cast<int64_t>(c.updated.size())), c.updated);
    }
}

// Code whose addresses all shifted is where this method earns its place: its patch is a
// fraction of zstd's, which can only store the changed addresses.
TEST_F(BsdiffPatch, ShiftedCodeGivesAFarSmallerPatchThanZstd) {
    const std::string old = codeLike(50000, 0, 5);
    const std::string updated = "\x90\x90" + codeLike(50000, 2, 5);
    const std::string patch = kelvane::MakeBsdiffPatch(old, updated);
    const size_t zstd = zstdPrefixPatchSize(old, updated);
    EXPECT_LT(patch.size() * 2, zstd) << patch.size() << " against zstd's " << zstd;
    EXPECT_EQ(apply(old, patch, static_cast<int64_t>(updated.size())), updated);
}

TEST_F(BsdiffPatch, RefusesPatchesOutOfRangeWithAReason) {
    const std::string old(100, 'o');
    const std::string good = handMadeBsdiffPatch(110, bsdiffStep(100, 10, 0),
                                                 std::string(100, '\0'), std::string(10, 'x'));
    ASSERT_EQ(apply(old, good, 110), old + std::string(10, 'x')) << "the fixture itself";
    const std::string made = kelvane::MakeBsdiffPatch(old, old + "tail");
    struct Case {
        const char* what;
        std::string patch;
        int64_t size;
        const char* reason;
    } cases[] = {
        {"empty", "", 110, "shorter than its header"},
        {"not this kind", std::string(40, 'z'), 110, "bsdiff patch mark"},
        {"another size", good, 111, "the patch gives 110 bytes; the list gives 111"},
        {"truncated", good.substr(0, good.size() - 5), 110, "the patch's extra stream"},
        {"made for another size", made, 105, "the patch gives 104 bytes; the list gives 105"},
        {"add past the old file",
         handMadeBsdiffPatch(110, bsdiffStep(101, 9, 0), std::string(101, '\0'),
                             std::string(9, 'x')),
         110, "reads past the end of the installed file"},
        {"seek before the start",
         handMadeBsdiffPatch(110, bsdiffStep(10, 0, -11) + bsdiffStep(90, 10, 0),
                             std::string(100, '\0'), std::string(10, 'x')),
         110, "moves outside the installed file"},
        {"seek past the end",
         handMadeBsdiffPatch(110, bsdiffStep(10, 0, 91) + bsdiffStep(90, 10, 0),
                             std::string(100, '\0'), std::string(10, 'x')),
         110, "moves outside the installed file"},
        {"negative length",
         handMadeBsdiffPatch(110, bsdiffStep(-1, 10, 0), "", std::string(10, 'x')), 110,
         "negative length"},
        {"more than the listed size",
         handMadeBsdiffPatch(110, bsdiffStep(100, 20, 0), std::string(100, '\0'),
                             std::string(20, 'x')),
         110, "more than the listed 110 bytes"},
        {"steps that give nothing",
         handMadeBsdiffPatch(110, bsdiffStep(100, 10, 0) + bsdiffStep(0, 0, 0),
                             std::string(100, '\0'), std::string(10, 'x')),
         110, "a step that gives nothing"},
        {"too few steps",
         handMadeBsdiffPatch(110, bsdiffStep(100, 0, 0), std::string(100, '\0'),
                             std::string(10, 'x')),
         110, "ends early, after 100 of 110 bytes"},
        {"a step cut short",
         handMadeBsdiffPatch(110, bsdiffStep(100, 10, 0).substr(0, 20), std::string(100, '\0'),
                             std::string(10, 'x')),
         110, "ends inside a step"},
        {"difference stream too short",
         handMadeBsdiffPatch(110, bsdiffStep(100, 10, 0), std::string(50, '\0'),
                             std::string(10, 'x')),
         110, "difference stream is shorter"},
        {"extra stream too long",
         handMadeBsdiffPatch(110, bsdiffStep(100, 10, 0), std::string(100, '\0'),
                             std::string(11, 'x')),
         110, "extra stream is longer"},
        {"data after the streams", good + "junk", 110, "data after its extra stream"},
        {"header gives streams beyond the patch",
         good.substr(0, 16) + std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + good.substr(24),
         110, "streams longer than the patch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string reason = refusal(old, c.patch, c.size);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

} // namespace
