// The built kelvane program as its own process: the version option, a signed update from real
// nginx on loopback, a public key it cannot read, and an install killed by SIGKILL (or failing
// on a disk error) at each of its steps. The wizard shows in a window on a virtual X display
// (Xvfb), with Enter pressed through the pages by xdotool (drive_wizard.py). The crash and the
// disk error come from fs_fault_shim, loaded into the program with LD_PRELOAD.
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "tests/updater/signing.h"

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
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
        for (const char* tool : {"xvfb-run", "xdotool", "python3", "minisign"}) {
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
            shellQuoted(keys_->publicKeyLine()) +
            " timeout 300 xvfb-run -a -s '-screen 0 1024x768x24' python3 " +
            shellQuoted(KELVANE_DRIVER) + " --app " + shellQuoted(app_.path().string()) +
            " --release " + shellQuoted(release().string()) + " --timeout 60 " + options;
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

// The steps of this install, as the shim counts them: each is a rename into the application
// folder. Checked first, so that the positions below mean what their names say.
TEST_F(ProgramRun, InstallStepsAreTheRenamesTheShimCounts) {
    const std::string log = (work_.path() / "renames").string();
    const auto [status, output] =
        drive(fault("count", 0) + " --env FS_FAULT_LOG=" + shellQuoted(log));
    ASSERT_EQ(status, 0) << output;
    const std::string a = app_.slashed();
    EXPECT_EQ(testsupport::readFile(log), "1 " + a +
                                              "kelvane.journal\n"
                                              "2 " +
                                              a +
                                              "BackFile/duvuvov.exe\n"
                                              "3 " +
                                              a +
                                              "BackFile/help.chm\n"
                                              "4 " +
                                              a +
                                              "BackFile/plugins/chart.dll\n"
                                              "5 " +
                                              a +
                                              "BackFile/report.dll\n"
                                              "6 " +
                                              a +
                                              "BackFile/tavuzen.mdb\n"
                                              "7 " +
                                              a +
                                              "duvuvov.exe\n"
                                              "8 " +
                                              a +
                                              "extras/new.dll\n"
                                              "9 " +
                                              a +
                                              "help.chm\n"
                                              "10 " +
                                              a +
                                              "plugins/chart.dll\n"
                                              "11 " +
                                              a +
                                              "report.dll\n"
                                              "12 " +
                                              a + "tavu.ini\n");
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
        Fault{"kill-after", 10, "after copy 4"}, Fault{"kill-after", 11, "after copy 5"}),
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
    const std::string stage = f.at <= 6 ? "\tbackup\t" : "\tinstall\t";
    const std::string log = app_.read("kelvane.log");
    EXPECT_NE(log.find(stage), std::string::npos) << log;
    EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;

    const auto [status, output] = drive("");
    ASSERT_EQ(status, 0) << output;
    expectNewRelease();
}

INSTANTIATE_TEST_SUITE_P(Steps, DiskError,
                         ::testing::Values(Fault{"fail", 2, "backup 1"},
                                           Fault{"fail", 3, "backup 2"},
                                           Fault{"fail", 4, "backup 3"},
                                           Fault{"fail", 5, "backup 4"}, Fault{"fail", 7, "copy 1"},
                                           Fault{"fail", 8, "copy 2 (the new file)"},
                                           Fault{"fail", 9, "copy 3"}, Fault{"fail", 10, "copy 4"},
                                           Fault{"fail", 11, "copy 5"}),
                         [](const auto& param) { return "Step" + std::to_string(param.index); });

} // namespace
