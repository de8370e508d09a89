// The catalogue and the download against real nginx serving a release folder on loopback.
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "updater/file_digest.h"
#include "updater/kelvane_core.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testsupport::NginxServer;
using testsupport::TempFolder;

using testsupport::randomBytes;

// Member order matters here: members are destroyed in reverse, so core_ and then nginx_ go before
// the folders they work in. www_ is the release being served, app_ the installation that receives
// it.
class NginxRelease : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, so nginx_ and core_ may
        // stay null.
        if (!NginxServer::available())
            GTEST_SKIP() << NginxServer::kBinary << " is not installed";
        // The sizes are relied on below: 300000 is also the expected resume offset of the complete
        // exe, and the cuts at 123457 and 1000 must stay under 200000.
        exe_ = randomBytes(300000, 1);
        dll_ = randomBytes(200000, 2);
        const auto exeOnDisk = www_.write("product/tavuzen/duvuvov.exe", exe_);
        www_.write("product/tavuzen/tavu.htm", dll_); // tavu.dll is served as tavu.htm
        www_.write("product/tavuzen/edition.htm", "3.1.0\r\n");
        // The exe is listed with a digest and tavu.dll without one, so a test can republish the
        // dll's bytes without rewriting the list.
        writeList("[duvuvov.exe]\r\nsha256=" + *kelvane::Sha256OfFile(exeOnDisk) +
                  "\r\n[tavu.dll]\r\n");
        // The server has to exist before core_, whose settings take its port.
        nginx_ = std::make_unique<NginxServer>(www_.path());
        core_ = std::make_unique<kelvane::TKelvaneCore>(
            app_.slashed(), kelvane::Settings::For("127.0.0.1", nginx_->port(), "v"));
    }

    void writeList(const std::string& list) {
        www_.write("product/tavuzen/updatefilelist.htm", list);
        fs::permissions(www_.path() / "product/tavuzen/updatefilelist.htm", fs::perms::others_read,
                        fs::perm_options::add);
    }

    std::string local(const std::string& name) const { return app_.read("Update/" + name); }

    TempFolder www_;
    TempFolder app_;
    std::string exe_, dll_;
    std::unique_ptr<NginxServer> nginx_;
    std::unique_ptr<kelvane::TKelvaneCore> core_;
};

TEST_F(NginxRelease, FullCheckAndDownload) {
    std::string version;
    core_->FetchEdition(version);
    EXPECT_EQ(version, "3.1.0\r\n");
    core_->FetchFileList();
    // An assertion that stops the test, because the loop below downloads whatever names the list
    // gave.
    ASSERT_EQ(core_->FFileList, (std::vector<std::string>{"duvuvov.exe", "tavu.dll"}));
    for (const std::string& name : core_->FFileList)
        EXPECT_TRUE(core_->DownloadFile(name)) << name << "\n" << nginx_->errorLog();
    EXPECT_EQ(local("duvuvov.exe"), exe_);
    EXPECT_EQ(local("tavu.dll"), dll_);
    EXPECT_TRUE(core_->FRangeOk);
    EXPECT_TRUE(
        fs::exists(app_.path() / "Update" / kelvane::TKelvaneCore::ValidatorFileName("tavu.dll")))
        << "kept until the install's cleanup";
}

// nginx's ETag is kept beside the download; a partial file with it resumes, and nginx honours
// If-Range with a 206.
TEST_F(NginxRelease, ResumesAPartialFileOfTheSameRelease) {
    core_->FetchFileList();
    ASSERT_TRUE(core_->DownloadFile("tavu.dll"));
    // Cutting the file leaves its validator file in place. The second download asks from byte
    // 123457 and has the last 76543 of 200000 bytes to fetch; comparing the whole file shows that
    // they were joined at the right place.
    fs::resize_file(app_.path() / "Update" / "tavu.dll", 123457);
    EXPECT_TRUE(core_->DownloadFile("tavu.dll"));
    EXPECT_EQ(core_->FResumeFrom, 123457);
    EXPECT_EQ(local("tavu.dll"), dll_);
}

// A release published again under the same name: nginx's ETag changes, and the partial file
// of the earlier one starts again from byte 0.
TEST_F(NginxRelease, PartialFileOfARepublishedFileStartsAgain) {
    core_->FetchFileList();
    ASSERT_TRUE(core_->DownloadFile("tavu.dll"));
    fs::resize_file(app_.path() / "Update" / "tavu.dll", 1000);
    const std::string republished = randomBytes(200000, 9);
    www_.write("product/tavuzen/tavu.htm", republished);
    // nginx builds its ETag from the modification time in seconds and the size. The size is
    // unchanged, so without this step a rewrite within the same second would keep the old ETag.
    fs::last_write_time(www_.path() / "product/tavuzen/tavu.htm",
                        fs::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_TRUE(core_->DownloadFile("tavu.dll"));
    EXPECT_EQ(core_->FResumeFrom, 0);
    EXPECT_EQ(local("tavu.dll"), republished);
}

TEST_F(NginxRelease, CompleteFileMeetsA416AndStaysAsItIs) {
    core_->FetchFileList();
    // The file already has its full length, so the request starts at 300000, one past the last
    // byte (299999), and nginx has no range to send.
    app_.write("Update/duvuvov.exe", exe_);
    EXPECT_TRUE(core_->DownloadFile("duvuvov.exe"));
    EXPECT_TRUE(core_->FRangeOk) << "nginx's 416 carries a Content-Range line";
    EXPECT_EQ(core_->FResumeFrom, 300000);
    EXPECT_EQ(local("duvuvov.exe"), exe_);
}

TEST_F(NginxRelease, ChecksumMismatchDeletesTheFile) {
    // The list must be replaced before FetchFileList reads it. The digest has the right length but
    // is not that of exe_, so the transfer itself succeeds and the comparison fails.
    writeList("[duvuvov.exe]\r\nsha256=" + std::string(64, '0') + "\r\n");
    core_->FetchFileList();
    EXPECT_FALSE(core_->DownloadFile("duvuvov.exe"));
    EXPECT_FALSE(fs::exists(app_.path() / "Update" / "duvuvov.exe"));
}

TEST_F(NginxRelease, PartialFileOfAnotherReleaseStartsAgain) {
    core_->FetchFileList();
    app_.write("Update/tavu.dll", randomBytes(5000, 3));
    // An ETag nginx does not serve makes If-Range fail, and the whole file comes back. Had the
    // 5000 local bytes been kept, the comparison with dll_ would fail.
    app_.write("Update/" + kelvane::TKelvaneCore::ValidatorFileName("tavu.dll"),
               "ETag: \"an-older-release\"\n");
    EXPECT_TRUE(core_->DownloadFile("tavu.dll"));
    EXPECT_EQ(core_->FResumeFrom, 0);
    EXPECT_EQ(local("tavu.dll"), dll_);

    // With 400000 local bytes against 300000 served, leftovers past the new end would also break
    // the comparison.
    app_.write("Update/duvuvov.exe", randomBytes(400000, 4)); // longer than the release's
    EXPECT_TRUE(core_->DownloadFile("duvuvov.exe"));
    EXPECT_EQ(local("duvuvov.exe"), exe_);
}

} // namespace
