// The install without a window: the plan and its journal, the backup, the copies into place,
// the rollback, and the recovery at start from an install that a crash interrupted at any
// step. A crash is stood in for by running the steps up to a point and stopping there; the
// real program killed by SIGKILL is in tests/kelvane.
#include "platform/files/files.h"
#include "tests/support/temp_folder.h"
#include "updater/apply.h"
#include "updater/failure_log.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using kelvane::InstallFolders;
using kelvane::InstallJournal;
using testsupport::TempFolder;
using Tree = std::map<std::string, std::string>;

// Every file below a folder, by relative path, with its bytes; folders as "<path>/".
Tree treeOf(const fs::path& root, const std::vector<std::string>& leaveOut = {}) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        if (std::find(leaveOut.begin(), leaveOut.end(), relative) != leaveOut.end()) {
            it.disable_recursion_pending();
            continue;
        }
        tree[it->is_directory() ? relative + "/" : relative] =
            it->is_directory() ? "" : testsupport::readFile(it->path());
    }
    return tree;
}

class Install : public ::testing::Test {
protected:
    Install() : folders{app.slashed(), app.slashed() + "Update/", app.slashed() + "BackFile/"} {
        app.write("a.dll", "old a");
        app.write("b.dll", "old b");
        app.write("sub/c.dll", "old c");
        app.write("tavuzen.mdb", "the database");
        app.write("keep.txt", "not in the update");
        for (const auto& [name, bytes] : kNew)
            app.write("Update/" + platform::withSlashes(name), bytes);
        before = treeOf(app.path(), {"Update"});
    }

    InstallJournal plan() const { return kelvane::PlanInstall(folders, names()); }
    static std::vector<std::string> names() {
        std::vector<std::string> list;
        for (const auto& [name, bytes] : kNew)
            list.push_back(name);
        return list;
    }
    Tree now() const { return treeOf(app.path(), {"Update"}); }

    // The release: two files replaced, one in a subfolder, one new in a new folder.
    inline static const std::vector<std::pair<std::string, std::string>> kNew{
        {"a.dll", "new a"},
        {"SUB\\C.DLL", "new c"},
        {"b.dll", "new b"},
        {"plugins/p/n.dll", "new n"}};

    TempFolder app;
    InstallFolders folders;
    Tree before;
};

TEST_F(Install, PlanNamesTargetsBackupsAndNewFolders) {
    const InstallJournal journal = plan();
    ASSERT_EQ(journal.entries.size(), 4u);
    EXPECT_EQ(journal.entries[1].target, "sub/c.dll") << "letter case of what exists";
    EXPECT_TRUE(journal.entries[1].existed);
    EXPECT_EQ(journal.entries[1].backup, "BackFile/SUB/C.DLL");
    EXPECT_FALSE(journal.entries[3].existed);
    EXPECT_EQ(journal.createdFolders, (std::vector<std::string>{"plugins", "plugins/p"}));

    const std::string text = journal.Text();
    EXPECT_EQ(text, "kelvane install journal 1\n"
                    "existed\ta.dll\tBackFile/a.dll\n"
                    "existed\tsub/c.dll\tBackFile/SUB/C.DLL\n"
                    "existed\tb.dll\tBackFile/b.dll\n"
                    "new\tplugins/p/n.dll\n"
                    "folder\tplugins\n"
                    "folder\tplugins/p\n"
                    "end\n");
    const auto parsed = InstallJournal::Parse(text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->Text(), text);
    const std::string torn[] = {text.substr(0, text.size() - 1), text.substr(0, text.size() - 4),
                                "existed\ta\tb\nend\n",
                                "kelvane install journal 1\nnew\t../x\nend\n"};
    for (const std::string& broken : torn)
        EXPECT_FALSE(InstallJournal::Parse(broken).has_value()) << broken;
}

TEST_F(Install, FinishedInstallLeavesNoJournalAndModesOnNewFiles) {
    InstallJournal journal = plan();
    journal.entries[3].newFileMode = 0755;
    ::chmod((app.path() / "b.dll").c_str(), 0600);
    ASSERT_TRUE(kelvane::BackUpInstalledFiles(folders, journal).ok());
    EXPECT_TRUE(fs::exists(app.path() / "kelvane.journal"));
    ASSERT_TRUE(kelvane::InstallUpdatedFiles(folders, journal).ok());
    EXPECT_FALSE(fs::exists(app.path() / "kelvane.journal"));
    EXPECT_EQ(app.read("plugins/p/n.dll"), "new n");
    EXPECT_EQ(app.read("sub/c.dll"), "new c");
    struct stat info {};
    ::stat((app.path() / "plugins/p/n.dll").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "a new file takes its listed mode";
    ::stat((app.path() / "b.dll").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "a replaced file keeps its bits";
}

// A crash after k of the install's steps (journal, backups, copies): the recovery at the next
// start puts back every byte of the application folder, removes what was new, and owns up
// to no backup after it.
TEST_F(Install, RecoveryAfterACrashAtEveryStepRestoresTheOldFolder) {
    const InstallJournal journal = plan();
    const std::vector<std::pair<std::string, std::string>> copies = kNew;
    for (size_t copied = 0; copied <= copies.size(); ++copied) {
        SCOPED_TRACE("crash after " + std::to_string(copied) + " copies");
        ASSERT_TRUE(kelvane::BackUpInstalledFiles(folders, journal).ok());
        for (size_t i = 0; i < copied; ++i) {
            const fs::path target = app.path() / journal.entries[i].target;
            fs::create_directories(target.parent_path());
            ASSERT_TRUE(platform::copyFile(
                app.path() / "Update" / platform::withSlashes(copies[i].first), target));
        }
        // A copy under way when the crash came leaves its temporary file.
        app.write(journal.entries[copied % copies.size()].target + ".kelvane-tmp", "half");

        const kelvane::Recovery recovery = kelvane::RecoverInterruptedInstall(folders);
        EXPECT_TRUE(recovery.found);
        EXPECT_TRUE(recovery.result.ok()) << recovery.result.reason;
        EXPECT_EQ(now(), before);
        EXPECT_FALSE(kelvane::RecoverInterruptedInstall(folders).found) << "told once";
    }
}

// The fault that lost the only good copy: a second install after an interrupted one backed the
// new files up over the good backups. Now the backup step refuses while a journal is left,
// and stale copies in the backup folder are never restored.
TEST_F(Install, LeftJournalBlocksTheNextBackupAndStaleBackupsAreNotRestored) {
    const InstallJournal journal = plan();
    ASSERT_TRUE(kelvane::BackUpInstalledFiles(folders, journal).ok());
    ASSERT_TRUE(platform::copyFile(app.path() / "Update/a.dll", app.path() / "a.dll"));
    const kelvane::StepResult again = kelvane::BackUpInstalledFiles(folders, journal);
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(app.read("BackFile/a.dll"), "old a") << "the good backup is untouched";
    ASSERT_TRUE(kelvane::RecoverInterruptedInstall(folders).result.ok());
    EXPECT_EQ(now(), before);

    // A backup folder left by an earlier failed run holds another b.dll.
    app.write("BackFile/b.dll", "stale b from an earlier run");
    ASSERT_TRUE(kelvane::BackUpInstalledFiles(folders, journal).ok());
    EXPECT_EQ(app.read("BackFile/b.dll"), "old b");
    ASSERT_TRUE(kelvane::RecoverInterruptedInstall(folders).result.ok());
    EXPECT_EQ(now(), before);
}

TEST_F(Install, FailedCopyRollsBackAndRemovesNewFiles) {
    InstallJournal journal = plan();
    ASSERT_TRUE(kelvane::BackUpInstalledFiles(folders, journal).ok());
    fs::remove(app.path() / "Update/b.dll"); // the third copy fails: its file is gone
    const kelvane::StepResult installed = kelvane::InstallUpdatedFiles(folders, journal);
    EXPECT_FALSE(installed.ok());
    EXPECT_EQ(installed.file, "b.dll");
    EXPECT_EQ(app.read("a.dll"), "new a");
    ASSERT_TRUE(kelvane::RollBackInstall(folders, journal).ok());
    Tree expected = before;
    for (const char* backup : {"BackFile/", "BackFile/a.dll", "BackFile/SUB/", "BackFile/SUB/C.DLL",
                               "BackFile/b.dll", "BackFile/tavuzen.mdb"})
        expected[backup] = testsupport::readFile(app.path() / backup);
    EXPECT_EQ(now(), expected) << "old files back, new ones gone; backups stay after a failure";
}

TEST_F(Install, UnreadableJournalIsKeptAndReported) {
    app.write("kelvane.journal", "kelvane install journal 1\nexisted\ta.dll\n");
    const kelvane::Recovery recovery = kelvane::RecoverInterruptedInstall(folders);
    EXPECT_TRUE(recovery.found);
    EXPECT_FALSE(recovery.result.ok());
    EXPECT_TRUE(fs::exists(app.path() / "kelvane.journal"));
    EXPECT_FALSE(kelvane::BackUpInstalledFiles(folders, plan()).ok()) << "no install over it";
}

TEST_F(Install, JournalBeingWrittenWhenTheCrashCameIsDropped) {
    app.write("kelvane.journal.tmp", "kelvane install journal 1\nexis");
    EXPECT_FALSE(kelvane::RecoverInterruptedInstall(folders).found);
    EXPECT_FALSE(fs::exists(app.path() / "kelvane.journal.tmp"));
}

TEST(FailureLog, KeepsWholeLinesUpToItsLimit) {
    TempFolder app;
    const kelvane::FailureLog log(app.path(), 1000);
    log.Append("download", "report.dll", "HEAD answered \"HTTP/1.1 404\"\r\nInjected\tline");
    std::string first = app.read("kelvane.log");
    EXPECT_EQ(first.substr(19),
              "\tdownload\treport.dll\tHEAD answered \"HTTP/1.1 404\"  Injected line\n");
    for (int i = 0; i < 100; ++i)
        log.Append("install", "f" + std::to_string(i) + ".dll", "No space left on device");
    const std::string text = app.read("kelvane.log");
    EXPECT_LE(text.size(), 1000u);
    EXPECT_GT(text.size(), 500u);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(text.find('\t')).rfind("\tinstall\tf", 0), 0u)
        << "starts with a whole line";
    EXPECT_NE(text.find("\tf99.dll\t"), std::string::npos);
    EXPECT_FALSE(fs::exists(app.path() / "kelvane.log.tmp"));
}

} // namespace
