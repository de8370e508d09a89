// The built kelvane program as its own process: the version option, and a whole update from
// real nginx on loopback, in a window on a virtual X display (Xvfb), with Enter pressed
// through the pages by xdotool.
#include "tests/support/nginx_server.h"
#include "tests/support/temp_folder.h"
#include "updater/file_digest.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::NginxServer;
using testsupport::TempFolder;

// Runs a shell command line and returns its exit status and everything it printed.
std::pair<int, std::string> runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {-1, "cannot start: " + command};
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool onPath(const std::string& program) {
    return runCommand("command -v " + program).first == 0;
}

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

void makeExecutable(const fs::path& file) {
    fs::permissions(file, fs::perms(0755));
}

TEST(KelvaneProgram, VersionOptionPrintsTheVersion) {
    const auto [status, output] = runCommand(quoted(KELVANE_BINARY) + " --version");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "kelvane " KELVANE_VERSION "\n");
}

TEST(KelvaneProgram, UpdatesTheApplicationFolderEndToEnd) {
    for (const char* tool : {"xvfb-run", "xdotool", "python3"}) {
        if (!onPath(tool))
            GTEST_SKIP() << tool << " is not installed (packages xvfb, xdotool, python3)";
    }
    if (!NginxServer::available())
        GTEST_SKIP() << "nginx is not installed (package nginx-light)";

    // The application folder: the program itself, its configuration, the old files.
    TempFolder app;
    fs::copy_file(KELVANE_BINARY, app.path() / "kelvane");
    makeExecutable(app.path() / "kelvane");
    const std::string ini = "; Zenplar\r\n[TAVU]\r\nServer=db01\r\nCurrentVer=1.0\r\nLang=中文\r\n";
    app.write("tavu.ini", ini);
    // Each main program writes its marker beside and renames it into place, so that the file
    // appears with its content.
    app.write("duvuvov.exe", "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo old > started.part && "
                             "mv started.part started\n");
    makeExecutable(app.path() / "duvuvov.exe");
    app.write("report.dll", "old report");
    app.write("tavuzen.mdb", "the database");

    // The release on the server; the list gives each file's SHA-256.
    TempFolder www;
    const fs::path release = www.path() / "product" / "tavuzen";
    const std::string mainProgram = "#!/bin/sh\ncd \"$(dirname \"$0\")\" && echo new > "
                                    "started.part && mv started.part started\n";
    www.write("product/tavuzen/edition.htm", "2.0");
    www.write("product/tavuzen/duvuvov.exe", mainProgram);
    www.write("product/tavuzen/report.htm", std::string(200000, 'r'));
    www.write("product/tavuzen/help.htm", "<p>help</p>");
    std::string list;
    for (const auto& [name, served] :
         std::vector<std::pair<std::string, std::string>>{{"duvuvov.exe", "duvuvov.exe"},
                                                          {"report.dll", "report.htm"},
                                                          {"help.chm", "help.htm"}})
        list +=
            "[" + name + "]\r\nsha256=" + kelvane::Sha256OfFile(release / served).value() + "\r\n";
    www.write("product/tavuzen/updatefilelist.htm", list);
    NginxServer nginx(www.path());

    const std::string command =
        "KELVANE_UPDATE_HOST=127.0.0.1 KELVANE_UPDATE_PORT=" + std::to_string(nginx.port()) +
        " KELVANE_VENDOR_HOST=vendor.example timeout 300 xvfb-run -a -s '-screen 0 1024x768x24' "
        "python3 " +
        quoted(KELVANE_DRIVER) + " --app " + quoted(app.path().string()) + " --release " +
        quoted(release.string()) + " --timeout 120";
    const auto [status, output] = runCommand(command);
    ASSERT_EQ(status, 0) << output << "\nnginx: " << nginx.errorLog();
    std::cout << output;

    EXPECT_EQ(app.read("duvuvov.exe"), mainProgram);
    EXPECT_EQ(app.read("report.dll"), std::string(200000, 'r'));
    EXPECT_EQ(app.read("help.chm"), "<p>help</p>");
    EXPECT_EQ(app.read("tavuzen.mdb"), "the database");
    EXPECT_EQ(app.read("tavu.ini"),
              "; Zenplar\r\n[TAVU]\r\nServer=db01\r\nCurrentVer=2.0\r\nLang=中文\r\n");
    EXPECT_FALSE(fs::exists(app.path() / "Update"));
    EXPECT_FALSE(fs::exists(app.path() / "BackFile"));
    // The main program was started detached; give it a bounded while to write its marker.
    for (int i = 0; i < 200 && !fs::exists(app.path() / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(app.read("started"), "new\n");
}

} // namespace
