/*
 * Runs the file operations against real files in a temporary folder made for each test. They cover
 * copying, staged replacement, durable removal, whole-file reading and writing, and path lookup
 * that ignores letter case. A recurring check is that a target keeps its old content until the new
 * one is complete, and that neither success nor failure leaves a temporary file beside it, which
 * the tests see by counting folder entries. Failures are expected as returned values with a
 * reason, not as exceptions.
 */
#include "platform/files/files.h"
#include "platform/files/staged_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat fails, the zeroed struct gives 0, which matches none of the modes expected in these tests.
mode_t modeOf(const fs::path& p) {
    struct stat info {};
    ::stat(p.c_str(), &info);
    return info.st_mode & 07777;
}

// Counts direct children only, so a subfolder is one entry however much it holds. This is how the
// tests notice a leftover temporary file whatever its name.
size_t entryCount(const fs::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++n;
    return n;
}

TEST(CopyFile, ReplacesTheTargetAndKeepsItsPermissions) {
    TempFolder t;
    // The explicit length 9 keeps the zero byte and what follows it (3 + 1 + 5). Built from the
    // literal alone, the string would end at "new" and the test would not show that binary content
    // survives.
    const auto source = t.write("Update/app.exe", std::string("new\0bytes", 9));
    const auto target = t.write("app.exe", "old");
    ::chmod(source.c_str(), 0600);
    ::chmod(target.c_str(), 0755);
    ASSERT_TRUE(platform::copyFile(source, target));
    EXPECT_EQ(testsupport::readFile(target), std::string("new\0bytes", 9));
    // The target's own 0755 stays, although the source has 0600: replacing a program must not make
    // it lose its execute bits.
    EXPECT_EQ(modeOf(target), 0755u);
    EXPECT_EQ(entryCount(t.path()), 2u) << "no temporary file left beside the target";
}

TEST(CopyFile, NewTargetTakesTheSourcePermissions) {
    TempFolder t;
    const auto source = t.write("a.sh", "#!/bin/sh\n");
    ::chmod(source.c_str(), 0750);
    ASSERT_TRUE(platform::copyFile(source, t.path() / "b.sh"));
    EXPECT_EQ(modeOf(t.path() / "b.sh"), 0750u);
}

TEST(CopyFile, FailuresReportFalseAndLeaveTheTarget) {
    TempFolder t;
    const auto target = t.write("app.exe", "old");
    EXPECT_FALSE(platform::copyFile(t.path() / "missing", target));
    EXPECT_EQ(t.read("app.exe"), "old");
    // The missing parent folder is not created for the caller; the copy fails.
    EXPECT_FALSE(platform::copyFile(target, t.path() / "no-folder" / "app.exe"));
    fs::create_directory(t.path() / "folder");
    EXPECT_FALSE(platform::copyFile(t.path() / "folder", t.path() / "copy"));
    // Only app.exe and "folder" are there, so none of the three failed copies left a target or a
    // temporary file.
    EXPECT_EQ(entryCount(t.path()), 2u);
}

TEST(CopyFile, FixedTemporaryNameAndNewFileMode) {
    TempFolder t;
    const auto source = t.write("Update/tool", "#!/bin/sh\n");
    ::chmod(source.c_str(), 0644);
    // Sits at exactly the temporary name used below. The copy must overwrite it, or one
    // interrupted run would block all later ones.
    t.write("tool.part", "left by an interrupted copy");
    platform::ReplaceOptions options;
    options.temp = t.path() / "tool.part";
    options.newFileMode = 0755;
    ASSERT_TRUE(platform::copyFile(source, t.path() / "tool", options));
    // newFileMode applies because the target did not exist, and it wins over the source's 0644.
    EXPECT_EQ(modeOf(t.path() / "tool"), 0755u);
    EXPECT_FALSE(fs::exists(t.path() / "tool.part"));
    EXPECT_EQ(entryCount(t.path()), 2u);
}

TEST(CopyFile, FailureCarriesItsReason) {
    TempFolder t;
    const platform::FileStatus missing = platform::copyFile(t.path() / "missing", t.path() / "x");
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.reason(),
              "cannot open " + (t.path() / "missing").string() + ": No such file or directory");
    const auto source = t.write("a", "a");
    // A folder that is not empty cannot be replaced by a rename, so this copy gets as far as its
    // last step and fails there, with a temporary file already written that has to be cleaned up.
    fs::create_directories(t.path() / "busy" / "inside");
    const platform::FileStatus blocked = platform::copyFile(source, t.path() / "busy");
    EXPECT_NE(blocked.reason().find("cannot rename "), std::string::npos) << blocked.reason();
    EXPECT_EQ(entryCount(t.path()), 2u) << "no temporary file left";
}

TEST(StagedFile, TheTargetChangesOnlyAtCommitAndAnUncommittedFileLeavesNothing) {
    TempFolder t;
    const auto target = t.write("report.pdf", "old");
    {
        platform::StagedFile staged(target);
        ASSERT_TRUE(staged.open());
        ASSERT_TRUE(staged.write("half a"));
        EXPECT_EQ(t.read("report.pdf"), "old");
        // The target and the temporary file: the latter lies in the same folder, so the final
        // rename stays within one file system.
        EXPECT_EQ(entryCount(t.path()), 2u);
    }
    EXPECT_EQ(t.read("report.pdf"), "old");
    EXPECT_EQ(entryCount(t.path()), 1u) << "the abandoned temporary file is removed";

    // A library that writes by name takes over after closeForWriting.
    platform::StagedFile staged(target);
    ASSERT_TRUE(staged.open());
    ASSERT_TRUE(staged.closeForWriting());
    // Works by bare name because the temporary file lies directly in the test folder. It stands in
    // for a library that opens the path itself, after the staged file has given up its own handle.
    t.write(staged.tempPath().filename().string(), "written by another library");
    EXPECT_EQ(t.read("report.pdf"), "old");
    ASSERT_TRUE(staged.commit());
    EXPECT_EQ(t.read("report.pdf"), "written by another library");
    EXPECT_EQ(entryCount(t.path()), 1u);
}

TEST(StagedFile, PermissionBitsAreSetBeforeTheFirstByte) {
    TempFolder t;
    // Chosen so that the umask shows: 0666 less 027 is 0640. A requested 0755 would become 0750 if
    // the umask cut it, so the third case proves that an explicit mode is applied in full. The
    // umask belongs to the whole process and is put back after the loop.
    const mode_t previousUmask = ::umask(027);
    struct Case {
        const char* name;
        std::optional<unsigned> newFileMode;
        mode_t expected;
    } cases[] = {
        {"export.csv", std::nullopt, 0640}, // a plain new file: 0666 less the umask
        {"kelvane.state", 0600, 0600},      // a secret is never readable by others
        {"tool", 0755, 0755},
    };
    for (const Case& c : cases) {
        platform::StagedFile staged(t.path() / c.name, {}, c.newFileMode);
        ASSERT_TRUE(staged.open());
        // Looked at before anything is written. Setting the mode only at commit would leave the
        // content open to others in the meantime.
        EXPECT_EQ(modeOf(staged.tempPath()), c.expected) << c.name << " while written";
        ASSERT_TRUE(staged.write("x"));
        ASSERT_TRUE(staged.commit());
        EXPECT_EQ(modeOf(t.path() / c.name), c.expected) << c.name;
    }
    ::umask(previousUmask);
    const auto existing = t.write("shared.xlsx", "old");
    ::chmod(existing.c_str(), 0664);
    // The 0600 asked for here counts only for new files, so the existing 0664 must win.
    platform::StagedFile staged(existing, {}, 0600);
    ASSERT_TRUE(staged.open());
    ASSERT_TRUE(staged.commit());
    EXPECT_EQ(modeOf(existing), 0664u) << "an existing target keeps its own bits";
}

TEST(StagedFile, FailuresCarryTheirReasonAndLeaveNoTemporaryFile) {
    TempFolder t;
    // The folder is missing, so open() already fails, as the temporary file belongs beside the
    // target.
    platform::StagedFile noFolder(t.path() / "missing" / "report.pdf");
    const platform::FileStatus created = noFolder.open();
    EXPECT_FALSE(created);
    EXPECT_NE(created.reason().find("cannot create "), std::string::npos) << created.reason();
    EXPECT_NE(created.reason().find("No such file or directory"), std::string::npos);

    fs::create_directories(t.path() / "busy" / "inside");
    platform::StagedFile overAFolder(t.path() / "busy");
    // Opening succeeds because the temporary file goes next to "busy", not into it. Only the
    // rename in commit() meets the folder, and the single entry counted below shows that the
    // temporary file is gone again.
    ASSERT_TRUE(overAFolder.open());
    const platform::FileStatus renamed = overAFolder.commit();
    EXPECT_NE(renamed.reason().find("cannot rename "), std::string::npos) << renamed.reason();
    EXPECT_EQ(entryCount(t.path()), 1u);
}

TEST(RemoveFileDurably, AbsentIsFineAndFoldersStay) {
    TempFolder t;
    const auto file = t.write("f", "x");
    EXPECT_TRUE(platform::removeFileDurably(file));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(platform::removeFileDurably(file)) << "nothing there is success too";
    fs::create_directory(t.path() / "d");
    // Refused even though the folder is empty; removing folders is left to removeEmptyFolder.
    EXPECT_FALSE(platform::removeFileDurably(t.path() / "d"));
    EXPECT_TRUE(fs::exists(t.path() / "d"));
    EXPECT_TRUE(platform::syncFolder(t.path()));
    EXPECT_FALSE(platform::syncFolder(t.path() / "none"));
}

TEST(FileOperations, ReportSuccessInsteadOfThrowing) {
    TempFolder t;
    const auto file = t.write("f.txt", "x");
    EXPECT_TRUE(platform::fileExists(file));
    EXPECT_FALSE(platform::fileExists(t.path()));
    EXPECT_TRUE(platform::folderExists(t.path()));
    EXPECT_FALSE(platform::folderExists(file));

    EXPECT_TRUE(platform::createFolder(t.path() / "a" / "b"));
    EXPECT_TRUE(platform::createFolder(t.path() / "a" / "b")) << "an existing folder is fine";
    // A regular file stands where a parent folder is needed, so this fails, unlike the repeated
    // call above.
    const platform::FileStatus underAFile = platform::createFolder(file / "sub");
    EXPECT_FALSE(underAFile);
    EXPECT_NE(underAFile.reason().find("cannot create the folder " + (file / "sub").string()),
              std::string::npos)
        << underAFile.reason();

    const platform::FileStatus folder = platform::deleteFile(t.path() / "a");
    EXPECT_FALSE(folder) << "never deletes a folder";
    EXPECT_NE(folder.reason().find("it is a folder"), std::string::npos) << folder.reason();
    EXPECT_TRUE(platform::deleteFile(file));
    EXPECT_FALSE(platform::fileExists(file));
    EXPECT_TRUE(platform::deleteFile(file)) << "no file there is success too";

    // "a" still holds "b". Folders have to be removed from the inside out, as the next two calls
    // do.
    const platform::FileStatus holdsSomething = platform::removeEmptyFolder(t.path() / "a");
    EXPECT_FALSE(holdsSomething) << "a folder that holds anything stays";
    EXPECT_NE(holdsSomething.reason().find("cannot remove the folder"), std::string::npos);
    EXPECT_TRUE(platform::removeEmptyFolder(t.path() / "a" / "b"));
    EXPECT_TRUE(platform::removeEmptyFolder(t.path() / "a"));
    EXPECT_FALSE(platform::folderExists(t.path() / "a"));
    EXPECT_TRUE(platform::removeEmptyFolder(t.path() / "a")) << "no folder there is success too";

    EXPECT_TRUE(platform::writeFileAtomically(t.path() / "w.txt", "content"));
    EXPECT_EQ(platform::readWholeFile(t.path() / "w.txt"), "content");
    // This form returns the content, or nullopt on failure. The form with a second argument fills
    // that string and returns the failure instead, so a set value means the opposite there.
    EXPECT_FALSE(platform::readWholeFile(t.path() / "none").has_value());
}

TEST(WholeFile, WritesInPlaceAndNamesTheStepThatFailed) {
    TempFolder t;
    const auto existing = t.write("kept.frf", "a much longer old content");
    ::chmod(existing.c_str(), 0600);
    // Returns an optional failure, so false means success here, the reverse of FileStatus. The
    // shorter content also shows that the old text is cut off and not just overwritten at the
    // front.
    ASSERT_FALSE(platform::writeWholeFile(existing, std::string("new\0", 4)));
    EXPECT_EQ(platform::readWholeFile(existing), std::string("new\0", 4));
    EXPECT_EQ(modeOf(existing), 0600u); // the same file, emptied and written

    using Step = platform::FileFailure::Step;
    struct Case {
        const char* what;
        std::optional<platform::FileFailure> failure;
        Step step;
        int systemError;
    };
    std::string content;
    // The calls run while this array is being filled, and the loop below only compares their
    // results. Reading fails at the Open step and writing at the Create step, each with the errno
    // value kept.
    const Case cases[] = {
        {"missing file", platform::readWholeFile(t.path() / "none", content), Step::Open, ENOENT},
        {"folder", platform::readWholeFile(t.path(), content), Step::Open, EISDIR},
        {"missing folder", platform::writeWholeFile(t.path() / "no/x", "x"), Step::Create, ENOENT},
        {"folder as file", platform::writeWholeFile(t.path(), "x"), Step::Create, EISDIR},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.failure.has_value()) << c.what;
        EXPECT_EQ(c.failure->step, c.step) << c.what;
        EXPECT_EQ(c.failure->systemError, c.systemError) << c.what;
    }
    EXPECT_STREQ(cases[2].failure->verb(), "create");
}

TEST(Paths, BackslashIsAFolderSeparator) {
    EXPECT_EQ(platform::withSlashes("sub\\dir\\a.dll"), "sub/dir/a.dll");
    EXPECT_EQ(platform::withSlashes("plain.exe"), "plain.exe");
}

TEST(Paths, ResolveMatchesLetterCaseSegmentBySegment) {
    TempFolder t;
    t.write("update/duvuvov.exe", "x");
    t.write("update/Plugins/a.dll", "x");
    const fs::path app = t.path();
    struct Case {
        const char* name;
        fs::path expected;
    } cases[] = {
        {"update/duvuvov.exe", app / "update/duvuvov.exe"},
        {"Update/DUVUVOV.EXE", app / "update/duvuvov.exe"},
        {"UPDATE\\plugins\\A.DLL", app / "update/Plugins/a.dll"},
        {"Update/new.dll", app / "update/new.dll"},
        {"Update/NewDir/X.dll", app / "update/NewDir/X.dll"},
        {"Other/X.dll", app / "Other/X.dll"},
        {"Update/", app / "update"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::resolveCaseInsensitive(app, c.name), c.expected) << c.name;

    // The folder part resolves too.
    EXPECT_EQ(platform::resolveCaseInsensitive(app / "UPDATE", "DUVUVOV.exe"),
              app / "update/duvuvov.exe");
}

TEST(Paths, ExactNameWinsOverOtherSpellings) {
    TempFolder t;
    t.write("A.txt", "upper");
    t.write("a.txt", "lower");
    EXPECT_EQ(platform::resolveCaseInsensitive(t.path(), "a.txt"), t.path() / "a.txt");
    EXPECT_EQ(platform::resolveCaseInsensitive(t.path(), "A.txt"), t.path() / "A.txt");
    EXPECT_EQ(platform::resolveCaseInsensitive(t.path(), "A.TXT"), t.path() / "A.txt")
        << "the alphabetically first match";
}

TEST(Paths, ExecutableFolderHoldsThisTest) {
    const std::string folder = platform::executableFolder();
    ASSERT_FALSE(folder.empty());
    // The closing slash lets callers append a file name directly.
    EXPECT_EQ(folder.back(), '/');
    // Ties the test to its program name: the built executable must be called files_test.
    EXPECT_TRUE(fs::exists(fs::path(folder) / "files_test"));
}

} // namespace
