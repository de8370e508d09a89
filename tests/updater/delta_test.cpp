// Delta updates: patches made by publish-release --delta-from (the real zstd program) and
// served by real nginx on loopback, applied by DownloadFile; every way a patch can fail ends
// in one whole download with the reason in kelvane.log. The result is cross-checked against
// `zstd -d --patch-from`, and patches that claim more than the listed size are refused.
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "tests/updater/signing.h"
#include "updater/apply.h"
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
            const std::string old = randomBytes(300000, seed);
            previous_.write(name, old);
            app_.write(name, old);
            current_.write(name, nextRelease(old, seed + 10));
        }
        run(shellQuoted(PUBLISH_RELEASE) + " --delta-from " + shellQuoted(previous_.path()) +
            " 2.0 " + shellQuoted(current_.path()) + " " + shellQuoted(served().string()));
        nginx_ = std::make_unique<NginxServer>(www_.path());
        takeList();
    }

    void takeList() {
        core_ = std::make_unique<kelvane::TKelvaneCore>(
            app_.slashed(), kelvane::Settings::For("127.0.0.1", nginx_->port(), "v"));
        core_->FetchFileList();
    }

    fs::path served() const { return www_.path() / "product" / "tavuzen"; }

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

    // Nothing of a patch is left beside the downloads.
    void expectNoPatchLeftovers() const {
        for (const auto& entry : fs::recursive_directory_iterator(app_.path() / "Update")) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".kelvane-patch"), std::string::npos) << entry.path();
            EXPECT_EQ(name.find(".kelvane-delta"), std::string::npos) << entry.path();
        }
    }

    static constexpr std::pair<const char*, unsigned> kFiles[] = {
        {"duvuvov.exe", 1}, {"report.dll", 2}, {"plugins/chart.dll", 3}};

    TempFolder www_;
    TempFolder app_;
    TempFolder previous_;
    TempFolder current_;
    std::unique_ptr<NginxServer> nginx_;
    std::unique_ptr<kelvane::TKelvaneCore> core_;
};

// Every changed file comes as its patch, served under a name of the served-name rule, and
// nothing is fetched whole.
TEST_F(DeltaRelease, ChangedFilesArriveAsPatchesOnly) {
    EXPECT_TRUE(fs::exists(served() / "duvuvov.exe.patch"));
    EXPECT_TRUE(fs::exists(served() / "report-patch.htm"));
    EXPECT_TRUE(fs::exists(served() / "plugins/chart-patch.htm"));
    int64_t patches = 0;
    for (const auto& [name, seed] : kFiles) {
        const kelvane::ListedFile* listed = core_->ListedFileOf(name);
        ASSERT_TRUE(listed != nullptr && listed->patch) << name;
        EXPECT_EQ(listed->patch->fromSha256, *kelvane::Sha256OfFile(previous_.path() / name));
        EXPECT_LT(listed->patch->size, 2000) << name;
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
    const std::string list = www_.read("product/tavuzen/updatefilelist.htm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app_.path() / "Update");
        fs::remove(app_.path() / "kelvane.log");
        servePatch("report-patch.htm", good, false);
        www_.write("product/tavuzen/updatefilelist.htm", list);
        c.serve();
        takeList();
        const kelvane::ListedFile* listed = core_->ListedFileOf("report.dll");
        ASSERT_TRUE(listed != nullptr && listed->patch);
        const bool patchFetched = fs::exists(served() / "report-patch.htm") &&
                                  fs::file_size(served() / "report-patch.htm") ==
                                      static_cast<uintmax_t>(listed->patch->size);

        ASSERT_TRUE(core_->DownloadFile("report.dll")) << logged();
        EXPECT_EQ(app_.read("Update/report.dll"), current_.read("report.dll"));
        EXPECT_EQ(core_->BytesFetched(), 300040 + (patchFetched ? listed->patch->size : 0))
            << "the patch at most once, and the whole file once";
        const std::string log = logged();
        EXPECT_NE(log.find("\tdelta\treport.dll\t"), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("; downloading the whole file instead\n"), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        expectNoPatchLeftovers();
    }
}

// Patch keys that cannot be used leave the file to be downloaded whole; the list stays good.
TEST_F(DeltaRelease, UnusablePatchKeysAreIgnoredWithANote) {
    std::string list = www_.read("product/tavuzen/updatefilelist.htm");
    list = std::regex_replace(list, std::regex("patch_size=[0-9]+\r\n"), "", // every file's
                              std::regex_constants::format_first_only);
    www_.write("product/tavuzen/updatefilelist.htm", list);
    takeList();
    EXPECT_FALSE(core_->ListedFileOf("duvuvov.exe")->patch);
    EXPECT_TRUE(core_->ListedFileOf("report.dll")->patch);
    EXPECT_NE(logged().find("\tfile list\tduvuvov.exe\tpatch ignored: "), std::string::npos)
        << logged();
    ASSERT_TRUE(core_->DownloadFile("duvuvov.exe"));
    EXPECT_EQ(app_.read("Update/duvuvov.exe"), current_.read("duvuvov.exe"));
}

// The names a patch uses beside a download are never taken for listed files.
TEST(DeltaNames, PatchWorkingNamesAreNotListedFiles) {
    for (const char* name : {"a.dll.kelvane-patch", "B.DLL.KELVANE-DELTA"})
        EXPECT_TRUE(kelvane::IsUpdaterWorkingFile(name)) << name;
}

} // namespace
