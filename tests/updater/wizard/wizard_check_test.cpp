// The first press of the main button: the version check and the downloads, with the pages,
// buttons, count line and messages the user sees, and the only points where the window
// reacts while it works.
#include "tests/updater/core/signing.h"
#include "tests/updater/wizard/wizard_fixture.h"
#include "updater/file_digest.h"
#include "updater/trusted_comment.h"

#include <QProgressBar>
#include <algorithm>

namespace {

using kelvanetest::ReleaseFile;
using kelvanetest::WizardTest;
using Texts = std::vector<std::string>;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CheckTest : public WizardTest {
protected:
    kelvane::TFKelvane& openWithVersion(const std::string& installed) {
        app.write("tavu.ini", "[TAVU]\r\nCurrentVer=" + installed + "\r\n");
        return openWizard();
    }

    // What the window shows, as one line: page, main button (caption, enabled), cancel
    // enabled, count line, both progress bars as position/maximum.
    std::string state() const {
        const kelvane::TFKelvane& form = *wizard;
        auto bar = [](const QProgressBar* b) {
            return std::to_string(b->value()) + "/" + std::to_string(b->maximum());
        };
        return "page " + std::to_string(visiblePage()) + " | " + caption(form.Rbtn_Next) +
               (form.Rbtn_Next->isEnabled() ? " on" : " off") + " | cancel " +
               (form.Rbtn_Cancel->isEnabled() ? "on" : "off") + " | " + caption(form.Label14) +
               " | check " + bar(form.pgbCheck) + " | files " + bar(form.pgbDownFile);
    }

    // Records the state where the wizard next lets pending window events through.
    std::function<void()> recordStateLater(Texts& seen) {
        return [this, &seen] { postToWindow([this, &seen] { seen.push_back(state()); }); };
    }

    // The failure page with its message, and only "确定" to go on.
    void expectFailurePage(const std::string& message) {
        const kelvane::TFKelvane& form = *wizard;
        EXPECT_EQ(visiblePage(), 5);
        EXPECT_EQ(form.FPage, 5);
        EXPECT_EQ(caption(form.Label16), message);
        EXPECT_NE(caption(form.Label16), "Label16");
        EXPECT_EQ(form.Label16->size(), form.Label16->sizeHint());
        EXPECT_EQ(caption(form.Rbtn_Next), "确定");
        EXPECT_TRUE(form.Rbtn_Next->isEnabled());
        EXPECT_FALSE(form.Rbtn_Cancel->isEnabled());
    }

    // Requests whose first line names this remote path.
    size_t requestsFor(const std::string& remotePath) const {
        size_t count = 0;
        for (size_t i = 0; i < server.connectionCount(); ++i) {
            const std::string request = server.received(i);
            if (request.find(" /" + remotePath + " HTTP/1.1") != std::string::npos ||
                request.find(" //product/tavuzen/" + remotePath + " HTTP/1.1") != std::string::npos)
                ++count;
        }
        return count;
    }
};

const std::vector<ReleaseFile> kThreeFiles{
    {"a.dll", "first file"}, {"b.exe", std::string(10000, 'b')}, {"c.ini", "[x]\r\n"}};

// Each row of the state table as the user sees it, from the welcome page to "更新".
TEST_F(CheckTest, DownloadRunPassesThroughThePagesAndButtons) {
    kelvane::TFKelvane& form = openWithVersion("1.0");
    Texts seen;
    seen.push_back(state());
    postToWindow([&] { seen.push_back(state()); }); // handled before the version check
    serveDocument("2.0");
    serveDocument(fileList(kThreeFiles), recordStateLater(seen));
    serveFile(kThreeFiles[0].content, recordStateLater(seen));
    serveFile(kThreeFiles[1].content, recordStateLater(seen));
    serveFile(kThreeFiles[2].content, recordStateLater(seen));

    press(form.Rbtn_Next);
    seen.push_back(state());

    EXPECT_EQ(seen, (Texts{
                        "page 1 | 下一步 on | cancel on |  | check 0/100 | files 0/100",
                        "page 2 | 下一步 off | cancel on |  | check 0/100 | files 0/100",
                        "page 3 | 下一步 off | cancel on | 共:3,还剩:3 | check 60/100 | files 0/3",
                        "page 3 | 下一步 off | cancel on | 共:3,还剩:2 | check 60/100 | files 1/3",
                        "page 3 | 下一步 off | cancel on | 共:3,还剩:1 | check 60/100 | files 2/3",
                        "page 3 | 下一步 off | cancel on | 共:3,还剩:0 | check 60/100 | files 3/3",
                        "page 3 | 更新 on | cancel on | 共:3,还剩:0 | check 60/100 | files 3/3",
                    }));
    EXPECT_EQ(form.FPage, 3);
    EXPECT_EQ(form.FNewVer, "2.0");
    EXPECT_EQ(form.FFileList, (Texts{"a.dll", "b.exe", "c.ini"}));
    EXPECT_EQ(caption(form.Label6), "正在连接服务器...");
    for (const ReleaseFile& file : kThreeFiles)
        EXPECT_EQ(app.read("Update/" + file.name), file.content) << file.name;
    EXPECT_EQ(form.Label14->geometry().right() + 1, 265) << "right edge of the count line";
    EXPECT_FALSE(form.EndRequested());
}

TEST_F(CheckTest, TwelveFilesCountDownFromTwelve) {
    kelvane::TFKelvane& form = openWithVersion("1.0");
    std::vector<ReleaseFile> files;
    for (int i = 1; i <= 12; ++i)
        files.push_back({"f" + std::to_string(i) + ".dll", "file " + std::to_string(i)});
    Texts lines;
    auto recordCountLater = [&] {
        postToWindow([&] { lines.push_back(caption(wizard->Label14)); });
    };
    serveDocument("2.0");
    serveDocument(fileList(files), recordCountLater);
    for (const ReleaseFile& file : files)
        serveFile(file.content);

    press(form.Rbtn_Next);

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "共:12,还剩:12");
    EXPECT_EQ(caption(form.Label14), "共:12,还剩:0");
    EXPECT_EQ(form.pgbDownFile->maximum(), 12);
    EXPECT_EQ(caption(form.Rbtn_Next), "更新");
}

// A published version that differs in any byte counts as new; an empty list then gives the
// count line 共:0,还剩:0 and "更新" at once.
TEST_F(CheckTest, AnyDifferenceIsNewAndAnEmptyListIsReadyAtOnce) {
    const std::vector<std::pair<std::string, std::string>> versions{
        {"v1.0", "V1.0"}, {"1.0", "1.0\n"}, {"1.0", "1.0 "}, {"", "1.0"}};
    for (const auto& [installed, published] : versions) {
        SCOPED_TRACE("published \"" + published + "\"");
        kelvane::TFKelvane& form = openWithVersion(installed);
        serveDocument(published);
        serveDocument("; no files in this release\r\n");
        press(form.Rbtn_Next);
        EXPECT_EQ(state(), "page 3 | 更新 on | cancel on | 共:0,还剩:0 | check 60/100 | files 0/0");
        EXPECT_EQ(form.FNewVer, published);
        EXPECT_TRUE(fs::exists(app.path() / "Update" / "updatefilelist.ini"));
    }
}

TEST_F(CheckTest, EqualVersionsEndOnTheFinishedPage) {
    kelvane::TFKelvane& form = openWithVersion("2.0");
    serveDocument("2.0");
    press(form.Rbtn_Next);
    EXPECT_EQ(visiblePage(), 4);
    EXPECT_EQ(form.FPage, 4);
    EXPECT_EQ(caption(form.Label10), "没有发现有Zenplar新的更新。");
    EXPECT_EQ(caption(form.Rbtn_Next), "确定");
    EXPECT_TRUE(form.Rbtn_Next->isEnabled());
    EXPECT_FALSE(form.Rbtn_Cancel->isEnabled());
    EXPECT_EQ(server.connectionCount(), 1u) << "no file list is fetched";
    EXPECT_FALSE(fs::exists(app.path() / "Update"));

    pressKey(Qt::Key_Escape);
    EXPECT_EQ(visiblePage(), 4) << "Esc does nothing while cancel is disabled";
    EXPECT_FALSE(form.EndRequested());

    const std::string before = app.read("tavu.ini");
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(form.EndRequested());
    EXPECT_EQ(app.read("tavu.ini"), before) << "nothing is recorded without an install";
    EXPECT_TRUE(openedFiles.empty());
}

// Each failure ends on page 5 with its stage's message; "确定" then only ends the program.
TEST_F(CheckTest, FailuresShowTheirMessage) {
    struct Case {
        std::string what;
        std::function<void()> serve;
        std::string message;
    };
    const std::string network = "网络错误，请检查网络连接是否正确!";
    const std::string download = "下载更新文件出错!";
    const std::vector<Case> cases{
        {"version document missing", [this] { serveNotFound(); }, network},
        {"server gone", [] {}, network},
        {"file list missing",
         [this] {
             serveDocument("2.0");
             serveNotFound();
         },
         download},
        {"file list names a file outside the folder",
         [this] {
             serveDocument("2.0");
             serveDocument("[..\\evil.dll]\r\n");
         },
         download},
        {"a file without its size",
         [this] {
             serveDocument("2.0");
             serveDocument(fileList(kThreeFiles));
             serveFile(kThreeFiles[0].content);
             serveNotFound();
         },
         download},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kelvane::TFKelvane& form = openWithVersion("1.0");
        c.serve();
        press(form.Rbtn_Next);
        expectFailurePage(c.message);

        pressKey(Qt::Key_Escape);
        EXPECT_EQ(visiblePage(), 5);
        EXPECT_FALSE(form.EndRequested());
        const std::string before = app.read("tavu.ini");
        pressKey(Qt::Key_Return);
        EXPECT_TRUE(form.EndRequested());
        EXPECT_EQ(app.read("tavu.ini"), before);
        EXPECT_TRUE(openedFiles.empty());
    }
}

// A captive portal answers every address with its login page: the check fails instead of
// taking the page's first line for a version, and the reason is logged.
TEST_F(CheckTest, CaptivePortalPageIsNoVersion) {
    const std::string portal = "<!DOCTYPE html>\n<html><body>Please log in</body></html>\n";
    kelvane::TFKelvane& form = openWithVersion("1.0");
    serveDocument(portal);
    serveDocument(portal);
    press(form.Rbtn_Next);
    expectFailurePage("网络错误，请检查网络连接是否正确!");
    EXPECT_EQ(form.FNewVer, "");
    EXPECT_NE(app.read("kelvane.log").find("\tversion check\tedition.htm\tthe version text is not"),
              std::string::npos);
    pressKey(Qt::Key_Return);
    EXPECT_EQ(app.read("tavu.ini"), "[TAVU]\r\nCurrentVer=1.0\r\n");
}

// A file the server does not have (404 to HEAD and GET, each with an empty body) fails its
// download; nothing empty is ever installed over the old file.
TEST_F(CheckTest, MissingFileOnTheServerFailsTheDownload) {
    kelvane::TFKelvane& form = openWithVersion("1.0");
    app.write("report.dll", std::string(5000, 'r'));
    serveDocument("2.0");
    serveDocument("[report.dll]\r\n");
    serveNotFound();
    serveNotFound();
    press(form.Rbtn_Next);
    expectFailurePage("下载更新文件出错!");
    EXPECT_EQ(app.read("report.dll"), std::string(5000, 'r'));
    EXPECT_NE(app.read("kelvane.log").find("\tdownload\treport.dll\tHEAD answered \"HTTP/1.1 404"),
              std::string::npos);
}

TEST_F(CheckTest, AFailedFileStopsTheDownloads) {
    kelvane::TFKelvane& form = openWithVersion("1.0");
    serveDocument("2.0");
    serveDocument(fileList(kThreeFiles));
    serveFile(kThreeFiles[0].content);
    // The second file's answer breaks off before its 10000 bytes are through.
    auto responder = testsupport::rangedFileResponder(kThreeFiles[1].content);
    server.enqueue(testsupport::Script().readRequest().respond(responder));
    server.enqueue(testsupport::Script().readRequest().respond(responder, 3000));
    press(form.Rbtn_Next);

    expectFailurePage("下载更新文件出错!");
    EXPECT_EQ(app.read("Update/a.dll"), kThreeFiles[0].content);
    ASSERT_TRUE(fs::exists(app.path() / "Update" / "b.exe")) << "the partial file stays";
    EXPECT_LT(fs::file_size(app.path() / "Update" / "b.exe"), kThreeFiles[1].content.size());
    EXPECT_EQ(requestsFor("c.htm"), 0u) << "no later file is tried";
}

// Cancel (button or Esc) pressed while a file downloads takes effect after that file: the
// next file is not started, "更新" shows, and the program ends.
TEST_F(CheckTest, CancelTakesEffectBetweenFiles) {
    for (bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Esc" : "button");
        kelvane::TFKelvane& form = openWithVersion("1.0");
        serveDocument("2.0");
        serveDocument(fileList(kThreeFiles));
        serveFile(kThreeFiles[0].content, [&] {
            if (byKey)
                postKey(Qt::Key_Escape);
            else
                postPress(wizard->Rbtn_Cancel);
        });
        press(form.Rbtn_Next);

        EXPECT_TRUE(form.FCancelled);
        EXPECT_TRUE(form.EndRequested());
        EXPECT_EQ(state(), "page 3 | 更新 on | cancel on | 共:3,还剩:2 | check 60/100 | files 3/3");
        EXPECT_EQ(app.read("Update/a.dll"), kThreeFiles[0].content)
            << "the file under way completes";
        EXPECT_FALSE(fs::exists(app.path() / "Update" / "b.exe"));
        EXPECT_EQ(requestsFor("b.exe"), 0u);
        press(form.Rbtn_Next);
        EXPECT_FALSE(fs::exists(app.path() / "BackFile")) << "no install after cancel";
    }
}

// Closing the window while files download stops the loop as cancel does; the released
// socket is not used again.
TEST_F(CheckTest, ClosingDuringTheDownloadStopsTheLoop) {
    kelvane::TFKelvane& form = openWithVersion("1.0");
    serveDocument("2.0");
    serveDocument(fileList(kThreeFiles));
    serveFile(kThreeFiles[0].content, [&] { postClose(); });
    press(form.Rbtn_Next);

    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.FSocket, nullptr);
    EXPECT_EQ(requestsFor("b.exe"), 0u);
    EXPECT_EQ(form.FPage, 3);
    EXPECT_EQ(caption(form.Rbtn_Next), "更新");
}

// Presses of the main button while the wizard works find it disabled; the window reacts only
// before the check, before the first file and after each file.
TEST_F(CheckTest, WindowReactsOnlyAtItsThreePoints) {
    kelvane::TFKelvane& form = openWithVersion("1.0");
    Texts seen;
    serveDocument("2.0", [&] {
        postKey(Qt::Key_Return);
        postToWindow([&] { seen.push_back("during the check: " + caption(wizard->Label14)); });
    });
    serveDocument(fileList(kThreeFiles));
    serveFile(kThreeFiles[0].content, [&] { postKey(Qt::Key_Return); });
    serveFile(kThreeFiles[1].content);
    serveFile(kThreeFiles[2].content);
    press(form.Rbtn_Next);

    // What was posted during the version check ran only once the file count showed.
    EXPECT_EQ(seen, Texts{"during the check: 共:3,还剩:3"});
    EXPECT_EQ(caption(form.Rbtn_Next), "更新");
    EXPECT_EQ(form.FPage, 3);
    EXPECT_FALSE(fs::exists(app.path() / "BackFile")) << "no press reached the install";
}

// With a public key the wizard always fetches the signed list: "no update" comes only from a
// fresh signed list of the installed version, an expired list says the update information is
// out of date, and edition.htm must name the signed version.
class SignedCheckTest : public CheckTest {
protected:
    void SetUp() override {
        if (!kelvanetest::minisignAvailable())
            GTEST_SKIP() << "minisign is not installed";
        keys_ = std::make_unique<kelvanetest::MinisignKeys>();
        publicKey = kelvane::ParseMinisignPublicKey(keys_->publicKeyLine());
    }

    // The list of one file with its sha256 and size, and its signature.
    void serveSignedList(const ReleaseFile& file, const std::string& comment) {
        const std::string list =
            "[" + file.name + "]\r\nsha256=" +
            kelvane::Sha256OfFile(scratch_.write("digest", file.content)).value_or("") +
            "\r\nsize=" + std::to_string(file.content.size()) + "\r\n";
        serveDocument(list);
        serveDocument(keys_->sign(list, comment));
    }

    std::unique_ptr<kelvanetest::MinisignKeys> keys_;
    testsupport::TempFolder scratch_;
};

std::string expiresIn(std::chrono::seconds offset) {
    return " expires=" +
           kelvane::FormatUtcTime(
               std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + offset);
}

TEST_F(SignedCheckTest, OutcomeFollowsTheSignedList) {
    const ReleaseFile file{"a.dll", "first file"};
    const std::string finished = "没有发现有Zenplar新的更新。";
    const std::string download = "下载更新文件出错!";
    const std::string outOfDate = "更新信息已过期，请稍后再试!";
    struct Case {
        std::string what;
        std::string edition;
        std::string comment; // the trusted comment; empty: the server has no signature
        int page;
        std::string message; // Label10 on page 4, Label16 on page 5
        std::string logged;  // the reason in kelvane.log, or empty when nothing is logged
        bool downloads = false;
        std::string state{}; // kelvane.state before the check
    };
    const std::string keyId = publicKey->keyIdText();
    const std::vector<Case> cases{
        {"installed version, fresh list", "2.0", "version=2.0" + expiresIn(24h), 4, finished, ""},
        {"installed version, list signed without expires", "2.0", "version=2.0", 4, finished, ""},
        {"installed version, expired list", "2.0", "version=2.0 expires=2026-01-16T12:00:00Z", 5,
         outOfDate, "the update information expired at 2026-01-16T12:00:00Z"},
        {"installed version text, another signed version", "2.0", "version=2.1" + expiresIn(24h), 5,
         download, "the signed version 2.1 differs from edition.htm's 2.0"},
        {"installed version, no signature", "2.0", "", 5, download,
         "GET " + server.url("/product/tavuzen/updatefilelist.htm.minisig") + ": status 404"},
        {"new version, expired list", "2.1", "version=2.1 expires=2026-01-16T12:00:00Z", 5,
         outOfDate, "the update information expired at 2026-01-16T12:00:00Z"},
        {"new version, fresh list", "2.1", "version=2.1" + expiresIn(1h), 3, "", "", true},
        {"new version, staged, not yet for this desk", "2.1",
         "version=2.1" + expiresIn(1h) + " rollout=30", 4, finished,
         "version 2.1 is offered to 30% of desks so far; this desk's cohort is 30", false,
         "cohort=30\n"},
        {"new version, staged, for this desk", "2.1", "version=2.1" + expiresIn(1h) + " rollout=31",
         3, "", "", true, "cohort=30\n"},
        {"new version, signed only by a revoked key", "2.1", "version=2.1" + expiresIn(1h), 5,
         download, "the file list is signed with key " + keyId + ", which a signed release revoked",
         false, "revoked=" + keyId + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app.path() / "Update");
        fs::remove(app.path() / "kelvane.log");
        fs::remove(app.path() / "kelvane.state");
        if (!c.state.empty())
            app.write("kelvane.state", c.state);
        const size_t before = server.connectionCount();
        kelvane::TFKelvane& form = openWithVersion("2.0");
        serveDocument(c.edition);
        if (c.comment.empty()) {
            serveDocument("[a.dll]\r\n");
            serveNotFound();
        } else {
            serveSignedList(file, c.comment);
        }
        if (c.downloads)
            serveFile(file.content);
        press(form.Rbtn_Next);

        EXPECT_EQ(visiblePage(), c.page);
        if (c.page == 4) {
            EXPECT_EQ(caption(form.Label10), c.message);
        } else if (c.page == 5) {
            expectFailurePage(c.message);
        }
        if (c.downloads) {
            EXPECT_EQ(caption(form.Rbtn_Next), "更新");
            EXPECT_EQ(app.read("Update/a.dll"), file.content);
        } else {
            EXPECT_FALSE(fs::exists(app.path() / "Update" / "updatefilelist.ini"));
            EXPECT_FALSE(fs::exists(app.path() / "Update" / "a.dll"));
        }
        if (c.page == 4) {
            EXPECT_FALSE(fs::exists(app.path() / "Update")) << "nothing kept without an update";
        }
        ASSERT_GE(server.connectionCount(), before + 3);
        EXPECT_NE(server.received(before + 1).find(" /product/tavuzen/updatefilelist.htm "),
                  std::string::npos)
            << "the list is always fetched";
        EXPECT_NE(server.received(before + 2).find(" /product/tavuzen/updatefilelist.htm.minisig "),
                  std::string::npos);
        const std::string log = app.read("kelvane.log");
        if (c.logged.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find("\tfile list\tupdatefilelist.htm\t" + c.logged), std::string::npos)
                << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "logged once: " << log;
        }
    }
}

} // namespace
