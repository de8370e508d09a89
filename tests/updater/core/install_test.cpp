// The install without a window: the plan and its journal, the backup, the copies into place,
// the rollback, and the recovery at start from an install that a crash interrupted at any
// step. A crash is stood in for by running the steps up to a point and stopping there; the
// real program killed by SIGKILL is in tests/updater/wizard.
#include "platform/files/files.h"
#include "platform/text/ascii.h"
#include "tests/support/temp_folder.h"
#include "updater/apply.h"
#include "updater/failure_log.h"
#include "updater/listed_names.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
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
        app.write("tavu.ini", kIni10);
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
    // The plan as the wizard makes it: with the versions before and after.
    InstallJournal versionedPlan() const {
        InstallJournal journal = plan();
        journal.versions = kelvane::VersionChange{"1.0", "2.0"};
        return journal;
    }
    // The application folder after a complete install of kNew at version 2.0.
    Tree installedTree() const {
        Tree tree = before;
        tree["a.dll"] = "new a";
        tree["b.dll"] = "new b";
        tree["sub/c.dll"] = "new c";
        tree["plugins/"] = tree["plugins/p/"] = "";
        tree["plugins/p/n.dll"] = "new n";
        tree["tavu.ini"] = kIni20;
        return tree;
    }

    static constexpr const char* kIni10 = "; app\r\n[TAVU]\r\nCurrentVer=1.0\r\nLang=x\r\n";
    static constexpr const char* kIni20 = "; app\r\n[TAVU]\r\nCurrentVer=2.0\r\nLang=x\r\n";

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
    EXPECT_EQ(text, "kelvane install journal 2\n"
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
    const auto marked = InstallJournal::Parse(app.read("kelvane.journal"));
    ASSERT_TRUE(marked.has_value());
    EXPECT_TRUE(marked->installed) << "the journal stays, marked, until the cleanup is done";
    ASSERT_TRUE(kelvane::FinishInstall(folders, journal).ok());
    EXPECT_FALSE(fs::exists(app.path() / "kelvane.journal"));
    EXPECT_FALSE(fs::exists(app.path() / "BackFile"));
    EXPECT_FALSE(fs::exists(app.path() / "Update")) << "every listed file and folder went";
    EXPECT_EQ(app.read("plugins/p/n.dll"), "new n");
    EXPECT_EQ(app.read("sub/c.dll"), "new c");
    struct stat info {};
    ::stat((app.path() / "plugins/p/n.dll").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "a new file takes its listed mode";
    ::stat((app.path() / "b.dll").c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "a replaced file keeps its bits";
}

TEST_F(Install, AWorkingFileThatCannotBeRemovedIsNotedAndTheInstallStillFinishes) {
    const InstallJournal journal = plan();
    ASSERT_TRUE(kelvane::BackUpInstalledFiles(folders, journal).ok());
    ASSERT_TRUE(kelvane::InstallUpdatedFiles(folders, journal).ok());
    // A folder where a patch's leftover would be: never deleted, so the cleanup cannot finish it.
    fs::create_directories(app.path() / "Update" / "a.dll.kelvane-patch" / "inner");
    const kelvane::StepResult finished = kelvane::FinishInstall(folders, journal);
    ASSERT_TRUE(finished.ok()) << finished.reason;
    EXPECT_FALSE(fs::exists(app.path() / "kelvane.journal"));
    ASSERT_EQ(finished.leftovers.size(), 1u);
    EXPECT_NE(finished.leftovers[0].find("a.dll.kelvane-patch: it is a folder"), std::string::npos)
        << finished.leftovers[0];
    EXPECT_EQ(app.read("a.dll"), "new a");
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

// The version is part of the install: whatever step a crash interrupts, the next start leaves
// either the old files with the old version or the new files with the new one, and no working
// file of the install.
TEST_F(Install, FilesAndRecordedVersionAgreeAfterACrashAtEveryStep) {
    const InstallJournal journal = versionedPlan();
    struct Stop {
        const char* after;
        bool installed;
    };
    const Stop stops[] = {{"the backup", false},
                          {"the copies", false},
                          {"the version", false},
                          {"the mark", true},
                          {"the cleanup of the backups", true}};
    for (const Stop& stop : stops) {
        SCOPED_TRACE(std::string("crash after ") + stop.after);
        for (const auto& [name, bytes] : kNew)
            app.write("Update/" + platform::withSlashes(name), bytes);
        ASSERT_TRUE(kelvane::BackUpInstalledFiles(folders, journal).ok());
        const std::string_view after = stop.after;
        if (after != "the backup") {
            for (const kelvane::JournalEntry& entry : journal.entries) {
                fs::create_directories((app.path() / entry.target).parent_path());
                ASSERT_TRUE(platform::copyFile(
                    platform::resolveCaseInsensitive(app.path() / "Update", entry.name),
                    app.path() / entry.target));
            }
        }
        if (after != "the backup" && after != "the copies") {
            ASSERT_TRUE(kelvane::RecordInstalledVersion(folders, "2.0"));
        }
        if (stop.installed) {
            InstallJournal marked = journal;
            marked.installed = true;
            ASSERT_TRUE(kelvane::WriteJournal(app.path(), marked));
        }
        if (after == "the cleanup of the backups")
            fs::remove_all(app.path() / "BackFile");

        const kelvane::Recovery recovery = kelvane::RecoverInterruptedInstall(folders);
        EXPECT_TRUE(recovery.found);
        EXPECT_EQ(recovery.finishedInstall, stop.installed);
        EXPECT_TRUE(recovery.result.ok()) << recovery.result.reason;
        EXPECT_EQ(now(), stop.installed ? installedTree() : before);
        EXPECT_EQ(fs::exists(app.path() / "Update"), !stop.installed)
            << "a finished install's downloads go; a rolled-back one's stay for the next try";
        // Back to 1.0 for the next round.
        for (const auto& [path, bytes] : before) {
            if (!path.ends_with('/'))
                app.write(path, bytes);
        }
        fs::remove_all(app.path() / "plugins");
    }
}

// A failure to record the version is a failed install: the rollback puts the files back.
TEST_F(Install, VersionThatCannotBeRecordedFailsTheInstall) {
    const InstallJournal journal = versionedPlan();
    ASSERT_TRUE(kelvane::BackUpInstalledFiles(folders, journal).ok());
    fs::create_directory(app.path() / "tavu.ini.kelvane-tmp"); // the temporary cannot be made
    const kelvane::StepResult installed = kelvane::InstallUpdatedFiles(folders, journal);
    EXPECT_FALSE(installed.ok());
    EXPECT_EQ(installed.file, "tavu.ini");
    fs::remove(app.path() / "tavu.ini.kelvane-tmp");
    ASSERT_TRUE(kelvane::RollBackInstall(folders, journal).ok());
    EXPECT_EQ(app.read("tavu.ini"), kIni10);
    EXPECT_EQ(app.read("a.dll"), "old a");
}

// Only the version line changes, through a fixed temporary that the next start removes, as it
// removes the unique temporaries of earlier updaters and a journal's temporary.
TEST_F(Install, RecordedVersionChangesOneLineAndTemporariesAreRemovedAtStart) {
    ASSERT_TRUE(kelvane::RecordInstalledVersion(folders, "2.0.1"));
    EXPECT_EQ(app.read("tavu.ini"), "; app\r\n[TAVU]\r\nCurrentVer=2.0.1\r\nLang=x\r\n");
    for (const char* leftover :
         {"tavu.ini.kelvane-tmp", ".tavu.ini.Ab12Cd", "kelvane.journal.tmp", "kelvane.state.tmp"})
        app.write(leftover, "half");
    app.write(".tavu.ini.notes", "not ours");
    EXPECT_FALSE(kelvane::RecoverInterruptedInstall(folders).found);
    for (const char* leftover :
         {"tavu.ini.kelvane-tmp", ".tavu.ini.Ab12Cd", "kelvane.journal.tmp", "kelvane.state.tmp"})
        EXPECT_FALSE(fs::exists(app.path() / leftover)) << leftover;
    EXPECT_TRUE(fs::exists(app.path() / ".tavu.ini.notes"));
}

// A journal that cannot be read, or that names paths outside its places, is never acted on:
// nothing it names is touched, it is set aside (reported once), and installs go on.
TEST_F(Install, UntrustworthyJournalIsSetAsideWithNothingTouched) {
    app.write("BackFile/help.chm", "a backup");
    app.write("Update/x.dll", "a download");
    const std::string header = "kelvane install journal 2\nversions\t1.0\t2.0\n";
    const struct {
        const char* what;
        std::string text;
    } journals[] = {
        {"torn", "kelvane install journal 1\nexisted\ta.dll\n"},
        {"another file as a backup", header + "existed\tb.dll\ta.dll\nend\n"},
        {"a backup outside the backup folder", header + "existed\tb.dll\tUpdate/x.dll\nend\n"},
        {"a target in the backup folder", header + "new\tBackFile/help.chm\nend\n"},
        {"a target in the update folder", header + "new\tupdate/x.dll\nend\n"},
        {"the journal as a target", header + "new\tkelvane.journal\nend\n"},
        {"one target twice", header + "new\tc.dll\nnew\tC.DLL\nend\n"},
        {"one backup twice",
         header + "existed\ta.dll\tBackFile/a.dll\nexisted\tb.dll\tBackFile/A.dll\nend\n"},
        {"a folder outside", header + "folder\tUpdate\nend\n"},
        {"an unknown format", "kelvane install journal 3\nend\n"},
    };
    const Tree untouched = treeOf(app.path());
    for (const auto& journal : journals) {
        SCOPED_TRACE(journal.what);
        app.write("kelvane.journal", journal.text);
        const kelvane::Recovery recovery = kelvane::RecoverInterruptedInstall(folders);
        EXPECT_TRUE(recovery.found);
        EXPECT_FALSE(recovery.result.ok());
        EXPECT_NE(recovery.result.reason.find("set aside"), std::string::npos)
            << recovery.result.reason;
        EXPECT_EQ(app.read("kelvane.journal.refused"), journal.text);
        fs::remove(app.path() / "kelvane.journal.refused");
        EXPECT_EQ(treeOf(app.path()), untouched);
        EXPECT_FALSE(kelvane::RecoverInterruptedInstall(folders).found) << "told once";
    }
    EXPECT_TRUE(kelvane::BackUpInstalledFiles(folders, versionedPlan()).ok());
}

// Every journal the writer can produce is read back by the reader and accepted by the
// recovery's checks: plans over names generated from awkward pieces (dots, spaces, letter case,
// both separators, non-ASCII), of which the usable ones are kept as the catalogue keeps them.
TEST(InstallJournalProperty, EveryPlanOfUsableNamesReadsBackAndIsAccepted) {
    const std::vector<std::string> pieces = {"a",  "B",      "x.dll",    ".hidden", "..x", "a b",
                                             "é",  "中文",   "",         ".",       "..",  "A",
                                             "n.", "Update", "BackFile", "c.DLL"};
    std::mt19937 random(20261217);
    auto pick = [&](size_t count) {
        return std::uniform_int_distribution<size_t>(0, count - 1)(random);
    };
    size_t usablePlans = 0;
    for (int round = 0; round < 300; ++round) {
        TempFolder app;
        const InstallFolders folders{app.slashed(), app.slashed() + "Update/",
                                     app.slashed() + "BackFile/"};
        std::vector<std::string> names;
        std::set<std::string> keys;
        for (int n = 0; n < 6; ++n) {
            std::string name;
            for (size_t segment = 0, count = 1 + pick(3); segment < count; ++segment) {
                if (segment > 0)
                    name += pick(2) ? '\\' : '/';
                name += pieces[pick(pieces.size())];
            }
            if (!kelvane::ProblemWithListedName(name).empty() ||
                kelvane::IsUpdaterWorkingFile(name) ||
                kelvane::ResolvesInto(app.path(), name, app.path() / "Update") ||
                kelvane::ResolvesInto(app.path(), name, app.path() / "BackFile") ||
                !keys.insert(kelvane::ListedNameKey(name)).second)
                continue;
            names.push_back(name);
            // Some of them exist already, in another letter case (where no other name made a
            // file of one of its folders).
            if (pick(2)) {
                try {
                    app.write(platform::lowerAscii(platform::withSlashes(name)), "old");
                } catch (const std::exception&) {
                    // another name made a file of one of its folders, or a folder of it
                }
            }
        }
        InstallJournal journal = kelvane::PlanInstall(folders, names);
        journal.versions = kelvane::VersionChange{"1.0\tbeta\\", "2.0"};
        journal.installed = pick(2);
        const std::string text = journal.Text();
        const auto parsed = InstallJournal::Parse(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed->Text(), text);
        EXPECT_EQ(parsed->versions->from, "1.0\tbeta\\");
        EXPECT_EQ(kelvane::ProblemWithJournal(folders, *parsed), "") << text;
        usablePlans += names.empty() ? 0 : 1;
    }
    EXPECT_GT(usablePlans, 200u) << "the generator makes usable names";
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

// The release's health check: a small script, one of the listed files, run after the copies and
// before the version is recorded. Exit status 0 keeps the install; anything else fails the step
// with how it ended and its last lines, and the rollback then puts back files and version.
struct HealthCase {
    const char* what;
    std::string script; // after "#!/bin/sh\n"
    std::vector<std::string> arguments;
    bool passes;
    std::string ending = {};     // the start of how it ended, in the reason
    std::string lastOutput = {}; // the end of the reason
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

void PrintTo(const HealthCase& c, std::ostream* out) {
    *out << c.what;
}

class HealthCheckInstall : public Install, public ::testing::WithParamInterface<HealthCase> {};

TEST_P(HealthCheckInstall, KeepsOrRollsBackTheInstall) {
    const HealthCase& c = GetParam();
    app.write("Update/tools/check.sh", "#!/bin/sh\n" + c.script);
    std::vector<std::string> listed = names();
    listed.push_back("tools\\check.sh");
    InstallJournal journal = kelvane::PlanInstall(folders, listed);
    journal.versions = kelvane::VersionChange{"1.0", "2.0"};
    journal.entries.back().newFileMode = 0755;
    journal.healthCheck = kelvane::HealthCheck{
        .program = "TOOLS/check.sh", .arguments = c.arguments, .timeout = c.timeout};
    ASSERT_TRUE(kelvane::BackUpInstalledFiles(folders, journal).ok());
    const kelvane::StepResult step = kelvane::InstallUpdatedFiles(folders, journal);
    if (c.passes) {
        ASSERT_TRUE(step.ok()) << step.reason;
        EXPECT_EQ(app.read("ran-in"), app.path().string() + "\n");
        EXPECT_EQ(app.read("ran-with"), "--quick two\n");
        EXPECT_EQ(app.read("tavu.ini"), kIni20);
        ASSERT_TRUE(kelvane::FinishInstall(folders, journal).ok());
        Tree expected = installedTree();
        expected["tools/"] = "";
        expected["tools/check.sh"] = "#!/bin/sh\n" + c.script;
        expected["ran-in"] = app.read("ran-in");
        expected["ran-with"] = app.read("ran-with");
        EXPECT_EQ(now(), expected);
        return;
    }
    EXPECT_FALSE(step.ok());
    EXPECT_TRUE(step.healthCheck);
    EXPECT_EQ(step.file, "TOOLS/check.sh");
    EXPECT_TRUE(step.reason.starts_with("the health check \"TOOLS/check.sh\" failed: " + c.ending))
        << step.reason;
    EXPECT_TRUE(step.reason.ends_with(c.lastOutput)) << step.reason;
    EXPECT_EQ(app.read("tavu.ini"), kIni10) << "the version is recorded only after the check";
    EXPECT_FALSE(InstallJournal::Parse(app.read("kelvane.journal"))->installed);
    ASSERT_TRUE(kelvane::RollBackInstall(folders, journal).ok());
    Tree restored = now();
    for (auto it = restored.begin(); it != restored.end();)
        it = it->first.starts_with("BackFile/") ? restored.erase(it) : std::next(it);
    EXPECT_EQ(restored, before) << "the old release byte for byte, with its version";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HealthCheckInstall,
    ::testing::Values(
        HealthCase{"exit status 0, in the application folder, with its arguments",
                   "pwd > ran-in\necho \"$@\" > ran-with\n",
                   {"--quick", "two"},
                   true},
        HealthCase{"exit status 3",
                   "i=1\nwhile [ $i -le 15 ]; do echo line $i; i=$((i+1)); done\necho oops >&2\n"
                   "exit 3\n",
                   {},
                   false,
                   "exit status 3",
                   "its last output: | line 7 | line 8 | line 9 | line 10 | line 11 | line 12 | "
                   "line 13 | line 14 | line 15 | oops"},
        HealthCase{"killed by a signal",
                   "echo going\nkill -9 $$\n",
                   {},
                   false,
                   "killed by signal 9",
                   "its last output: | going"},
        HealthCase{"no end in time",
                   "echo waiting\nsleep 30 &\nwait\n",
                   {},
                   false,
                   "no end within 300 ms, killed",
                   "its last output: | waiting",
                   std::chrono::milliseconds(300)},
        HealthCase{"silent failure", "exit 1\n", {}, false, "exit status 1", "it wrote nothing"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// The check's program must start: one that is not executable fails the step like a failing
// check.
TEST_F(Install, HealthCheckThatCannotStartRollsBack) {
    app.write("Update/check.sh", "#!/bin/sh\nexit 0\n");
    std::vector<std::string> listed = names();
    listed.push_back("check.sh");
    InstallJournal journal = kelvane::PlanInstall(folders, listed);
    journal.versions = kelvane::VersionChange{"1.0", "2.0"};
    journal.healthCheck = kelvane::HealthCheck{.program = "check.sh", .arguments = {}};
    ASSERT_TRUE(kelvane::BackUpInstalledFiles(folders, journal).ok());
    const kelvane::StepResult step = kelvane::InstallUpdatedFiles(folders, journal);
    EXPECT_TRUE(step.healthCheck);
    EXPECT_NE(step.reason.find("cannot be started: Permission denied"), std::string::npos)
        << step.reason;
    EXPECT_EQ(app.read("tavu.ini"), kIni10);
}

// The value of a "healthcheck" line: the program, then its arguments, split at spaces and tabs.
TEST(HealthCheckLine, NamesTheProgramAndItsArguments) {
    struct Case {
        const char* value;
        std::vector<std::string> words; // empty: refused
    } cases[] = {
        {"check.exe", {"check.exe"}},
        {"tools\\check.sh --quick  --db\ttavuzen.mdb",
         {"tools\\check.sh", "--quick", "--db", "tavuzen.mdb"}},
        {"  check.exe  ", {"check.exe"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const Case& c : cases) {
        const auto check = kelvane::ParseHealthCheck(c.value);
        if (c.words.empty()) {
            EXPECT_FALSE(check.has_value()) << c.value;
            continue;
        }
        ASSERT_TRUE(check.has_value()) << c.value;
        std::vector<std::string> words = {check->program};
        words.insert(words.end(), check->arguments.begin(), check->arguments.end());
        EXPECT_EQ(words, c.words) << c.value;
    }
}

} // namespace
