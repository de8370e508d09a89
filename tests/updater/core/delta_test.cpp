// Delta updates: patches made by publish-release --delta-from (the real zstd program and
// kelvane_make_patch, the smallest kept) and served by real nginx on loopback, applied by
// DownloadFile; every way a patch of any method (zstd, bsdiff2 as published, bsdiff as
// earlier releases published it) can fail ends in one whole download with the reason in
// kelvane.log, and a method the updater does not know in one whole download without a try.
// The zstd result is cross-checked against `zstd -d --patch-from`, and patches that claim more
// than the listed size are refused.
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "tests/updater/core/patch_inputs.h"
#include "tests/updater/core/signing.h"
#include "updater/apply.h"
#include "updater/bsdiff_maker.h"
#include "updater/file_digest.h"
#include "updater/kelvane_core.h"

#include <gtest/gtest.h>
#include <regex>

namespace {

namespace fs = std::filesystem;
using kelvanetest::runCommand;
using kelvanetest::shellQuoted;
using testsupport::NginxServer;
using testsupport::randomBytes;
using testsupport::TempFolder;

bool zstdAvailable() {
    return runCommand("command -v zstd").first == 0;
}

// The next release of a file: a few bytes changed in the middle and a few inserted, as a
// rebuild with a small change gives.
std::string nextRelease(std::string bytes, unsigned seed) {
    bytes.replace(bytes.size() / 3, 16, randomBytes(16, seed));
    bytes.insert(2 * bytes.size() / 3, randomBytes(40, seed + 1));
    return bytes;
}

// Runs a command line that must succeed.
void run(const std::string& command) {
    const auto [status, output] = runCommand(command);
    ASSERT_EQ(status, 0) << command << "\n" << output;
}

// Release 1.0 installed in the application folder, release 2.0 published with patches
// against 1.0 on nginx, and a core that has taken 2.0's file list.
class DeltaRelease : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::available())
            GTEST_SKIP() << NginxServer::kBinary << " is not installed";
        if (!zstdAvailable())
            GTEST_SKIP() << "zstd is not installed (package zstd)";
        for (const auto& [name, seed] : kFiles) {
            const bool code = std::string_view(name) == kCodeFile;
            const std::string old =
                code ? kelvanetest::codeLike(20000, 0, seed) : randomBytes(300000, seed);
            previous_.write(name, old);
            app_.write(name, old);
            current_.write(name, code ? "\x90\x90" + kelvanetest::codeLike(20000, 2, seed)
                                      : nextRelease(old, seed + 10));
        }
        run(shellQuoted(PUBLISH_RELEASE) + " --patch-maker " + shellQuoted(KELVANE_MAKE_PATCH) +
            " --delta-from " + shellQuoted(previous_.path()) + " 2.0 " +
            shellQuoted(current_.path()) + " " + shellQuoted(served().string()));
        list_ = www_.read("product/tavuzen/updatefilelist.htm");
        nginx_ = std::make_unique<NginxServer>(www_.path());
        takeList();
    }

    void takeList() {
        core_ = std::make_unique<kelvane::TKelvaneCore>(
            app_.slashed(), kelvane::Settings::For("127.0.0.1", nginx_->port(), "v"));
        core_->FetchFileList();
    }

    fs::path served() const { return www_.path() / "product" / "tavuzen"; }

    // Serves the list with every "patch_method=" line replaced by `method` ("" removes them).
    void serveListWithMethod(const std::string& method) {
        const std::string list =
            std::regex_replace(www_.read("product/tavuzen/updatefilelist.htm"),
                               std::regex("patch_method=[a-z0-9]+\r\n"),
                               method.empty() ? "" : "patch_method=" + method + "\r\n");
        www_.write("product/tavuzen/updatefilelist.htm", list);
        fs::permissions(served() / "updatefilelist.htm", fs::perms(0644));
    }

    // Serves `bytes` as the file's patch; with `listed`, the list names them as its patch.
    void servePatch(const std::string& servedName, const std::string& bytes, bool listed) {
        const fs::path file = www_.write("product/tavuzen/" + servedName, bytes);
        fs::permissions(file, fs::perms(0644));
        if (!listed)
            return;
        const fs::path listPath = served() / "updatefilelist.htm";
        std::string list = www_.read("product/tavuzen/updatefilelist.htm");
        list = std::regex_replace(list, std::regex("patch_sha256=[0-9a-f]+"),
                                  "patch_sha256=" + *kelvane::Sha256OfFile(file));
        list = std::regex_replace(list, std::regex("patch_size=[0-9]+"),
                                  "patch_size=" + std::to_string(bytes.size()));
        www_.write("product/tavuzen/updatefilelist.htm", list);
        fs::permissions(listPath, fs::perms(0644));
    }

    std::string logged() const { return app_.read("kelvane.log"); }

    // Downloads `name` after `serve` has changed its patch (good: `goodPatch`, served as
    // `patchName`): the whole file arrives, fetched once, the patch at most once, and the
    // log's one line gives `reason`; nothing of the patch stays.
    void expectOneWholeDownloadAfter(const std::string& name, const std::string& patchName,
                                     const std::string& goodPatch,
                                     const std::function<void()>& serve, const char* reason) {
        fs::remove_all(app_.path() / "Update");
        fs::remove(app_.path() / "kelvane.log");
        servePatch(patchName, goodPatch, false);
        www_.write("product/tavuzen/updatefilelist.htm", list_);
        serve();
        takeList();
        const kelvane::ListedFile* listed = core_->ListedFileOf(name);
        ASSERT_TRUE(listed != nullptr && listed->patch);
        const bool patchFetched =
            fs::exists(served() / patchName) &&
            fs::file_size(served() / patchName) == static_cast<uintmax_t>(listed->patch->size);

        ASSERT_TRUE(core_->DownloadFile(name)) << logged();
        const std::string whole = current_.read(name);
        EXPECT_EQ(app_.read("Update/" + name), whole);
        EXPECT_EQ(core_->BytesFetched(),
                  static_cast<int64_t>(whole.size()) + (patchFetched ? listed->patch->size : 0))
            << "the patch at most once, and the whole file once";
        const std::string log = logged();
        EXPECT_NE(log.find("\tdelta\t" + name + "\t"), std::string::npos) << log;
        EXPECT_NE(log.find(reason), std::string::npos) << log;
        EXPECT_NE(log.find("; downloading the whole file instead\n"), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        expectNoPatchLeftovers();
    }

    // Nothing of a patch is left beside the downloads.
    void expectNoPatchLeftovers() const {
        for (const auto& entry : fs::recursive_directory_iterator(app_.path() / "Update")) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".kelvane-patch"), std::string::npos) << entry.path();
            EXPECT_EQ(name.find(".kelvane-delta"), std::string::npos) << entry.path();
        }
    }

    // Random bytes with a few changed, for which zstd's patch is the smallest, and code whose
    // addresses shifted, for which the bsdiff2 patch is.
    static constexpr const char* kCodeFile = "plugins/codegen.dll";
    static constexpr std::pair<const char*, unsigned> kFiles[] = {
        {"duvuvov.exe", 1}, {"report.dll", 2}, {"plugins/chart.dll", 3}, {kCodeFile, 4}};

    TempFolder www_;
    TempFolder app_;
    TempFolder previous_;
    TempFolder current_;
    std::string list_; // the list as published
    std::unique_ptr<NginxServer> nginx_;
    std::unique_ptr<kelvane::TKelvaneCore> core_;
};

// Every changed file comes as its patch (of either method), served under a name of the
// served-name rule, and nothing is fetched whole.
TEST_F(DeltaRelease, ChangedFilesArriveAsPatchesOnly) {
    EXPECT_TRUE(fs::exists(served() / "duvuvov.exe.patch"));
    EXPECT_TRUE(fs::exists(served() / "report-patch.htm"));
    EXPECT_TRUE(fs::exists(served() / "plugins/chart-patch.htm"));
    EXPECT_TRUE(fs::exists(served() / "plugins/codegen-patch.htm"));
    int64_t patches = 0;
    for (const auto& [name, seed] : kFiles) {
        const kelvane::ListedFile* listed = core_->ListedFileOf(name);
        ASSERT_TRUE(listed != nullptr && listed->patch) << name;
        EXPECT_EQ(listed->patch->method, name == kCodeFile ? kelvane::PatchMethod::Bsdiff2
                                                           : kelvane::PatchMethod::ZstdPrefix)
            << name;
        EXPECT_EQ(listed->patch->fromSha256, *kelvane::Sha256OfFile(previous_.path() / name));
        EXPECT_LT(listed->patch->size, name == kCodeFile ? 25000 : 2000) << name;
        EXPECT_EQ(core_->PlannedBytes(name), listed->patch->size);
        patches += listed->patch->size;
    }
    for (const auto& [name, seed] : kFiles)
        EXPECT_TRUE(core_->DownloadFile(name)) << name << "\n" << logged();
    for (const auto& [name, seed] : kFiles)
        EXPECT_EQ(app_.read("Update/" + std::string(name)), current_.read(name)) << name;
    EXPECT_EQ(core_->BytesFetched(), patches) << "patch bytes only, never a whole file";
    EXPECT_EQ(logged(), "");
    expectNoPatchLeftovers();
}

// The patch's result is the file `zstd -d --patch-from` makes from the same patch.
TEST_F(DeltaRelease, ResultMatchesZstdsOwnDecoding) {
    const fs::path out = current_.path() / "by-zstd";
    run("zstd -q -d --long=31 --patch-from=" + shellQuoted(previous_.path() / "report.dll") + " " +
        shellQuoted(served() / "report-patch.htm") + " -o " + shellQuoted(out));
    ASSERT_TRUE(core_->DownloadFile("report.dll")) << logged();
    EXPECT_EQ(app_.read("Update/report.dll"), current_.read("by-zstd"));
}

// A file that the user changed, or that is missing, is not the patch's base: it is fetched
// whole at once, without a try of the patch.
TEST_F(DeltaRelease, InstalledFileThatIsNotTheBaseGetsTheWholeFile) {
    struct Case {
        const char* what;
        std::function<void(TempFolder&)> change;
    } cases[] = {
        {"edited by the user", [](TempFolder& app) { app.write("report.dll", "my own build"); }},
        {"missing", [](TempFolder& app) { fs::remove(app.path() / "report.dll"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app_.path() / "Update");
        fs::remove(app_.path() / "kelvane.log");
        app_.write("report.dll", previous_.read("report.dll"));
        c.change(app_);
        takeList();
        EXPECT_EQ(core_->PlannedBytes("report.dll"), 300040);
        ASSERT_TRUE(core_->DownloadFile("report.dll")) << logged();
        EXPECT_EQ(app_.read("Update/report.dll"), current_.read("report.dll"));
        EXPECT_EQ(core_->BytesFetched(), 300040) << "the whole file, once";
        EXPECT_EQ(logged(), "");
    }
}

// Any failure of the patch is logged with its reason, and the file is then downloaded whole,
// once; nothing of the patch stays.
TEST_F(DeltaRelease, FailingPatchFallsBackToOneWholeDownload) {
    const std::string good = www_.read("product/tavuzen/report-patch.htm");
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x5a;
    const std::string truncated = good.substr(0, good.size() / 2);
    // A patch of a larger file: it states (and would give) more than the listed size.
    previous_.write("larger", current_.read("report.dll") + std::string(5000, 'x'));
    run("zstd -q -f --patch-from=" + shellQuoted(previous_.path() / "report.dll") + " " +
        shellQuoted(previous_.path() / "larger") + " -o " +
        shellQuoted(previous_.path() / "larger.zst"));
    // The same without the size in its header: refused before a byte is decoded.
    run("zstd -q -f --no-content-size --patch-from=" +
        shellQuoted(previous_.path() / "report.dll") + " " +
        shellQuoted(previous_.path() / "larger") + " -o " +
        shellQuoted(previous_.path() / "unsized.zst"));
    struct Case {
        const char* what;
        std::function<void()> serve;
        const char* reason;
    } cases[] = {
        {"missing (404)", [&] { fs::remove(served() / "report-patch.htm"); },
         "HEAD answered \"HTTP/1.1 404"},
        {"changed on the server", [&] { servePatch("report-patch.htm", flipped, false); },
         "differs from the list's"},
        {"truncated on the server", [&] { servePatch("report-patch.htm", truncated, false); },
         "HEAD announced"},
        {"corrupt as listed", [&] { servePatch("report-patch.htm", flipped, true); }, "patch"},
        {"truncated as listed", [&] { servePatch("report-patch.htm", truncated, true); },
         "the patch ends early"},
        {"giving more than the listed size",
         [&] { servePatch("report-patch.htm", previous_.read("larger.zst"), true); },
         "the patch gives 305040 bytes; the list gives 300040"},
        {"without its size",
         [&] { servePatch("report-patch.htm", previous_.read("unsized.zst"), true); },
         "the patch does not state the size it gives"},
        {"not zstd at all", [&] { servePatch("report-patch.htm", "<html>oops</html>", true); },
         "the patch does not start with a zstd frame header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectOneWholeDownloadAfter("report.dll", "report-patch.htm", good, c.serve, c.reason);
    }
}

// A bsdiff2 patch that is corrupt, truncated, of another kind, whose steps leave the installed
// file or the listed size, or whose lists fall outside its steps: refused with the reason
// logged, and the whole file once. So too when an updater that predates patch_method reads it
// as a zstd patch.
TEST_F(DeltaRelease, FailingBsdiff2PatchFallsBackToOneWholeDownload) {
    using kelvanetest::bsdiff2Step;
    using kelvanetest::handMadeBsdiff2Patch;
    const std::string patchName = "plugins/codegen-patch.htm";
    const std::string good = www_.read("product/tavuzen/" + patchName);
    const auto size = static_cast<int64_t>(current_.read(kCodeFile).size());
    const auto oldSize = static_cast<int64_t>(previous_.read(kCodeFile).size());
    const auto plain = static_cast<unsigned char>(kelvane::DifferenceEncoding::Plain);
    const auto lists = static_cast<unsigned char>(kelvane::DifferenceEncoding::Lists);
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x5a;
    struct Case {
        const char* what;
        std::string patch;
        std::string method; // as the list names it
        const char* reason;
    } cases[] = {
        {"corrupt", flipped, "bsdiff2", "patch"},
        {"truncated", good.substr(0, good.size() / 2), "bsdiff2",
         "the patch's header gives streams longer than the patch"},
        {"a zstd patch", www_.read("product/tavuzen/report-patch.htm"), "bsdiff2",
         "the patch does not start with the bsdiff2 patch mark"},
        {"reading past the installed file",
         handMadeBsdiff2Patch(size, bsdiff2Step(oldSize + 1, 0, 0), plain,
                              std::string(static_cast<size_t>(oldSize + 1), '\0'), ""),
         "bsdiff2", "the patch reads past the end of the installed file"},
        {"moving before the installed file's start",
         handMadeBsdiff2Patch(size, bsdiff2Step(0, size, -1), plain, "",
                              std::string(static_cast<size_t>(size), 'x')),
         "bsdiff2", "the patch moves outside the installed file"},
        {"giving more than the listed size",
         handMadeBsdiff2Patch(size, bsdiff2Step(0, size + 1, 0), plain, "",
                              std::string(static_cast<size_t>(size + 1), 'x')),
         "bsdiff2", "the patch gives more than the listed"},
        {"listing a difference its steps never reach",
         handMadeBsdiff2Patch(size, bsdiff2Step(0, size, 0), lists,
                              kelvanetest::handMadeLists("", {}, {0}, "\x01"),
                              std::string(static_cast<size_t>(size), 'x')),
         "bsdiff2", "the patch's difference lists reach past the difference bytes of its steps"},
        {"read as a zstd patch (an updater before patch_method)", good, "",
         "the patch does not start with a zstd frame header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectOneWholeDownloadAfter(
            kCodeFile, patchName, good,
            [&] {
                servePatch(patchName, c.patch, true);
                serveListWithMethod(c.method);
            },
            c.reason);
    }
}

// Patches of the bsdiff method, as earlier releases published them, still apply...
TEST_F(DeltaRelease, BsdiffPatchesOfEarlierReleasesStillApply) {
    const fs::path patch = current_.path() / "codegen.bsdiff";
    run(shellQuoted(KELVANE_MAKE_PATCH) + " --method bsdiff " +
        shellQuoted(previous_.path() / kCodeFile) + " " + shellQuoted(current_.path() / kCodeFile) +
        " " + shellQuoted(patch));
    const std::string bytes = current_.read("codegen.bsdiff");
    servePatch("plugins/codegen-patch.htm", bytes, true);
    serveListWithMethod("bsdiff");
    takeList();
    ASSERT_EQ(core_->ListedFileOf(kCodeFile)->patch->method, kelvane::PatchMethod::Bsdiff);
    ASSERT_TRUE(core_->DownloadFile(kCodeFile)) << logged();
    EXPECT_EQ(app_.read(std::string("Update/") + kCodeFile), current_.read(kCodeFile));
    EXPECT_EQ(core_->BytesFetched(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(logged(), "");
    expectNoPatchLeftovers();
}

// ... and when one fails, it is refused with the reason logged, and the whole file comes once.
TEST_F(DeltaRelease, FailingBsdiffPatchFallsBackToOneWholeDownload) {
    using kelvanetest::bsdiffStep;
    using kelvanetest::handMadeBsdiffPatch;
    const std::string patchName = "plugins/codegen-patch.htm";
    const std::string good = www_.read("product/tavuzen/" + patchName);
    const auto size = static_cast<int64_t>(current_.read(kCodeFile).size());
    const auto oldSize = static_cast<int64_t>(previous_.read(kCodeFile).size());
    const std::string v1 =
        kelvane::MakeBsdiffPatch(previous_.read(kCodeFile), current_.read(kCodeFile));
    std::string flipped = v1;
    flipped[flipped.size() / 2] ^= 0x5a;
    struct Case {
        const char* what;
        std::string patch;
        const char* reason;
    } cases[] = {
        {"corrupt", flipped, "patch"},
        {"truncated", v1.substr(0, v1.size() / 2),
         "the patch's header gives streams longer than the patch"},
        {"a bsdiff2 patch", good, "the patch does not start with the bsdiff patch mark"},
        {"reading past the installed file",
         handMadeBsdiffPatch(size, bsdiffStep(oldSize + 1, 0, 0),
                             std::string(static_cast<size_t>(oldSize + 1), '\0'), ""),
         "the patch reads past the end of the installed file"},
        {"moving before the installed file's start",
         handMadeBsdiffPatch(size, bsdiffStep(0, size, -1), "",
                             std::string(static_cast<size_t>(size), 'x')),
         "the patch moves outside the installed file"},
        {"giving more than the listed size",
         handMadeBsdiffPatch(size, bsdiffStep(0, size + 1, 0), "",
                             std::string(static_cast<size_t>(size + 1), 'x')),
         "the patch gives more than the listed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectOneWholeDownloadAfter(
            kCodeFile, patchName, good,
            [&] {
                servePatch(patchName, c.patch, true);
                serveListWithMethod("bsdiff");
            },
            c.reason);
    }
}

// Patch keys that cannot be used leave the file to be downloaded whole; the list stays good.
// A method of a later updater is one of them: the file comes whole, once, without a try of
// its patch.
TEST_F(DeltaRelease, UnusablePatchKeysAreIgnoredWithANote) {
    std::string list = www_.read("product/tavuzen/updatefilelist.htm");
    list = std::regex_replace(list, std::regex("patch_size=[0-9]+\r\n"), "", // every file's
                              std::regex_constants::format_first_only);
    ASSERT_NE(list.find("patch_method=bsdiff2"), std::string::npos);
    list = std::regex_replace(list, std::regex("patch_method=bsdiff2"), "patch_method=bsdiff3");
    www_.write("product/tavuzen/updatefilelist.htm", list);
    takeList();
    EXPECT_FALSE(core_->ListedFileOf("duvuvov.exe")->patch);
    EXPECT_FALSE(core_->ListedFileOf(kCodeFile)->patch);
    EXPECT_TRUE(core_->ListedFileOf("report.dll")->patch);
    EXPECT_NE(logged().find("\tfile list\tduvuvov.exe\tpatch ignored: "), std::string::npos)
        << logged();
    EXPECT_NE(logged().find("\tfile list\tplugins\\codegen.dll\tpatch ignored: patch_method "
                            "bsdiff3 is not one this updater knows"),
              std::string::npos)
        << logged();
    ASSERT_TRUE(core_->DownloadFile("duvuvov.exe"));
    EXPECT_EQ(app_.read("Update/duvuvov.exe"), current_.read("duvuvov.exe"));
    const std::string whole = current_.read(kCodeFile);
    EXPECT_EQ(core_->PlannedBytes(kCodeFile), static_cast<int64_t>(whole.size()));
    const int64_t before = core_->BytesFetched();
    ASSERT_TRUE(core_->DownloadFile(kCodeFile)) << logged();
    EXPECT_EQ(app_.read(std::string("Update/") + kCodeFile), whole);
    EXPECT_EQ(core_->BytesFetched() - before, static_cast<int64_t>(whole.size()))
        << "the whole file, once, and nothing of the patch";
    EXPECT_EQ(logged().find("\tdelta\t"), std::string::npos) << logged();
    expectNoPatchLeftovers();
}

// The names a patch uses beside a download are never taken for listed files.
TEST(DeltaNames, PatchWorkingNamesAreNotListedFiles) {
    for (const char* name : {"a.dll.kelvane-patch", "B.DLL.KELVANE-DELTA"})
        EXPECT_TRUE(kelvane::IsUpdaterWorkingFile(name)) << name;
}

} // namespace
