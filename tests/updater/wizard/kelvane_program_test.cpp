// The built kelvane program as its own process: the version option, a signed update from real
// nginx on loopback, a public key it cannot read, and an install killed by SIGKILL (or failing
// on a disk error) at each of its steps. The wizard shows in a window on a virtual X display
// (Xvfb), with Enter pressed through the pages by xdotool (drive_wizard.py). The crash and the
// disk error come from fs_fault_shim, loaded into the program with LD_PRELOAD.
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "tests/updater/core/signing.h"

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kelvanetest::MinisignKeys;
using kelvanetest::runCommand;
using kelvanetest::shellQuoted;
using testsupport::NginxServer;
using testsupport::TempFolder;

void makeExecutable(const fs::path& file) {
    fs::permissions(file, fs::perms(0755));
}

std::string sha256Of(const fs::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly))
        return "unreadable";
    return QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
}

// The listing that drive_wizard.py writes: "<path>\t<sha256>" for each file and "<path>/\t-"
// for each folder, sorted, leaving out the updater's working folders and log.
std::string listing(const fs::path& app) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(app)) {
        const std::string path = fs::relative(entry.path(), app).string();
        lines.push_back(entry.is_directory() ? path + "/\t-"
                                             : path + "\t" + sha256Of(entry.path()));
    }
    std::sort(lines.begin(), lines.end());
    return [&] {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }();
}

std::string withoutWorkingFiles(const std::string& listing) {
    std::istringstream in(listing);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Update/") && !line.starts_with("BackFile/") &&
            !line.starts_with("kelvane.log\t"))
            kept += line + "\n";
    }
    return kept;
}

bool onPath(const std::string& program) {
    return runCommand("command -v " + program).first == 0;
}

// The old release in an application folder, the new one signed on nginx, and runs of the
// program against it.
class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "python3", "minisign"}) {
            if (!onPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
        if (!NginxServer::available())
            GTEST_SKIP() << "nginx is not installed (package nginx-light)";
        keys_ = std::make_unique<MinisignKeys>();

        // The application folder at 1.0: the program itself, its configuration, old files.
        fs::copy_file(KELVANE_BINARY, app_.path() / "kelvane");
        makeExecutable(app_.path() / "kelvane");
        app_.write("tavu.ini", kIni);
        writeProgram(app_, "duvuvov.exe", "old");
        app_.write("report.dll", std::string(50000, 'o'));
        app_.write("help.chm", "old help");
        app_.write("plugins/chart.dll", "old chart");
        app_.write("tavuzen.mdb", "the database");
        oldRelease_ = listing(app_.path());

        // Release 2.0 as installed, published signed under the names the updater asks for.
        writeProgram(files_, "duvuvov.exe", "new");
        files_.write("report.dll", std::string(200000, 'r'));
        files_.write("help.chm", "<p>help</p>");
        files_.write("plugins/chart.dll", "new chart");
        files_.write("extras/new.dll", "new in 2.0");
        const auto [status, output] = runCommand(
            shellQuoted(PUBLISH_RELEASE) + " --sign " + shellQuoted(keys_->secretKeyPath()) +
            " 2.0 " + shellQuoted(files_.path()) + " " + shellQuoted(release().string()));
        ASSERT_EQ(status, 0) << output;
        nginx_ = std::make_unique<NginxServer>(www_.path());
    }

    static constexpr const char* kIni = "; Zenplar\r\n[TAVU]\r\nCurrentVer=1.0\r\nLang=中文\r\n";

    // A stand-in for the main program that tells which release it belongs to; written to
    // "started" beside it when it runs, without a rename (the shim counts renames).
    static void writeProgram(const TempFolder& folder, const std::string& name,
                             const std::string& word) {
        folder.write(name, "#!/bin/sh\necho " + word + " > \"$(dirname \"$0\")/started\"\n");
        makeExecutable(folder.path() / name);
    }

    fs::path release() const { return www_.path() / "product" / "tavuzen"; }

    // One run of drive_wizard.py with these options, under its own virtual display.
    std::pair<int, std::string> drive(const std::string& options) {
        const std::string command =
            "KELVANE_UPDATE_HOST=127.0.0.1 KELVANE_UPDATE_PORT=" + std::to_string(nginx_->port()) +
            " KELVANE_VENDOR_HOST=vendor.example KELVANE_PUBLIC_KEY=" +
            shellQuoted(keys_->publicKeyLine()) + " timeout 300 python3 " +
            shellQuoted(KELVANE_DRIVER) + " --app " + shellQuoted(app_.path().string()) +
            " --release " + shellQuoted(release().string()) + " --own-display --timeout 60 " +
            options;
        auto [status, output] = runCommand(command);
        return {status, output + "\nkelvane.log:\n" + app_.read("kelvane.log")};
    }

    // The shim's settings for one run: its action at the n-th rename into the application
    // folder (downloads into Update/ do not count).
    std::string fault(const std::string& action, int at) const {
        return "--env LD_PRELOAD=" + shellQuoted(FS_FAULT_SHIM) +
               " --env FS_FAULT_DIR=" + shellQuoted(app_.slashed()) +
               " --env FS_FAULT_SKIP=" + shellQuoted(app_.slashed() + "Update/") +
               " --env FS_FAULT_ACTION=" + action + " --env FS_FAULT_AT=" + std::to_string(at);
    }

    // The same at the n-th of every step that changes the application folder (renames,
    // unlinks, folder removals and creations, file creations and writes), counted from the
    // journal's first write to the last step of the cleanup.
    std::string faultAtAnyStep(const std::string& action, int at) const {
        return "--env LD_PRELOAD=" + shellQuoted(FS_FAULT_SHIM) +
               " --env FS_FAULT_DIR=" + shellQuoted(app_.slashed()) +
               " --env FS_FAULT_STEPS=all --env FS_FAULT_ARM=kelvane.journal" +
               " --env FS_FAULT_ACTION=" + action + " --env FS_FAULT_AT=" + std::to_string(at);
    }

    // After a restart that followed a crash: the application folder holds one release whole,
    // with its version recorded, and nothing of the install's own is left. Only downloads for
    // the next try may stay, and only beside the old release.
    void expectOneWholeReleaseAndNoLeftovers(const std::string& context) {
        SCOPED_TRACE(context);
        const bool updated = app_.read("tavu.ini").find("CurrentVer=2.0") != std::string::npos;
        if (updated) {
            expectNewRelease();
        } else {
            EXPECT_EQ(withoutWorkingFiles(listing(app_.path())), oldRelease_);
            EXPECT_FALSE(fs::exists(app_.path() / "BackFile"));
        }
        for (const auto& entry : fs::recursive_directory_iterator(app_.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with("kelvane.journal")) << entry.path();
            EXPECT_FALSE(name.ends_with(".kelvane-tmp")) << entry.path();
            EXPECT_FALSE(name.starts_with(".tavu.ini")) << entry.path();
        }
    }

    // After a finished update: the files of 2.0, the version recorded, nothing left over.
    void expectNewRelease() {
        for (const char* name :
             {"duvuvov.exe", "report.dll", "help.chm", "plugins/chart.dll", "extras/new.dll"})
            EXPECT_EQ(app_.read(name), files_.read(name)) << name;
        EXPECT_EQ(app_.read("tavuzen.mdb"), "the database");
        EXPECT_EQ(app_.read("tavu.ini"), "; Zenplar\r\n[TAVU]\r\nCurrentVer=2.0\r\nLang=中文\r\n");
        EXPECT_FALSE(fs::exists(app_.path() / "Update"));
        EXPECT_FALSE(fs::exists(app_.path() / "BackFile"));
        EXPECT_FALSE(fs::exists(app_.path() / "kelvane.journal"));
    }

    TempFolder app_;
    TempFolder files_;
    TempFolder www_;
    TempFolder work_;
    std::unique_ptr<MinisignKeys> keys_;
    std::unique_ptr<NginxServer> nginx_;
    std::string oldRelease_;
};

TEST(KelvaneProgram, VersionOptionPrintsTheVersion) {
    const auto [status, output] = runCommand(shellQuoted(KELVANE_BINARY) + " --version");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "kelvane " KELVANE_VERSION "\n");
}

// A public key that cannot be read stops the program at start with its reason (on standard
// error and in kelvane.log; in an error box too when there is a display); it never runs
// unsigned instead.
TEST(KelvaneProgram, UnreadablePublicKeyStopsAtStart) {
    TempFolder app;
    fs::copy_file(KELVANE_BINARY, app.path() / "kelvane");
    makeExecutable(app.path() / "kelvane");
    app.write("tavu.ini", "[TAVU]\r\nCurrentVer=1.0\r\n");
    const auto [status, output] = runCommand(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM KELVANE_PUBLIC_KEY=RWnot-a-key " +
        shellQuoted((app.path() / "kelvane").string()) + " </dev/null");
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("kelvane: KELVANE_PUBLIC_KEY: not a minisign public key"),
              std::string::npos)
        << output;
    EXPECT_NE(app.read("kelvane.log").find("\tsettings\t-\tKELVANE_PUBLIC_KEY: "),
              std::string::npos);
}

TEST_F(ProgramRun, SignedUpdateEndToEnd) {
    const auto [status, output] = drive("");
    ASSERT_EQ(status, 0) << output << "\nnginx: " << nginx_->errorLog();
    expectNewRelease();
    for (int i = 0; i < 200 && app_.read("started").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(app_.read("started"), "new\n");
    EXPECT_TRUE(fs::status(app_.path() / "extras/new.dll").permissions() == fs::perms(0644));
}

// Links planted in the update folder, at a target and at the fixed temporary names never
// carry the update's bytes out of the application folder: each such name gets a new file.
// (A symbolic link in the update folder that leads out of it has the list refused.)
TEST_F(ProgramRun, LinksInTheWayAreReplacedNeverWrittenThrough) {
    const std::map<std::string, std::string> outside{{"linked-download", "outside 1"},
                                                     {"linked-target", "old help"},
                                                     {"symlinked-temp", "outside 2"},
                                                     {"linked-backup-temp", "outside 3"}};
    for (const auto& [name, bytes] : outside)
        work_.write(name, bytes);
    app_.write("Update/.keep", "");
    fs::create_hard_link(work_.path() / "linked-download", app_.path() / "Update/report.dll");
    fs::remove(app_.path() / "help.chm");
    fs::create_hard_link(work_.path() / "linked-target", app_.path() / "help.chm");
    fs::create_symlink(work_.path() / "symlinked-temp", app_.path() / "duvuvov.exe.kelvane-tmp");
    app_.write("BackFile/.keep", "");
    fs::create_hard_link(work_.path() / "linked-backup-temp",
                         app_.path() / "BackFile/report.dll.kelvane-tmp");

    const auto [status, output] = drive("");
    ASSERT_EQ(status, 0) << output;
    for (const auto& [name, bytes] : outside)
        EXPECT_EQ(work_.read(name), bytes) << name;
    for (const char* name : {"duvuvov.exe", "report.dll", "help.chm"})
        EXPECT_EQ(app_.read(name), files_.read(name)) << name;
    EXPECT_EQ(fs::hard_link_count(app_.path() / "help.chm"), 1u);
}

// The steps of this install, as the shim counts them: each is a rename into the application
// folder. Checked first, so that the positions below mean what their names say.
TEST_F(ProgramRun, InstallStepsAreTheRenamesTheShimCounts) {
    const std::string log = (work_.path() / "renames").string();
    const auto [status, output] =
        drive(fault("count", 0) + " --env FS_FAULT_LOG=" + shellQuoted(log));
    ASSERT_EQ(status, 0) << output;
    std::string expected;
    int number = 0;
    for (const char* step : {"kelvane.journal", "BackFile/duvuvov.exe", "BackFile/help.chm",
                             "BackFile/plugins/chart.dll", "BackFile/report.dll",
                             "BackFile/tavuzen.mdb", "duvuvov.exe", "extras/new.dll", "help.chm",
                             "plugins/chart.dll", "report.dll", "tavu.ini", "kelvane.journal"})
        expected += std::to_string(++number) + " rename " + app_.slashed() + step + "\n";
    EXPECT_EQ(testsupport::readFile(log), expected);
}

// Where the install is stopped: a SIGKILL after (or instead of) the n-th step, or the n-th
// step failing with a disk error.
struct Fault {
    const char* action;
    int at;
    const char* what;
};

void PrintTo(const Fault& f, std::ostream* out) {
    *out << f.what;
}

class PowerLoss : public ProgramRun, public ::testing::WithParamInterface<Fault> {};

// Killed at any step, the program's next start rolls the install back before anything else:
// the application folder is the old release byte for byte, the backups are gone, and the
// update that follows ends with the new release.
TEST_P(PowerLoss, NextStartRestoresTheOldReleaseAndTheUpdateThenSucceeds) {
    const Fault& f = GetParam();
    const auto [killed, killOutput] = drive("--install-outcome killed " + fault(f.action, f.at));
    ASSERT_EQ(killed, 0) << killOutput;
    EXPECT_TRUE(fs::exists(app_.path() / "kelvane.journal"));

    const std::string snapshot = (work_.path() / "after-restart").string();
    const auto [status, output] = drive("--notice-snapshot " + shellQuoted(snapshot));
    ASSERT_EQ(status, 0) << output;
    const std::string restored = testsupport::readFile(snapshot);
    EXPECT_EQ(withoutWorkingFiles(restored), oldRelease_);
    EXPECT_EQ(restored.find("BackFile/"), std::string::npos) << "the owned backups are gone";
    expectNewRelease();
    EXPECT_NE(
        app_.read("kelvane.log").find("\trecovery\t-\tan interrupted install was rolled back"),
        std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PowerLoss,
    ::testing::Values(
        Fault{"kill-after", 1, "after the journal"},
        Fault{"kill-before", 2, "before the first backup is in place"},
        Fault{"kill-after", 2, "after backup 1"}, Fault{"kill-after", 3, "after backup 2"},
        Fault{"kill-after", 4, "after backup 3"}, Fault{"kill-after", 5, "after backup 4"},
        Fault{"kill-after", 6, "after the database's backup"},
        Fault{"kill-before", 7, "before the first copy is in place"},
        Fault{"kill-after", 7, "after copy 1"}, Fault{"kill-after", 8, "after copy 2"},
        Fault{"kill-after", 9, "after copy 3 (the new file)"},
        Fault{"kill-after", 10, "after copy 4"}, Fault{"kill-after", 11, "after copy 5"},
        Fault{"kill-after", 12, "after the version is recorded"}),
    [](const auto& param) { return "Step" + std::to_string(param.index); });

class DiskError : public ProgramRun, public ::testing::WithParamInterface<Fault> {};

// A backup or a copy that fails ends the install on the failure page with the old release in
// place (a failed backup before anything is replaced; a failed copy after a rollback that
// also removes the new file), logs why, and the next run's update succeeds.
TEST_P(DiskError, FailedStepLeavesTheOldReleaseAndTheNextUpdateSucceeds) {
    const Fault& f = GetParam();
    const auto [failed, failOutput] =
        drive("--install-outcome failed " + fault(f.action, f.at) + " --env FS_FAULT_ERRNO=28");
    ASSERT_EQ(failed, 0) << failOutput;
    EXPECT_EQ(withoutWorkingFiles(listing(app_.path())), oldRelease_);
    EXPECT_EQ(app_.read("tavu.ini"), kIni) << "the old version, with the old files";
    const std::string stage = f.at <= 6 ? "\tbackup\t" : "\tinstall\t";
    const std::string log = app_.read("kelvane.log");
    EXPECT_NE(log.find(stage), std::string::npos) << log;
    EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;

    const auto [status, output] = drive("");
    ASSERT_EQ(status, 0) << output;
    expectNewRelease();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DiskError,
    ::testing::Values(Fault{"fail", 2, "backup 1"}, Fault{"fail", 3, "backup 2"},
                      Fault{"fail", 4, "backup 3"}, Fault{"fail", 5, "backup 4"},
                      Fault{"fail", 7, "copy 1"}, Fault{"fail", 8, "copy 2 (the new file)"},
                      Fault{"fail", 9, "copy 3"}, Fault{"fail", 10, "copy 4"},
                      Fault{"fail", 11, "copy 5"}, Fault{"fail", 12, "the version's record"},
                      Fault{"fail", 13, "the journal's mark"}),
    [](const auto& param) { return "Step" + std::to_string(param.index); });

// Every step of an install, from the journal's first write to the last step of its cleanup,
// as the last thing the program did: killed there, the next start leaves one whole release with
// its own version and nothing left over. (A kill before step n leaves what a kill after step
// n - 1 leaves, as every call that changes the folder is a step; so a kill after each, and one
// before the first, cover them all.) The steps are shared out over a few test cases, which
// CTest runs side by side.
class KillAtAnyStep : public ProgramRun, public ::testing::WithParamInterface<int> {
protected:
    static constexpr int kShares = 4;

    // The number of steps of a whole install, counted in a run of its own.
    int countSteps() {
        const std::string log = (work_.path() / "steps").string();
        const auto [status, output] =
            drive(faultAtAnyStep("count", 0) + " --env FS_FAULT_LOG=" + shellQuoted(log));
        EXPECT_EQ(status, 0) << output;
        const std::string steps = testsupport::readFile(log);
        return static_cast<int>(std::count(steps.begin(), steps.end(), '\n'));
    }

    // Puts the application folder back at 1.0, as SetUp made it.
    void restoreOldRelease() {
        fs::remove_all(app_.path());
        fs::create_directories(app_.path());
        fs::copy(oldReleaseCopy_.path(), app_.path(), fs::copy_options::recursive);
    }

    TempFolder oldReleaseCopy_;
};

TEST_P(KillAtAnyStep, NextStartLeavesOneWholeReleaseAndNothingElse) {
    fs::copy(app_.path(), oldReleaseCopy_.path(), fs::copy_options::recursive);
    const int steps = countSteps();
    ASSERT_GT(steps, 40) << "journal, backups, copies, version, mark and cleanup";
    restoreOldRelease();
    int killed = 0;
    for (int at = GetParam(); at <= steps; at += kShares) {
        const std::string action = at == 0 ? "kill-before" : "kill-after";
        const std::string context = action + " step " + std::to_string(std::max(at, 1));
        const auto [status, output] =
            drive("--install-outcome killed " + faultAtAnyStep(action, std::max(at, 1)));
        ASSERT_EQ(status, 0) << context << "\n" << output;
        const auto [restarted, restartOutput] = drive("--check-outcome start-only");
        ASSERT_EQ(restarted, 0) << context << "\n" << restartOutput;
        expectOneWholeReleaseAndNoLeftovers(context);
        restoreOldRelease();
        ++killed;
    }
    EXPECT_GT(killed, 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, KillAtAnyStep, ::testing::Range(0, 4),
                         [](const auto& param) { return "Share" + std::to_string(param.index); });

// A window closed on the last page (here: the program killed there) keeps the new version on
// record, so an older signed release offered afterwards is refused as a downgrade.
TEST_F(ProgramRun, OlderReleaseAfterAWindowClosedOnTheLastPageIsRefused) {
    const auto [status, output] = drive("--finish kill");
    ASSERT_EQ(status, 0) << output;
    expectNewRelease();

    const TempFolder older;
    older.write("duvuvov.exe", "#!/bin/sh\necho older > \"$(dirname \"$0\")/started\"\n");
    const auto [published, publishOutput] =
        runCommand(shellQuoted(PUBLISH_RELEASE) + " --sign " + shellQuoted(keys_->secretKeyPath()) +
                   " 1.5 " + shellQuoted(older.path()) + " " + shellQuoted(release().string()));
    ASSERT_EQ(published, 0) << publishOutput;
    const auto [refused, refusedOutput] = drive("--check-outcome refused");
    ASSERT_EQ(refused, 0) << refusedOutput;
    EXPECT_EQ(app_.read("duvuvov.exe"), files_.read("duvuvov.exe"));
    EXPECT_NE(app_.read("tavu.ini").find("CurrentVer=2.0"), std::string::npos);
    EXPECT_NE(app_.read("kelvane.log").find("version 1.5 is older than the installed 2.0"),
              std::string::npos)
        << app_.read("kelvane.log");
}

// A signed release with patches against the installed one: the program rebuilds the changed
// file from its patch. The whole file on the server is spoilt (same size, other bytes), so the
// update can only succeed through the patch.
TEST_F(ProgramRun, SignedDeltaUpdateEndToEnd) {
    const TempFolder previous;
    for (const char* name : {"duvuvov.exe", "report.dll", "help.chm", "plugins/chart.dll"})
        previous.write(name, app_.read(name));
    const auto [published, publishOutput] =
        runCommand(shellQuoted(PUBLISH_RELEASE) + " --sign " + shellQuoted(keys_->secretKeyPath()) +
                   " --delta-from " + shellQuoted(previous.path()) + " 2.0 " +
                   shellQuoted(files_.path()) + " " + shellQuoted(release().string()));
    ASSERT_EQ(published, 0) << publishOutput;
    ASSERT_TRUE(fs::exists(release() / "report-patch.htm")) << publishOutput;
    std::ofstream(release() / "report.htm", std::ios::binary) << std::string(200000, 'x');

    const auto [status, output] = drive("");
    ASSERT_EQ(status, 0) << output << "\nnginx: " << nginx_->errorLog();
    expectNewRelease();
    EXPECT_EQ(app_.read("kelvane.log"), "");
}

// A release with a health check that fails or never ends: the install is rolled back, so the
// application folder is the old release byte for byte with its old version, the log says how
// the check ended and what it wrote last, and the window shows the failure page.
struct HealthCheckCase {
    const char* what;
    const char* script; // after "#!/bin/sh\n"
    const char* ending; // in the log
    const char* lastOutput;
};

void PrintTo(const HealthCheckCase& c, std::ostream* out) {
    *out << c.what;
}

class FailedHealthCheck : public ProgramRun,
                          public ::testing::WithParamInterface<HealthCheckCase> {};

TEST_P(FailedHealthCheck, LeavesTheOldReleaseWithItsVersion) {
    const HealthCheckCase& c = GetParam();
    files_.write("tools/check.sh", std::string("#!/bin/sh\n") + c.script);
    makeExecutable(files_.path() / "tools/check.sh");
    const auto [published, publishOutput] =
        runCommand(shellQuoted(PUBLISH_RELEASE) + " --sign " + shellQuoted(keys_->secretKeyPath()) +
                   " --health-check 'tools/check.sh --db tavuzen.mdb' 2.0 " +
                   shellQuoted(files_.path()) + " " + shellQuoted(release().string()));
    ASSERT_EQ(published, 0) << publishOutput;

    // The check may take its full minute before it is killed.
    const auto [status, output] = drive("--install-outcome failed --timeout 150");
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(withoutWorkingFiles(listing(app_.path())), oldRelease_);
    EXPECT_EQ(app_.read("tavu.ini"), kIni) << "the old version, with the old files";
    EXPECT_FALSE(fs::exists(app_.path() / "kelvane.journal"));
    const std::string log = app_.read("kelvane.log");
    EXPECT_NE(log.find("\thealth check\ttools\\check.sh\tthe health check \"tools\\check.sh --db "
                       "tavuzen.mdb\" failed: " +
                       std::string(c.ending)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(c.lastOutput), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, FailedHealthCheck,
    ::testing::Values(
        HealthCheckCase{"exit status 3",
                        "echo \"checking $2 in $(pwd)\"\necho 'database too new' >&2\nexit 3\n",
                        "exit status 3", "| database too new"},
        HealthCheckCase{"no end", "echo waiting for ever\nsleep 600\n",
                        "no end within 60 seconds, killed", "its last output: | waiting for ever"}),
    [](const auto& param) { return "Check" + std::to_string(param.index); });

} // namespace
