// The bsdiff and bsdiff2 methods on their own: patches made by MakeBsdiffPatch and
// MakeBsdiff2Patch (each difference encoding) rebuild the new file exactly, for a table of
// old/new pairs, and the appliers refuse patches whose steps leave the old file, the listed
// size or their streams, and bsdiff2 lists out of range, with a reason.
#include "tests/support/temp_folder.h"
#include "tests/updater/core/patch_inputs.h"
#include "updater/bsdiff_maker.h"
#include "updater/bsdiff_patch.h"
#include "updater/delta_patch.h"
#include "updater/file_digest.h"

#include <gtest/gtest.h>
#include <optional>
#include <zstd.h>

namespace {

namespace fs = std::filesystem;
using kelvane::DifferenceEncoding;
using kelvane::PatchMethod;
using kelvanetest::bsdiff2PatchOfFrames;
using kelvanetest::bsdiff2Step;
using kelvanetest::bsdiffStep;
using kelvanetest::codeLike;
using kelvanetest::handMadeBsdiff2Patch;
using kelvanetest::handMadeBsdiffPatch;
using kelvanetest::handMadeLists;
using kelvanetest::ListedKey;
using kelvanetest::zstdFrame;
using testsupport::randomBytes;
using testsupport::TempFolder;

// What zstd makes of the same change with the old file as its prefix.
size_t zstdPrefixPatchSize(const std::string& old, const std::string& updated) {
    // Settings stay with a zstd context until it is freed, but a prefix holds for the next frame
    // only, so the order is settings, prefix, then a single compression. The result counts that
    // frame alone, not the old file a reader would also need, which puts it on the same footing as
    // a patch's size.
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 19);
    // Long distance matching also widens zstd's default window, so repeats far back in a large old
    // file stay within reach. Without it the comparison could flatter the bsdiff patch.
    ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    // zstd keeps a reference to the prefix and makes no copy, so old has to stay alive and
    // unchanged until ZSTD_compress2 returns.
    ZSTD_CCtx_refPrefix(context, old.data(), old.size());
    // ZSTD_compressBound is the worst case for a single pass, so the output has room even if
    // updated does not compress at all.
    std::string out(ZSTD_compressBound(updated.size()), '\0');
    const size_t size =
        ZSTD_compress2(context, out.data(), out.size(), updated.data(), updated.size());
    ZSTD_freeCCtx(context);
    return size;
}

// Hashes bytes already in memory and gives the hex form that ApplyPatch returns, so that apply can
// compare the two strings directly.
std::string sha256Of(const std::string& bytes) {
    kelvane::Sha256Stream hash;
    hash.add(bytes);
    return hash.hexDigest();
}

// gtest builds a new fixture object for each test, so tests share no folder. Within one test,
// though, each apply reuses the names "old", "patch" and "new", and the rows of a table run one
// after another over the same three paths.
class BsdiffPatch : public ::testing::Test {
protected:
    // Applies `patch` (of `method`) to `old` and returns what it gives, with the hash the
    // apply reported checked against the bytes.
    std::string apply(const std::string& old, const std::string& patch, int64_t size,
                      PatchMethod method = PatchMethod::Bsdiff) {
        const fs::path base = folder_.write("old", old);
        const fs::path patchFile = folder_.write("patch", patch);
        // size is the length the caller's list promises, not one taken from the patch. Passing it
        // separately lets the refusal tables give a patch that is sound in itself together with a
        // size it does not produce.
        const std::string sha256 =
            kelvane::ApplyPatch(method, base, patchFile, folder_.path() / "new", size);
        const std::string rebuilt = folder_.read("new");
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only return from a void
        // function and this one returns the rebuilt bytes.
        EXPECT_EQ(sha256, sha256Of(rebuilt));
        return rebuilt;
    }

    // The reason the apply gives for refusing `patch`; the result file is then gone.
    std::string refusal(const std::string& old, const std::string& patch, int64_t size,
                        PatchMethod method = PatchMethod::Bsdiff) {
        // Only PatchError counts as a refusal. An exception of another type passes through here
        // and fails the test, so a stray library error cannot be taken for a reason.
        try {
            apply(old, patch, size, method);
        } catch (const kelvane::PatchError& error) {
            // The refusal tests apply a good patch under this same name before their tables start,
            // so the check asks for more than writing no new result: a "new" from an earlier apply
            // must not remain either.
            EXPECT_FALSE(fs::exists(folder_.path() / "new"));
            return error.what();
        }
        // Reached when the patch was accepted. The text contains none of the reasons in the
        // tables, so the caller's search fails and the failure message shows what happened.
        return "(applied)";
    }

    TempFolder folder_;
};

TEST_F(BsdiffPatch, RebuildsTheNewFileExactly) {
    const std::string code = codeLike(5000, 0, 1);
    const std::string data = randomBytes(50000, 2);
    std::string firstBytesChanged = code;
    // Adds 1, 2, 3 and 4 to the first four bytes. None of these is 0 modulo 256, so each of the
    // four bytes really changes, even where the sum wraps.
    for (size_t i = 0; i < 4; ++i)
        firstBytesChanged[i] = static_cast<char>(firstBytesChanged[i] + 1 + static_cast<char>(i));
    // The pairs cover empty files on either side and content that changes its offset. "a block
    // removed" cuts the 4096 bytes from 10000 to 14096, and "blocks moved" swaps two halves of
    // 25000 bytes, so neither half stays where it was. The strings are owned by the rows because
    // most are built on the spot.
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
        {"code whose first bytes changed", code, firstBytesChanged},
        {"code with a few addresses changed", code, codeLike(5000, 0, 1).replace(3000, 4, "ABCD")},
        {"unrelated", data, randomBytes(30000, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto size = static_cast<int64_t>(c.updated.size());
        EXPECT_EQ(apply(c.old, kelvane::MakeBsdiffPatch(c.old, c.updated), size), c.updated);
        // An empty optional leaves the choice of encoding to the maker; the other two entries
        // force one. Forcing matters because a pair for which one encoding is always smaller would
        // otherwise never exercise the other.
        for (const auto& [encoding, name] :
             {std::pair{std::optional<DifferenceEncoding>(), "bsdiff2, the smallest"},
              std::pair{std::optional(DifferenceEncoding::Plain), "bsdiff2, plain"},
              std::pair{std::optional(DifferenceEncoding::Lists), "bsdiff2, lists"}}) {
            SCOPED_TRACE(name);
            const std::string patch = kelvane::MakeBsdiff2Patch(c.old, c.updated, encoding);
            if (encoding) {
                // Byte 32 of a bsdiff2 patch names its difference encoding. The check shows that
                // the maker obeyed the request and did not fall back to the other encoding; with
                // an empty optional either one is right, so it is skipped.
                EXPECT_EQ(static_cast<DifferenceEncoding>(patch[32]), *encoding);
            }
            EXPECT_EQ(apply(c.old, patch, size, PatchMethod::Bsdiff2), c.updated);
        }
        const kelvane::MadePatch smallest = kelvane::MakeSmallestBsdiffPatch(c.old, c.updated);
        // The method is looked up from the name the maker returned, so the name and the bytes have
        // to belong together: a bsdiff2 patch labelled as bsdiff would be refused here for its
        // mark.
        EXPECT_EQ(apply(c.old, smallest.bytes, size, *kelvane::PatchMethodNamed(smallest.method)),
                  c.updated);
    }
}

// Code whose addresses all shifted is where this method earns its place: its patch is a
// fraction of zstd's, which can only store the changed addresses.
TEST_F(BsdiffPatch, ShiftedCodeGivesAFarSmallerPatchThanZstd) {
    // Both calls pass the same last argument, and the second argument of the new one, 2, equals
    // the number of 0x90 bytes put in front.
    const std::string old = codeLike(50000, 0, 5);
    const std::string updated = "\x90\x90" + codeLike(50000, 2, 5);
    const std::string patch = kelvane::MakeBsdiffPatch(old, updated);
    const size_t zstd = zstdPrefixPatchSize(old, updated);
    // Asks for less than half of zstd's size: against 1000 bytes from zstd, 499 would pass and 500
    // would not.
    EXPECT_LT(patch.size() * 2, zstd) << patch.size() << " against zstd's " << zstd;
    EXPECT_EQ(apply(old, patch, static_cast<int64_t>(updated.size())), updated);
    const std::string patch2 = kelvane::MakeBsdiff2Patch(old, updated);
    // No encoding is given, so this holds the maker's own choice to being no larger than the
    // bsdiff patch of the same pair.
    EXPECT_LE(patch2.size(), patch.size());
    EXPECT_EQ(apply(old, patch2, static_cast<int64_t>(updated.size()), PatchMethod::Bsdiff2),
              updated);
}

// Machine code rebuilt after a small change: the displacements after a call (e8) or an
// address load (its ModRM byte) moved by the same amount. The bsdiff2 lists key them by those
// bytes and keep them in far fewer bytes than the bsdiff method's plain differences.
TEST_F(BsdiffPatch, Bsdiff2ListsPackMovedDisplacements) {
    std::string old;
    std::string updated;
    uint32_t state = 11;
    // A linear congruential generator modulo 2^32: unsigned overflow wraps by definition, so the
    // bytes are the same on each platform. The callers shift the result right before using it,
    // because the low bits of such a generator repeat after very short periods.
    const auto next = [&state] { return state = state * 1103515245u + 12345u; };
    for (int i = 0; i < 20000; ++i) {
        // Gives 2 to 10 filler bytes, drawn once when the loop starts. From state 11 the first
        // call yields 3548745448; shifted right by 16 that is 54149, whose remainder by 9 is 5, so
        // the first run has 7 bytes.
        for (uint32_t n = 2 + (next() >> 16) % 9; n > 0; --n) {
            // Filler stays within 0x40 to 0x7f, so it never contains e8 or 05, the bytes that
            // stand right before a displacement.
            const auto byte = static_cast<char>(0x40 + (next() >> 24) % 0x40);
            old += byte;
            // The same filler goes into both files, and the opcodes and displacements have equal
            // lengths too, so each offset means the same place in both. The files differ only
            // inside displacements.
            updated += byte;
        }
        const bool call = (next() >> 20) % 2 == 0;
        const std::string opcode = call ? "\xe8" : "\x48\x8d\x05";
        const uint32_t target = (next() >> 8) % 0x100000;
        // About three in four targets move by 0x30. The addition can carry: 0x123d0 becomes
        // 0x12400, which gives byte differences of 0x30, 0x01, 0 and 0 from the low byte up. The
        // largest result, 0x10002f, stays far below 32 bits.
        const uint32_t moved = target + ((next() >> 28) % 4 == 0 ? 0 : 0x30);
        for (const auto& [bytes, value] : {std::pair{&old, target}, std::pair{&updated, moved}}) {
            *bytes += opcode;
            // Writes the value low byte first, as x86 stores displacements: 0x12345 becomes 45 23
            // 01 00.
            for (int b = 0; b < 4; ++b)
                *bytes += static_cast<char>((value >> (8 * b)) & 0xff);
        }
    }
    const std::string bsdiff = kelvane::MakeBsdiffPatch(old, updated);
    const std::string plain = kelvane::MakeBsdiff2Patch(old, updated, DifferenceEncoding::Plain);
    const std::string lists = kelvane::MakeBsdiff2Patch(old, updated, DifferenceEncoding::Lists);
    // The lists must take less than two thirds of the plain encoding: with 900 bytes plain, 599
    // passes and 600 does not. Both patches use the bsdiff2 method, so the comparison measures the
    // encoding and not the rest of the format.
    EXPECT_LT(lists.size() * 3, plain.size() * 2) << lists.size() << " against " << plain.size();
    EXPECT_LE(plain.size(), bsdiff.size());
    // Follows from the two checks above: lists smaller than plain, and plain no larger than
    // bsdiff, leave a bsdiff2 patch as the smallest.
    EXPECT_EQ(kelvane::MakeSmallestBsdiffPatch(old, updated).method, "bsdiff2");
    EXPECT_EQ(apply(old, lists, static_cast<int64_t>(updated.size()), PatchMethod::Bsdiff2),
              updated);
}

TEST_F(BsdiffPatch, RefusesPatchesOutOfRangeWithAReason) {
    const std::string old(100, 'o');
    // One step: add 100 difference bytes to 100 old bytes, copy 10 bytes from the extra stream,
    // then move the old position by 0. That makes the listed 110 bytes.
    const std::string good = handMadeBsdiffPatch(110, bsdiffStep(100, 10, 0),
                                                 std::string(100, '\0'), std::string(10, 'x'));
    // Fatal on purpose: the rows below are variations of this patch, and their refusals would
    // prove nothing if the unchanged one were refused as well.
    ASSERT_EQ(apply(old, good, 110), old + std::string(10, 'x')) << "the fixture itself";
    const std::string made = kelvane::MakeBsdiffPatch(old, old + "tail");
    // Each row breaks one rule and keeps the other totals right where it can, so that the intended
    // check answers. "add past the old file" still gives 101 + 9 = 110 bytes, and the two seek
    // rows end at 10 - 11 = -1 and 10 + 91 = 101 in a file of 100. The header row writes the
    // largest signed 64-bit number, low byte first, as a stream length, which would overflow a
    // careless sum.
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
        // Looks for a part of the message only, so the wording around it can change without
        // touching the table.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// The bsdiff2 method checks its steps as the bsdiff method does, and its lists whole before
// the first step: every trigger, key, count, rank, index and value, the lists' size and where
// they end; a listed difference the steps never reach, or an unkeyed one at a keyed position,
// is refused too.
TEST_F(BsdiffPatch, Bsdiff2RefusesPatchesOutOfRangeWithAReason) {
    const std::string old(100, 'o');
    const auto plain = static_cast<unsigned char>(DifferenceEncoding::Plain);
    const auto lists = static_cast<unsigned char>(DifferenceEncoding::Lists);
    const std::string steps = bsdiff2Step(100, 10, 0);
    const std::string tail(10, 'x');
    // Position 0 has no byte before it (0 counts, no trigger): unkeyed. From position 2 on the
    // two bytes before are "oo": key 0 * 256 + 'o', rank = position - 2.
    const auto listsWith = [&](const std::vector<ListedKey>& keys,
                               const std::vector<uint64_t>& unkeyed, const std::string& values) {
        // The trigger list is fixed to the single byte 'o', so valid keys run from 0 to 255. That
        // is why the rows below use key 256 and a count of 257 keys as the first values out of
        // range.
        return handMadeLists("o", keys, unkeyed, values);
    };
    // Ranks 0 and 5 of key 'o' are positions 2 and 7, with differences 1 and 2; the unkeyed entry
    // adds 3 at position 0.
    const std::string goodLists = listsWith({{'o', {0, 5}, "\x01\x02"}}, {0}, "\x03");
    const std::string good = handMadeBsdiff2Patch(110, steps, lists, goodLists, tail);
    std::string rebuilt = old + tail;
    rebuilt[0] = static_cast<char>('o' + 3);
    rebuilt[2] = static_cast<char>('o' + 1);
    // Rank 5 still lands on position 7 although position 2 has become 'p', so the bytes that form
    // a key are those of the old file, not of the rebuilt one. Counting on rebuilt bytes would
    // shift the ranks behind each change.
    rebuilt[7] = static_cast<char>('o' + 2);
    ASSERT_EQ(apply(old, good, 110, PatchMethod::Bsdiff2), rebuilt) << "the fixture itself";
    const std::string goodPlain =
        handMadeBsdiff2Patch(110, steps, plain, std::string(100, '\0'), tail);
    ASSERT_EQ(apply(old, goodPlain, 110, PatchMethod::Bsdiff2), old + tail) << "the fixture itself";

    // Only the difference stream varies; steps and tail stay valid, so a refusal has to come from
    // the lists.
    const auto withLists = [&](const std::string& difference) {
        return handMadeBsdiff2Patch(110, steps, lists, difference, tail);
    };
    // Uses the plain encoding with zero differences, so no list check can answer before the step
    // checks. The two counts set the stream lengths apart from what the steps ask for, which the
    // rows for short and long streams need.
    const auto withSteps = [&](const std::string& control, size_t difference, size_t extra) {
        return handMadeBsdiff2Patch(110, control, plain, std::string(difference, '\0'),
                                    std::string(extra, 'x'));
    };
    std::string unknownEncoding = good;
    // Overwrites the encoding byte of a patch that is otherwise good, so nothing else can be the
    // reason for its refusal.
    unknownEncoding[32] = 2;
    std::string seventeen;
    for (char c = 'a'; c <= 'q'; ++c)
        seventeen += c;
    // Some limits follow from the fixture. The 100 added bytes have keyed positions 2 to 99, so
    // ranks end at 97 and 98 is the first never reached; index 100 is likewise one past the last.
    // Rank and index 110 fail earlier, against the listed size. Index 5 is reached, but its
    // position is keyed. In the window row, 27 is a power of two: 2^27 bytes are 128 MiB.
    struct Case {
        const char* what;
        std::string patch;
        int64_t size;
        const char* reason;
    } cases[] = {
        {"empty", "", 110, "shorter than its header"},
        {"a bsdiff patch",
         handMadeBsdiffPatch(110, bsdiffStep(100, 10, 0), std::string(100, '\0'), tail), 110,
         "bsdiff2 patch mark"},
        {"another size", good, 111, "the patch gives 110 bytes; the list gives 111"},
        {"truncated", good.substr(0, good.size() - 5), 110, "the patch's extra stream"},
        {"an encoding of a later updater", unknownEncoding, 110,
         "difference encoding 2 is not one this updater knows"},
        {"header gives streams beyond the patch",
         good.substr(0, 16) + std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + good.substr(24),
         110, "streams longer than the patch"},
        {"data after the streams", good + "junk", 110, "data after its extra stream"},
        // The steps, as for the bsdiff method.
        {"add past the old file", withSteps(bsdiff2Step(101, 9, 0), 101, 9), 110,
         "reads past the end of the installed file"},
        {"seek before the start",
         withSteps(bsdiff2Step(10, 0, -11) + bsdiff2Step(90, 10, 0), 100, 10), 110,
         "moves outside the installed file"},
        {"seek past the end", withSteps(bsdiff2Step(10, 0, 91) + bsdiff2Step(90, 10, 0), 100, 10),
         110, "moves outside the installed file"},
        {"a length beyond any file", withSteps(bsdiff2Step(UINT64_MAX, 10, 0), 0, 10), 110,
         "negative length"},
        {"more than the listed size", withSteps(bsdiff2Step(100, 20, 0), 100, 20), 110,
         "more than the listed 110 bytes"},
        {"steps that give nothing", withSteps(steps + bsdiff2Step(0, 0, 0), 100, 10), 110,
         "a step that gives nothing"},
        {"too few steps", withSteps(bsdiff2Step(100, 0, 0), 100, 10), 110,
         "ends early, after 100 of 110 bytes"},
        {"a step cut short", withSteps(steps.substr(0, 2), 100, 10), 110, "ends inside a step"},
        {"a number of eleven bytes",
         withSteps(std::string(10, '\xff') + "\x01" + "\x0a\x00", 100, 10), 110,
         "a number out of range"},
        {"difference stream too short", withSteps(steps, 50, 10), 110,
         "difference stream is shorter"},
        {"extra stream too long", withSteps(steps, 100, 11), 110, "extra stream is longer"},
        {"a control frame asking for a 128 MiB window",
         bsdiff2PatchOfFrames(110, zstdFrame(steps, false, 27), plain,
                              zstdFrame(std::string(100, '\0')), zstdFrame(tail)),
         110, "the patch's control stream does not decode"},
        // The lists.
        {"lists that are not zstd",
         bsdiff2PatchOfFrames(110, zstdFrame(steps), lists, "not zstd", zstdFrame(tail)), 110,
         "difference stream is not a zstd frame"},
        {"lists without their size",
         bsdiff2PatchOfFrames(110, zstdFrame(steps), lists, zstdFrame(goodLists, false),
                              zstdFrame(tail)),
         110, "do not state their size"},
        {"lists larger than the listed size allows",
         withLists(goodLists + std::string((size_t{1} << 20) + 100, '\0')), 110,
         "larger than the listed size allows"},
        {"seventeen triggers",
         handMadeBsdiff2Patch(110, steps, lists, handMadeLists(seventeen, {}, {}, ""), tail), 110,
         "too many trigger bytes"},
        {"triggers out of order",
         handMadeBsdiff2Patch(110, steps, lists, handMadeLists("po", {}, {}, ""), tail), 110,
         "not in increasing order"},
        {"a key out of range", withLists(listsWith({{256, {0}, "\x01"}}, {}, "")), 110,
         "a key out of range"},
        {"more keys than there are",
         withLists(kelvanetest::varint(1) + "o" + kelvanetest::varint(257)), 110,
         "more keys than there are"},
        {"more entries than the listed size",
         withLists(kelvanetest::varint(1) + "o" + kelvanetest::varint(1) +
                   kelvanetest::varint('o') + kelvanetest::varint(110)),
         110, "more entries than the listed size"},
        {"a rank out of range", withLists(listsWith({{'o', {110}, "\x01"}}, {}, "")), 110,
         "a rank out of range"},
        {"an index out of range", withLists(listsWith({}, {110}, "\x01")), 110,
         "an index out of range"},
        {"a difference of 0",
         withLists(listsWith({{'o', {0, 5}, std::string("\0\x02", 2)}}, {}, "")), 110,
         "a difference of 0"},
        {"lists cut short", withLists(goodLists.substr(0, goodLists.size() - 1)), 110,
         "lists end early"},
        {"data after the values", withLists(goodLists + "\x05"), 110, "data after their values"},
        {"a rank the steps never reach", withLists(listsWith({{'o', {0, 98}, "\x01\x02"}}, {}, "")),
         110, "reach past the difference bytes of its steps"},
        {"an index the steps never reach", withLists(listsWith({}, {100}, "\x01")), 110,
         "reach past the difference bytes of its steps"},
        {"an unkeyed difference at a keyed position", withLists(listsWith({}, {5}, "\x01")), 110,
         "a keyed difference among the unkeyed ones"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The method has to be passed here, since refusal defaults to bsdiff, which would turn
        // these patches away for their mark before looking at steps or lists.
        const std::string reason = refusal(old, c.patch, c.size, PatchMethod::Bsdiff2);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

} // namespace
