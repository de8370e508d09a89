// The second and third presses of the main button: the install with its backup, rollback and
// cleanup, and the finish that records the version and starts the main program.
#include "tests/updater/wizard/wizard_fixture.h"
#include "updater/file_digest.h"

#include <sys/stat.h>

namespace {

using kelvanetest::ReleaseFile;
using kelvanetest::WizardTest;
using platform::dialogs::RecordingDialogs;
using Texts = std::vector<std::string>;
namespace fs = std::filesystem;

const std::string kIni = "; Zenplar settings\r\n"
                         "[TAVU]\r\n"
                         "Server = db01 \r\n"
                         "CurrentVer=1.0\r\n"
                         "Lang=中文\r\n"
                         "\r\n"
                         "[Window]\r\n"
                         "CurrentVer=keep\r\n";

class InstallTest : public WizardTest {
protected:
    // Opens the wizard and runs the check and the downloads of this release, up to "更新".
    kelvane::TFKelvane& downloadRelease(const std::string& version,
                                        const std::vector<ReleaseFile>& files) {
        if (!fs::exists(app.path() / "tavu.ini"))
            app.write("tavu.ini", kIni);
        kelvane::TFKelvane& form = openWizard();
        serveRelease(version, files);
        press(form.Rbtn_Next);
        EXPECT_EQ(caption(form.Rbtn_Next), "更新");
        return form;
    }

    void expectPage(int page, const std::string& outcomeLabel, const std::string& text) {
        EXPECT_EQ(visiblePage(), page);
        EXPECT_EQ(wizard->FPage, page);
        const QLabel* label = outcomeLabel == "Label10" ? wizard->Label10 : wizard->Label16;
        EXPECT_EQ(caption(label), text);
        EXPECT_EQ(caption(wizard->Rbtn_Next), "确定");
        EXPECT_TRUE(wizard->Rbtn_Next->isEnabled());
        EXPECT_FALSE(wizard->Rbtn_Cancel->isEnabled());
    }

    bool isExecutable(const std::string& relative) const {
        return ::access((app.path() / relative).c_str(), X_OK) == 0;
    }

    // Every entry below a folder of the application folder, as relative paths.
    Texts entriesBelow(const std::string& folder) const {
        Texts entries;
        for (const auto& entry : fs::recursive_directory_iterator(app.path() / folder))
            entries.push_back(fs::relative(entry.path(), app.path() / folder).string());
        std::sort(entries.begin(), entries.end());
        return entries;
    }
};

TEST_F(InstallTest, FinishedInstallReplacesTheFilesAndCleansUp) {
    writeMainProgram("duvuvov.exe", "old");
    app.write("a.dll", "old a");
    app.write("plugins/p.dll", "old p");
    app.write("tavuzen.mdb", "the database");
    app.write("keep.txt", "not in the update");
    // A file in the update folder that the list does not name stays there.
    app.write("Update/plugins/notes.txt", "unlisted");
    // A second name for the old a.dll: the install must put a new file in place, not
    // rewrite the old one where it lies.
    fs::create_hard_link(app.path() / "a.dll", app.path() / "a.dll.link");

    const std::vector<ReleaseFile> files{{"DUVUVOV.EXE", mainProgramScript("new")},
                                         {"a.dll", "new a"},
                                         {"plugins\\p.dll", "new p"},
                                         {"brand-new.dll", "new file"}};
    kelvane::TFKelvane& form = downloadRelease("2.0", files);
    press(form.Rbtn_Next);

    expectPage(4, "Label10", "更新完成");
    EXPECT_EQ(form.Label10->size(), form.Label10->sizeHint());
    EXPECT_EQ(app.read("duvuvov.exe"), mainProgramScript("new"));
    EXPECT_FALSE(fs::exists(app.path() / "DUVUVOV.EXE")) << "one file, matched by letter case";
    EXPECT_TRUE(isExecutable("duvuvov.exe")) << "the installed file keeps its permissions";
    EXPECT_EQ(app.read("a.dll"), "new a");
    EXPECT_EQ(app.read("a.dll.link"), "old a");
    EXPECT_EQ(app.read("plugins/p.dll"), "new p");
    EXPECT_EQ(app.read("brand-new.dll"), "new file");
    EXPECT_EQ(app.read("tavuzen.mdb"), "the database");
    EXPECT_EQ(app.read("keep.txt"), "not in the update");
    EXPECT_FALSE(fs::exists(app.path() / "BackFile"));
    EXPECT_EQ(entriesBelow("Update"), (Texts{"plugins", "plugins/notes.txt"}));
    std::string expected = kIni;
    expected.replace(expected.find("CurrentVer=1.0"), 14, "CurrentVer=2.0");
    EXPECT_EQ(app.read("tavu.ini"), expected) << "the version went in with the files";
    EXPECT_FALSE(fs::exists(app.path() / "kelvane.journal"));
    for (const auto& entry : fs::directory_iterator(app.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.front(), '.') << "no temporary file left";
        EXPECT_FALSE(name.ends_with(".kelvane-tmp")) << name;
    }

    // 确定: the main program starts, the program ends.
    press(form.Rbtn_Next);
    EXPECT_EQ(app.read("tavu.ini"), expected);
    EXPECT_EQ(form.FIni, nullptr);
    EXPECT_TRUE(form.EndRequested());
    ASSERT_EQ(openedFiles.size(), 1u);
    EXPECT_EQ(openedFiles[0], app.path() / "duvuvov.exe");
    ASSERT_TRUE(waitForFile(app.path() / "started")) << "the main program did not start";
    EXPECT_EQ(app.read("started"), "new\n");
}

// A failed copy into the application folder restores every file that has a backup copy,
// removes the files that were new, keeps both working folders and logs why.
TEST_F(InstallTest, FailedCopyRollsBack) {
    app.write("a.dll", "old a");
    app.write("c.dll", "old c");
    app.write("tavuzen.mdb", "the database");
    // b.dll cannot be replaced: a folder with content lies in its place.
    app.write("b.dll/inside.txt", "in the way");

    const std::vector<ReleaseFile> files{
        {"n.dll", "new n"}, {"a.dll", "new a"}, {"b.dll", "new b"}, {"c.dll", "new c"}};
    kelvane::TFKelvane& form = downloadRelease("2.0", files);
    press(form.Rbtn_Next);

    expectPage(5, "Label16", "复制文件出错!");
    EXPECT_EQ(app.read("a.dll"), "old a") << "restored from the backup";
    EXPECT_EQ(app.read("c.dll"), "old c") << "never replaced";
    EXPECT_FALSE(fs::exists(app.path() / "n.dll")) << "new in the release: removed again";
    EXPECT_EQ(app.read("b.dll/inside.txt"), "in the way");
    EXPECT_FALSE(fs::exists(app.path() / "kelvane.journal")) << "the rollback is complete";
    EXPECT_EQ(entriesBelow("BackFile"), (Texts{"a.dll", "c.dll", "tavuzen.mdb"}));
    EXPECT_EQ(app.read("BackFile/a.dll"), "old a");
    for (const ReleaseFile& file : files)
        EXPECT_EQ(app.read("Update/" + file.name), file.content) << "downloads stay";
    EXPECT_TRUE(fs::exists(app.path() / "Update" / "updatefilelist.ini"));
    const std::string log = app.read("kelvane.log");
    EXPECT_NE(log.find("\tinstall\tb.dll\tcannot rename "), std::string::npos) << log;

    // 确定 after a failure records nothing and starts nothing.
    press(form.Rbtn_Next);
    EXPECT_EQ(app.read("tavu.ini"), kIni);
    EXPECT_TRUE(openedFiles.empty());
    EXPECT_TRUE(form.EndRequested());
}

// A new file of the release takes the permission bits its "mode" key gives, so that a new
// program of the release can run; a replaced file keeps its own.
TEST_F(InstallTest, NewFilesTakeTheirListedMode) {
    app.write("tavu.ini", kIni);
    app.write("old.sh", "old");
    fs::permissions(app.path() / "old.sh", fs::perms(0700));
    kelvane::TFKelvane& form = openWizard();
    serveDocument("2.0");
    serveDocument("[tools\\helper.exe]\r\nmode=755\r\n[old.sh]\r\nmode=644\r\n[data.dll]\r\n");
    serveFile("#!/bin/sh\n");
    serveFile("new");
    serveFile("data");
    press(form.Rbtn_Next);
    press(form.Rbtn_Next);
    expectPage(4, "Label10", "更新完成");
    EXPECT_TRUE(isExecutable("tools/helper.exe"));
    EXPECT_EQ(fs::status(app.path() / "old.sh").permissions(), fs::perms(0700));
    EXPECT_EQ(fs::status(app.path() / "data.dll").permissions(), fs::perms(0644));
}

// An install that a crash interrupted is rolled back when the wizard next starts, before
// anything else; the user is told once, and the check then runs as usual.
TEST_F(InstallTest, InterruptedInstallIsRolledBackAtStartAndToldOnce) {
    app.write("tavu.ini", kIni);
    app.write("a.dll", "new a"); // replaced before the crash
    app.write("BackFile/a.dll", "old a");
    app.write("b.dll", "old b"); // not yet replaced
    app.write("BackFile/b.dll", "old b");
    app.write("n.dll", "new n"); // new in the release
    app.write("c.dll.kelvane-tmp", "half a copy");
    app.write("kelvane.journal", "kelvane install journal 1\n"
                                 "existed\ta.dll\tBackFile/a.dll\n"
                                 "existed\tb.dll\tBackFile/b.dll\n"
                                 "new\tn.dll\n"
                                 "existed\tc.dll\tBackFile/c.dll\n"
                                 "end\n");
    app.write("c.dll", "old c"); // its backup was never made: never replaced
    kelvane::TFKelvane& form = openWizard();
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(dialogs.records()[0].text, "上次升级没有完成，已恢复为升级前的文件。");
    EXPECT_EQ(dialogs.records()[0].title, "提示信息");
    EXPECT_EQ(app.read("a.dll"), "old a");
    EXPECT_EQ(app.read("b.dll"), "old b");
    EXPECT_EQ(app.read("c.dll"), "old c");
    EXPECT_FALSE(fs::exists(app.path() / "n.dll"));
    EXPECT_FALSE(fs::exists(app.path() / "c.dll.kelvane-tmp"));
    EXPECT_FALSE(fs::exists(app.path() / "kelvane.journal"));
    EXPECT_FALSE(fs::exists(app.path() / "BackFile"));
    EXPECT_EQ(visiblePage(), 1);
    EXPECT_EQ(form.FCurrentVer, "1.0");
    EXPECT_NE(app.read("kelvane.log").find("\trecovery\t-\tan interrupted install was rolled back"),
              std::string::npos);

    wizard.reset();
    openWizard();
    EXPECT_EQ(dialogs.records().size(), 1u) << "told once";
}

// An empty release without a database file: the saved list goes, both folders go, and the
// outcome is still a finished update.
TEST_F(InstallTest, EmptyReleaseWithoutDatabase) {
    kelvane::TFKelvane& form = downloadRelease("2.0", {});
    press(form.Rbtn_Next);
    expectPage(4, "Label10", "更新完成");
    EXPECT_FALSE(fs::exists(app.path() / "Update"));
    EXPECT_FALSE(fs::exists(app.path() / "BackFile"));
}

// The install writes the version into its own line only; a key that is missing is added to
// its section, and a line break at the end of the published text is not written.
TEST_F(InstallTest, InstallRecordsTheVersionInItsLine) {
    struct Case {
        std::string ini;
        std::string published;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"[TAVU]\nCurrentVer=1.0\nOther=1\n", "2.0", "[TAVU]\nCurrentVer=2.0\nOther=1\n"},
        {"[tavu]\r\ncurrentver = 1.0\r\n", "2.0\r\n", "[tavu]\r\ncurrentver =2.0\r\n"},
        {"[Other]\r\nx=1\r\n[TAVU]\r\nName=z\r\n", "2.0",
         "[Other]\r\nx=1\r\n[TAVU]\r\nName=z\r\nCurrentVer=2.0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        app.write("tavu.ini", c.ini);
        kelvane::TFKelvane& form = downloadRelease(c.published, {});
        press(form.Rbtn_Next);
        expectPage(4, "Label10", "更新完成");
        EXPECT_EQ(app.read("tavu.ini"), c.expected);
        press(form.Rbtn_Next);
        EXPECT_EQ(app.read("tavu.ini"), c.expected);
        EXPECT_TRUE(form.EndRequested());
    }
}

// A configuration file that cannot be written fails the install like a failed copy: the old
// files are put back and the log says why. While the old version cannot be confirmed either,
// the journal stays, and the next start finishes the rollback.
TEST_F(InstallTest, VersionThatCannotBeRecordedFailsTheInstall) {
    writeMainProgram("duvuvov.exe", "main");
    app.write("a.dll", "old a");
    kelvane::TFKelvane& form = downloadRelease("2.0", {{"a.dll", "new a"}});

    // Something that cannot be replaced by a file now stands where tavu.ini was.
    fs::remove(app.path() / "tavu.ini");
    app.write("tavu.ini/locked", "");
    press(form.Rbtn_Next);
    expectPage(5, "Label16", "复制文件出错!");
    EXPECT_EQ(app.read("a.dll"), "old a");
    EXPECT_EQ(app.read("tavu.ini/locked"), "");
    const std::string log = app.read("kelvane.log");
    EXPECT_NE(log.find("\tinstall\ttavu.ini\t"), std::string::npos) << log;
    EXPECT_NE(log.find("\trollback\ttavu.ini\t"), std::string::npos) << log;
    press(form.Rbtn_Next);
    EXPECT_TRUE(openedFiles.empty());

    fs::remove_all(app.path() / "tavu.ini");
    app.write("tavu.ini", kIni);
    wizard.reset();
    openWizard();
    ASSERT_EQ(dialogs.records().size(), 1u);
    EXPECT_EQ(dialogs.records()[0].text, "上次升级没有完成，已恢复为升级前的文件。");
    EXPECT_FALSE(fs::exists(app.path() / "kelvane.journal"));
    EXPECT_EQ(app.read("tavu.ini"), kIni);
    EXPECT_EQ(app.read("a.dll"), "old a");
}

// Closing the window after a finished install loses nothing: the version went in with the
// files, so the next run offers no older release as an update.
TEST_F(InstallTest, ClosingAfterTheInstallKeepsTheRecordedVersion) {
    writeMainProgram("duvuvov.exe", "main");
    kelvane::TFKelvane& form = downloadRelease("2.0", {{"a.dll", "new a"}});
    press(form.Rbtn_Next);
    expectPage(4, "Label10", "更新完成");
    pressKey(Qt::Key_Escape);
    EXPECT_EQ(visiblePage(), 4) << "Esc does nothing on page 4";
    EXPECT_TRUE(form.close());
    std::string expected = kIni;
    expected.replace(expected.find("CurrentVer=1.0"), 14, "CurrentVer=2.0");
    EXPECT_EQ(app.read("tavu.ini"), expected);
    EXPECT_TRUE(openedFiles.empty());
}

// The release's health check decides between the finished page and the failure page; a failed
// check leaves the old files and version, and its log line says how it ended.
TEST_F(InstallTest, HealthCheckKeepsOrRollsBackTheInstall) {
    struct Case {
        const char* what;
        const char* exitStatus;
        int page;
        std::string message;
    } cases[] = {
        {"passes", "0", 4, "更新完成"},
        {"fails", "2", 5, "新版本检查未通过，已恢复为原来的版本!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app.path());
        fs::create_directories(app.path());
        app.write("tavu.ini", kIni);
        app.write("a.dll", "old a");
        kelvane::TFKelvane& form = openWizard();
        serveDocument("2.0");
        const std::string script =
            std::string("#!/bin/sh\necho \"checked $1\"\nexit ") + c.exitStatus + "\n";
        const testsupport::TempFolder scratch;
        serveDocument("healthcheck=check.sh --verbose\r\n[check.sh]\r\nmode=755\r\nsha256=" +
                      kelvane::Sha256OfFile(scratch.write("check.sh", script)).value_or("") +
                      "\r\n[a.dll]\r\n");
        serveFile(script);
        serveFile("new a");
        press(form.Rbtn_Next);
        press(form.Rbtn_Next);
        expectPage(c.page, c.page == 4 ? "Label10" : "Label16", c.message);
        const std::string log = app.read("kelvane.log");
        if (c.page == 4) {
            EXPECT_EQ(app.read("a.dll"), "new a");
            EXPECT_NE(app.read("tavu.ini").find("CurrentVer=2.0"), std::string::npos);
            EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(app.read("a.dll"), "old a");
            EXPECT_FALSE(fs::exists(app.path() / "check.sh")) << "new in the release: removed";
            EXPECT_EQ(app.read("tavu.ini"), kIni);
            EXPECT_FALSE(fs::exists(app.path() / "kelvane.journal"));
            EXPECT_NE(log.find("\thealth check\tcheck.sh\tthe health check \"check.sh --verbose\" "
                               "failed: exit status 2; its last output: | checked --verbose"),
                      std::string::npos)
                << log;
        }
        wizard.reset();
    }
}

} // namespace
